// Internal to the D-Bus transport: the client side. A class this process does not serve is
// found under its bus name (session bus first, then the system bus), its LocalServer32
// started with "-Embedding" when no server runs, and handed out as a proxy.
#pragma once

#include "platform/com.h"

namespace sentrel::platform::dbus {

// The class object proxy of clsid, asked for iid. REGDB_E_CLASSNOTREG without a class key;
// CO_E_SERVER_EXEC_FAILURE when the server cannot be started or does not claim its name in
// time; RPC_E_DISCONNECTED when no bus can be reached.
HRESULT GetRemoteClassObject(REFCLSID clsid, REFIID iid, void** object);

}  // namespace sentrel::platform::dbus
