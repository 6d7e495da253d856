// The D-Bus face of the COM local server: which bus a registered class is exported on, the
// names it takes there, and the system bus policy a service installs for its clients.
// A class registered with CLSCTX_LOCAL_SERVER is served under these rules:
//   bus name   "org.sentrel." + VersionIndependentProgID (else ProgID, else "CLSID_" + hex),
//              with every character D-Bus does not allow in a name element made '_';
//   class      /CLSID/<32 hex digits of the CLSID>, interface <bus name>.IClassFactory;
//   instances  /CLSID/<hex>/<n>, with <bus name>.IUnknown for references and one interface
//              <bus name>.<contract interface> per interface the object has;
//   sinks      /Sink/<n> on the subscribing client's own connection.
// Every contract method answers its HRESULT as an int32 named "hr"; D-Bus errors are left to
// transport faults (a vanished object, an unauthorised caller).
#pragma once

#include "platform/com.h"

#include <string>

namespace sentrel::platform {

// Chooses the bus the classes registered from now on are exported on: the system bus for
// a service, the session bus otherwise (the default). The usual environment variables
// (DBUS_SESSION_BUS_ADDRESS, DBUS_SYSTEM_BUS_ADDRESS) give the addresses.
void SetLocalServerBus(bool systemBus);
bool LocalServerUsesSystemBus();

// The bus name and object path of clsid as registered now (reads HKCR\CLSID\{clsid}).
std::string LocalServerBusName(REFCLSID clsid);
std::string LocalServerClassPath(REFCLSID clsid);

// Who serves clsid to a client now: the unique bus name (":1.42") owning its bus name on
// the session bus, else on the system bus; empty when neither has an owner. A client
// compares it over time to notice that the server left (or was replaced).
std::string LocalServerOwner(REFCLSID clsid);

// Writes the system bus policy for clsid's bus name: root may own the name and call the
// subscribers' event interface; every local user may make exactly the contract's calls.
// The file is <dir>/<bus name>.conf, dir being SENTREL_DBUS_POLICY_DIR when set, else
// /etc/dbus-1/system.d. Returns the Win32 error (ERROR_SUCCESS, ERROR_ACCESS_DENIED, ...).
LONG InstallBusPolicy(REFCLSID clsid);
// Removes that file; a missing file is success.
LONG RemoveBusPolicy(REFCLSID clsid);
// Where InstallBusPolicy writes for clsid.
std::string BusPolicyPath(REFCLSID clsid);

}  // namespace sentrel::platform
