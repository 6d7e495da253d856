// Notices: what the platform layer and the receiver's own parts tell an administrator of
// while the process runs (a registry database replaced or damaged, a setting that cannot
// be read). The host sends them to its event log; until it says where, they go to
// standard error. Also the system's message text of a Win32 error code.
#pragma once

#include "platform/wintypes.h"

#include <string>

namespace sentrel::platform {

using NoticeSink = void (*)(const char* text);

// Where notices go from now on; null: standard error again.
void SetNoticeSink(NoticeSink sink);
// One notice, one line of text.
void Notice(const std::string& text);

// The system's text for a Win32 error code, without a line end ("Access is denied."), as
// FormatMessage gives it; "Error <code>." for a code it has no text for.
std::string SystemErrorText(LONG code);

}  // namespace sentrel::platform
