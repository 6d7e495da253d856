// HRESULTs by the names people know them by, for the console's answers.
#pragma once

#include "platform/wintypes.h"

#include <string>

// "S_OK", "E_FAIL", ...; an unnamed code as "0x%08X".
std::string HresultName(HRESULT hr);
