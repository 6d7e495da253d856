// Internal to the D-Bus transport: the process's bus connections, the naming rules, the
// calls every side makes (contract methods, the bus driver) and D-Bus errors as HRESULTs.
#pragma once

#include "platform/com.h"
#include "platform/posix/dbus_contract.h"

#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <string>

namespace sentrel::platform::dbus {

enum class Bus { kSession, kSystem };

// Each connection is opened on first use with its event loop on a thread of its own, and
// never closed (its loop thread outlives static destruction when the process exits). Null
// when the bus cannot be reached. Three roles, so no loop ever waits on itself:
//   the server connection owns the bus names, serves the stubs and hears NameOwnerChanged;
//   the outgoing connection carries the server's calls to subscribers;
//   the client connection carries a client's calls and serves its subscriber objects.
sdbus::IConnection* ServerConnection(Bus bus);
sdbus::IConnection* OutgoingConnection(Bus bus);
sdbus::IConnection* ClientConnection(Bus bus);

const char* BusLabel(Bus bus);  // "session" / "system"

// Naming (see platform/dbus.h); the class key is read from HKCR\CLSID\{clsid}.
std::string BusNameOf(REFCLSID clsid);
std::string ClassPathOf(REFCLSID clsid);
std::string HexOf(REFCLSID clsid);

// Whether name has an owner on connection's bus; false when the driver cannot be asked.
bool NameHasOwner(sdbus::IConnection& connection, const std::string& name);
// The unique name owning name on connection's bus; empty when none (or no connection).
std::string NameOwner(sdbus::IConnection* connection, const std::string& name);

// A transport fault as the HRESULT a COM proxy gives: RPC_E_TIMEOUT for no answer in time,
// RPC_E_DISCONNECTED for a peer or object that is gone, E_ACCESSDENIED when refused, else E_FAIL.
HRESULT HresultFromError(const sdbus::Error& error);

// Calls method of interface on proxy's object with args and gives back its HRESULT, or
// the transport fault's.
HRESULT CallContractMethod(sdbus::IProxy& proxy, const std::string& interfaceName, const ContractMethod& method,
                           const WireArgs& args, std::chrono::milliseconds timeout);

// Reads method's arguments from call (by its signature) / appends them to a message.
WireArgs ReadWireArgs(sdbus::Message& call, const char* signature);
void AppendWireArgs(sdbus::Message& message, const WireArgs& args);
// Parameter names of method for registration and introspection.
std::vector<std::string> ParamNames(const ContractMethod& method);

// The default bound on a client's call to the server, and on the server's call to a
// subscriber (a subscriber that does not answer in time fails the call).
inline constexpr std::chrono::milliseconds kClientCallTimeout{25000};
inline constexpr std::chrono::milliseconds kSubscriberCallTimeout{2000};

}  // namespace sentrel::platform::dbus
