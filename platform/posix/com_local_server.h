// Internal to the POSIX COM backend: the table of class objects this process registered.
#pragma once

#include "platform/com.h"

namespace sentrel::platform::detail {

// The registered class object for clsid, asked for iid. A class this process does not
// serve is reached over D-Bus (platform/dbus.h), its local server started when none runs;
// REGDB_E_CLASSNOTREG when it has no registration either.
HRESULT GetRegisteredClassObject(REFCLSID clsid, REFIID iid, void** object);

}  // namespace sentrel::platform::detail
