// The process's D-Bus connections, the naming rules of exported classes, and the calls all
// sides of the transport share.
#include "platform/posix/dbus_bus.h"

#include "platform/com_ptr.h"
#include "platform/registry.h"

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace sentrel::platform::dbus {
namespace {

enum Role { kServerRole, kOutgoingRole, kClientRole, kRoleCount };

struct OpenConnection {
  sdbus::IConnection* connection = nullptr;
  std::atomic<bool> lost{false};
  // Whether its loop thread serves it yet (see AwaitLoop); the call that finds out, and its
  // proxy, stay with the connection, so they are never torn down while the loop uses them.
  std::once_flag awaited;
  std::unique_ptr<sdbus::IProxy> driver;
  std::optional<sdbus::PendingAsyncCall> serving;
};

std::mutex connectionsMutex;
OpenConnection* connections[2][kRoleCount] = {};

// The event loop on a thread of its own. A bus that goes away ends the loop with an error:
// the connection is then marked lost (the next user opens a fresh one) instead of taking
// the process down with an uncaught exception.
void RunLoop(OpenConnection* open) {
  try {
    open->connection->enterEventLoop();
  } catch (const sdbus::Error&) {
  }
  open->lost.store(true);
}

// Waits (bounded) until the connection's loop thread handles its messages: a reply to an
// asynchronous call is only ever handled there. From then on a blocking call made on
// another thread waits through the loop, which meanwhile serves this connection's objects
// (the server asks a subscriber's object about itself while the subscriber waits in Advise);
// a call made before would read the socket itself and leave such a request unanswered.
// Never under connectionsMutex: the loop's handlers take it.
void AwaitLoop(OpenConnection& open) {
  std::call_once(open.awaited, [&open] {
    try {
      open.driver = sdbus::createProxy(*open.connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
      auto served = std::make_shared<std::promise<void>>();
      std::future<void> running = served->get_future();
      open.serving = open.driver->callMethodAsync("GetId").onInterface("org.freedesktop.DBus").uponReplyInvoke(
          [served](const sdbus::Error*, std::string) { served->set_value(); });
      running.wait_for(std::chrono::seconds(5));
    } catch (const sdbus::Error&) {
    }
  });
}

sdbus::IConnection* Connection(Bus bus, Role role) {
  OpenConnection* open = nullptr;
  {
    std::lock_guard lock(connectionsMutex);
    OpenConnection*& slot = connections[bus == Bus::kSystem ? 1 : 0][role];
    // A lost connection is left allocated: proxies and objects made on it may still point at it.
    if (slot == nullptr || slot->lost.load()) {
      try {
        std::unique_ptr<sdbus::IConnection> opened =
            bus == Bus::kSystem ? sdbus::createSystemBusConnection() : sdbus::createSessionBusConnection();
        auto* fresh = new OpenConnection;  // kept for the life of the process
        fresh->connection = opened.release();
        // The loop thread takes no asynchronous signals: an interrupted poll would end the
        // loop, and the process's own threads are the ones meant to hear SIGINT and SIGTERM.
        sigset_t all;
        sigset_t previous;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous);
        std::thread(RunLoop, fresh).detach();
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        slot = fresh;
      } catch (const sdbus::Error&) {
        return nullptr;
      }
    }
    open = slot;
  }
  AwaitLoop(*open);
  return open->connection;
}

std::string ReadClassValue(REFCLSID clsid, const char* subKey) {
  const std::string path = "CLSID\\" + GuidToString(clsid) + "\\" + subKey;
  UniqueHkey key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return {};
  char buffer[512] = {};
  DWORD size = sizeof buffer - 1;
  DWORD type = 0;
  if (RegQueryValueExA(key.get(), nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return {};
  }
  return std::string(buffer);
}

// Name elements hold [A-Za-z0-9_] and never start with a digit.
std::string NameElements(const std::string& text) {
  std::string out;
  bool elementStart = true;
  for (char c : text) {
    if (c == '.') {
      if (elementStart) continue;  // no empty element
      out += '.';
      elementStart = true;
      continue;
    }
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (elementStart && c >= '0' && c <= '9') out += '_';
    out += alnum ? c : '_';
    elementStart = false;
  }
  while (!out.empty() && out.back() == '.') out.pop_back();
  return out;
}

}  // namespace

sdbus::IConnection* ServerConnection(Bus bus) { return Connection(bus, kServerRole); }
sdbus::IConnection* OutgoingConnection(Bus bus) { return Connection(bus, kOutgoingRole); }
sdbus::IConnection* ClientConnection(Bus bus) { return Connection(bus, kClientRole); }

const char* BusLabel(Bus bus) { return bus == Bus::kSystem ? "system" : "session"; }

std::string HexOf(REFCLSID clsid) {
  std::string hex;
  for (char c : GuidToString(clsid)) {
    if (c != '{' && c != '}' && c != '-') hex += c;
  }
  return hex;
}

std::string BusNameOf(REFCLSID clsid) {
  std::string progId = ReadClassValue(clsid, "VersionIndependentProgID");
  if (progId.empty()) progId = ReadClassValue(clsid, "ProgID");
  std::string elements = NameElements(progId);
  if (elements.empty()) elements = "CLSID_" + HexOf(clsid);
  return "org.sentrel." + elements;
}

std::string ClassPathOf(REFCLSID clsid) { return "/CLSID/" + HexOf(clsid); }

bool NameHasOwner(sdbus::IConnection& connection, const std::string& name) {
  try {
    auto driver = sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bool owned = false;
    driver->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(name).storeResultsTo(owned);
    return owned;
  } catch (const sdbus::Error&) {
    return false;
  }
}

std::string NameOwner(sdbus::IConnection* connection, const std::string& name) {
  if (connection == nullptr) return {};
  try {
    auto driver = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    std::string owner;
    driver->callMethod("GetNameOwner").onInterface("org.freedesktop.DBus").withArguments(name).storeResultsTo(owner);
    return owner;
  } catch (const sdbus::Error&) {
    return {};  // NameHasNoOwner, or the bus itself is gone
  }
}

HRESULT HresultFromError(const sdbus::Error& error) {
  const std::string& name = error.getName();
  if (name == "org.freedesktop.DBus.Error.Timeout" || name == "org.freedesktop.DBus.Error.NoReply" ||
      name == "org.freedesktop.DBus.Error.TimedOut") {
    return RPC_E_TIMEOUT;
  }
  if (name == "org.freedesktop.DBus.Error.ServiceUnknown" || name == "org.freedesktop.DBus.Error.NameHasNoOwner" ||
      name == "org.freedesktop.DBus.Error.Disconnected" || name == "org.freedesktop.DBus.Error.UnknownObject" ||
      name == "org.freedesktop.DBus.Error.UnknownMethod" || name == "org.freedesktop.DBus.Error.UnknownInterface" ||
      name == "System.Error.ENOTCONN" || name == "System.Error.ECONNRESET") {
    return RPC_E_DISCONNECTED;
  }
  if (name == "org.freedesktop.DBus.Error.AccessDenied") return E_ACCESSDENIED;
  if (name == "System.Error.ETIMEDOUT") return RPC_E_TIMEOUT;
  return E_FAIL;
}

WireArgs ReadWireArgs(sdbus::Message& call, const char* signature) {
  WireArgs args;
  for (const char* p = signature; *p != '\0'; ++p) {
    if (*p == 's') {
      std::string text;
      call >> text;
      args.emplace_back(std::move(text));
    } else {
      std::int32_t value = 0;
      call >> value;
      args.emplace_back(value);
    }
  }
  return args;
}

void AppendWireArgs(sdbus::Message& message, const WireArgs& args) {
  for (const WireArg& arg : args) {
    if (const auto* text = std::get_if<std::string>(&arg)) {
      message << *text;
    } else {
      message << std::get<std::int32_t>(arg);
    }
  }
}

std::vector<std::string> ParamNames(const ContractMethod& method) { return method.paramNames; }

HRESULT CallContractMethod(sdbus::IProxy& proxy, const std::string& interfaceName, const ContractMethod& method,
                           const WireArgs& args, std::chrono::milliseconds timeout) {
  try {
    sdbus::MethodCall call = proxy.createMethodCall(interfaceName, method.name);
    AppendWireArgs(call, args);
    sdbus::MethodReply reply =
        proxy.callMethod(call, static_cast<std::uint64_t>(std::chrono::microseconds(timeout).count()));
    std::int32_t hr = 0;
    reply >> hr;
    return static_cast<HRESULT>(hr);
  } catch (const sdbus::Error& error) {
    return HresultFromError(error);
  }
}

}  // namespace sentrel::platform::dbus
