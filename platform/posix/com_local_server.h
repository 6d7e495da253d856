// Internal to the POSIX COM backend: the table of class objects this process registered.
#pragma once

#include "platform/com.h"

namespace sentrel::platform::detail {

// The registered class object for clsid, asked for iid; REGDB_E_CLASSNOTREG when none.
HRESULT GetRegisteredClassObject(REFCLSID clsid, REFIID iid, void** object);

}  // namespace sentrel::platform::detail
