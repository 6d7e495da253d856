// Internal to the D-Bus transport: the server side. A class object registered for
// CLSCTX_LOCAL_SERVER is exported on the local server bus with a stub per instance that
// clients hold, and each client's references and subscriptions are dropped when it leaves.
#pragma once

#include "platform/com.h"

namespace sentrel::platform::dbus {

// Exports classObject as clsid under the registration's cookie and claims the bus name.
// S_OK, or the reason the class is only reachable in this process.
HRESULT ExportClass(REFCLSID clsid, IUnknown* classObject, DWORD cookie);
// Withdraws what ExportClass(cookie) exported; instances clients still hold stay served.
void WithdrawClass(DWORD cookie);

}  // namespace sentrel::platform::dbus
