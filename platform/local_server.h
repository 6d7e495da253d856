// What a COM local server asks of the transport that carries its clients' calls, in terms
// neutral to it: on POSIX that transport is D-Bus (platform/dbus.h), on Windows the COM
// runtime's own, which needs nothing of this.
#pragma once

#include "platform/com.h"

namespace sentrel::platform {

// Readies the transport for the class objects registered from now on: a service serves
// its clients system-wide, a plain local server only the user's own session.
void PrepareLocalServerTransport(bool asService);

// Installs what lets every local client call clsid's server when it runs as a service
// (the system bus policy on POSIX). Gives a Win32 error code.
LONG InstallLocalServerAccess(REFCLSID clsid);
// Removes it again; nothing installed is success. Gives a Win32 error code.
LONG RemoveLocalServerAccess(REFCLSID clsid);

}  // namespace sentrel::platform

#ifdef _WIN32
// The COM runtime carries the calls, and the AppID's security rules who may make them.
inline void sentrel::platform::PrepareLocalServerTransport(bool) {}
inline LONG sentrel::platform::InstallLocalServerAccess(REFCLSID) { return ERROR_SUCCESS; }
inline LONG sentrel::platform::RemoveLocalServerAccess(REFCLSID) { return ERROR_SUCCESS; }
#endif
