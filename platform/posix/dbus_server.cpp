// The server side of the D-Bus transport: class objects exported under their bus names,
// instance stubs holding one real reference per reference a client holds, subscriptions
// made on the real connection points with SinkProxy stand-ins, and the clean-up of a
// client that leaves the bus. Calls into real objects are never made under stateMutex.
#include "platform/posix/dbus_server.h"

#include "platform/dbus.h"
#include "platform/posix/com_call_context.h"
#include "platform/posix/dbus_sink_proxy.h"

#include <unistd.h>

#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace sentrel::platform::dbus {
namespace {

struct ExportedClass {
  const ClassContract* contract;  // what the class's objects offer, from its type library
  DWORD cookie;
  Bus bus;
  std::string busName;
  std::string path;
  ComPtr<IClassFactory> factory;
  std::unique_ptr<sdbus::IObject> object;
};

// Never freed: sdbus keeps calling into a stub's handlers for as long as it is exported,
// so a stub whose last reference went stays as a dead path (identity null) and comes back
// to life if the same object is handed out again.
struct InstanceStub {
  const ClassContract* contract;
  Bus bus;
  std::string busName;
  std::string path;
  const void* key;     // the object's identity pointer, compared only, never followed
  IUnknown* identity;  // valid while refs > 0
  ULONG refs;
  std::unique_ptr<sdbus::IObject> object;
};

struct Subscription {
  InstanceStub* stub;
  DWORD cookie;
  ComPtr<IConnectionPoint> point;
  ComPtr<SinkProxy> sink;
};

struct ClientState {
  std::map<InstanceStub*, ULONG> refs;
  std::vector<Subscription> subscriptions;
  std::map<DWORD, ULONG> serverLocks;  // class cookie -> LockServer(TRUE) count
};

// Advise asks the client's object through the bus whether it is a subscriber, which may take
// up to the call bound; so it runs on a thread of its own, never on the loop thread, and
// only so many at a time for one client and for all of them. Beyond, Advise is refused.
constexpr unsigned kAdvisesInFlightPerClient = 4;
constexpr unsigned kAdvisesInFlight = 64;

struct AdvisesInFlight {
  unsigned count = 0;
  bool clientLeft = false;  // its subscriptions made from now on are undone at once
};

struct State {
  std::mutex mutex;
  std::map<std::string, AdvisesInFlight> advising;  // by unique name, while count > 0
  unsigned advisingTotal = 0;
  std::vector<std::unique_ptr<ExportedClass>> classes;
  std::vector<std::unique_ptr<InstanceStub>> stubs;
  std::map<std::string, ClientState> clients;  // by unique name
  bool watching[2] = {false, false};
  std::vector<std::unique_ptr<sdbus::IProxy>> watchers;
  unsigned lastInstance = 0;
};

State& TheState() {
  static State* state = new State;  // never destroyed: loop threads outlive exit
  return *state;
}

[[noreturn]] void ThrowGone(const std::string& path) {
  throw sdbus::Error("org.freedesktop.DBus.Error.UnknownObject", "no object is held at " + path);
}

// Only authenticated local peers: on the session bus the server's own user (and root), on
// the system bus any local user the bus admitted.
void Authorize(const sdbus::MethodCall& call, Bus bus) {
  if (bus == Bus::kSystem) return;
  uid_t uid = 0;
  try {
    uid = call.getCredsUid();
  } catch (const sdbus::Error&) {
    throw sdbus::Error("org.freedesktop.DBus.Error.AccessDenied", "the caller's credentials are unknown");
  }
  if (uid != 0 && uid != geteuid()) {
    throw sdbus::Error("org.freedesktop.DBus.Error.AccessDenied", "only the server's own user may call it");
  }
}

void ReplyHresult(sdbus::MethodCall& call, HRESULT hr) {
  sdbus::MethodReply reply = call.createReply();
  reply << static_cast<std::int32_t>(hr);
  reply.send();
}

ComPtr<IUnknown> HeldIdentity(InstanceStub* stub) {
  std::lock_guard lock(TheState().mutex);
  if (stub->identity == nullptr) ThrowGone(stub->path);
  return ComPtr<IUnknown>(stub->identity);
}

void ClientLeft(const std::string& name) {
  State& state = TheState();
  ClientState client;
  std::vector<std::pair<IUnknown*, ULONG>> releases;
  std::vector<std::pair<ComPtr<IClassFactory>, ULONG>> unlocks;
  {
    std::lock_guard lock(state.mutex);
    auto advising = state.advising.find(name);
    if (advising != state.advising.end()) advising->second.clientLeft = true;
    auto found = state.clients.find(name);
    if (found == state.clients.end()) return;
    client = std::move(found->second);
    state.clients.erase(found);
    for (Subscription& subscription : client.subscriptions) subscription.sink->MarkGone();
    for (auto& [stub, count] : client.refs) {
      releases.emplace_back(stub->identity, count);
      stub->refs -= count;
      if (stub->refs == 0) stub->identity = nullptr;
    }
    for (auto& [cookie, count] : client.serverLocks) {
      for (auto& exported : state.classes) {
        if (exported->cookie == cookie) unlocks.emplace_back(exported->factory, count);
      }
    }
  }
  for (Subscription& subscription : client.subscriptions) subscription.point->Unadvise(subscription.cookie);
  client.subscriptions.clear();
  for (auto& [factory, count] : unlocks) {
    for (ULONG i = 0; i < count; ++i) factory->LockServer(FALSE);
  }
  for (auto& [identity, count] : releases) {
    for (ULONG i = 0; i < count; ++i) identity->Release();
  }
}

// Caller holds the state lock.
// Creating the proxy takes the connection's own lock, which the bus thread holds while it
// dispatches into handlers that take the state lock; so it is never made under the state lock.
void WatchClients(State& state, Bus bus, sdbus::IConnection& connection) {
  const std::size_t which = bus == Bus::kSystem ? 1 : 0;
  {
    std::lock_guard lock(state.mutex);
    if (state.watching[which]) return;
    state.watching[which] = true;
  }
  try {
    auto driver = sdbus::createProxy(connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    driver->registerSignalHandler("org.freedesktop.DBus", "NameOwnerChanged", [](sdbus::Signal& signal) {
      std::string name, oldOwner, newOwner;
      signal >> name >> oldOwner >> newOwner;
      if (newOwner.empty() && !name.empty() && name[0] == ':') ClientLeft(name);
    });
    driver->finishRegistration();
    std::lock_guard lock(state.mutex);
    state.watchers.push_back(std::move(driver));
  } catch (...) {
    std::lock_guard lock(state.mutex);
    state.watching[which] = false;
    throw;
  }
}

void OnAddRef(InstanceStub* stub, sdbus::MethodCall& call) {
  Authorize(call, stub->bus);
  ULONG held = 0;
  {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    if (stub->identity == nullptr) ThrowGone(stub->path);
    held = ++state.clients[call.getSender()].refs[stub];
    ++stub->refs;
    stub->identity->AddRef();
  }
  sdbus::MethodReply reply = call.createReply();
  reply << static_cast<std::uint32_t>(held);
  reply.send();
}

void OnRelease(InstanceStub* stub, sdbus::MethodCall& call) {
  Authorize(call, stub->bus);
  IUnknown* toRelease = nullptr;
  ULONG held = 0;
  {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    auto client = state.clients.find(call.getSender());
    if (client != state.clients.end()) {
      auto ref = client->second.refs.find(stub);
      if (ref != client->second.refs.end()) {
        toRelease = stub->identity;
        held = --ref->second;
        if (held == 0) client->second.refs.erase(ref);
        if (--stub->refs == 0) stub->identity = nullptr;
      }
    }
  }
  sdbus::MethodReply reply = call.createReply();
  reply << static_cast<std::uint32_t>(held);
  reply.send();
  // After the answer: this may be the last lock, and the server may end on it.
  if (toRelease != nullptr) toRelease->Release();
}

void OnContractCall(InstanceStub* stub, const ContractInterface* contract, const ContractMethod* method,
                    sdbus::MethodCall& call) {
  Authorize(call, stub->bus);
  WireArgs args = ReadWireArgs(call, method->signature.c_str());
  ComPtr<IUnknown> identity = HeldIdentity(stub);
  CallContextScope caller(call.getSender());
  ReplyHresult(call, CallObjectMethod(identity.get(), *contract, *method, args));
}

void ReplyAdvise(const sdbus::MethodCall& call, HRESULT hr, DWORD cookie) {
  sdbus::MethodReply reply = call.createReply();
  reply << static_cast<std::int32_t>(hr) << static_cast<std::uint32_t>(cookie);
  reply.send();
}

// False when the client, or all clients together, already have as many Advises running as
// they may.
bool BeginAdvise(const std::string& peer) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  if (state.advisingTotal >= kAdvisesInFlight) return false;
  AdvisesInFlight& client = state.advising[peer];
  if (client.count >= kAdvisesInFlightPerClient) return false;
  ++client.count;
  ++state.advisingTotal;
  return true;
}

void EndAdvise(const std::string& peer) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  --state.advisingTotal;
  auto client = state.advising.find(peer);
  if (client != state.advising.end() && --client->second.count == 0) state.advising.erase(client);
}

// Records the subscription for peer; false when peer has left the bus meanwhile, whose
// subscriptions ClientLeft has already taken down.
bool RecordSubscription(const std::string& peer, Subscription subscription) {
  State& state = TheState();
  std::lock_guard lock(state.mutex);
  auto advising = state.advising.find(peer);
  if (advising != state.advising.end() && advising->second.clientLeft) return false;
  state.clients[peer].subscriptions.push_back(std::move(subscription));
  return true;
}

// On the Advise's own thread: the subscriber check happens in point->Advise, when the
// connection point asks the sink for the event interface.
void AdviseOffTheLoop(InstanceStub* stub, const sdbus::MethodCall& call, const std::string& peer,
                      const std::string& sinkPath, ComPtr<IUnknown> identity) {
  HRESULT hr = S_OK;
  DWORD cookie = 0;
  ComPtr<IConnectionPointContainer> container;
  ComPtr<IConnectionPoint> point;
  ComPtr<SinkProxy> sink;
  const ContractInterface* events = stub->contract->events;
  if (events != nullptr) sink.Attach(SinkProxy::Create(stub->bus, stub->busName, *events, peer, sinkPath));
  if (!sink) hr = E_FAIL;
  if (SUCCEEDED(hr)) hr = identity->QueryInterface(IID_IConnectionPointContainer, container.put_void());
  if (SUCCEEDED(hr)) hr = container->FindConnectionPoint(events->iid, point.put());
  if (SUCCEEDED(hr)) {
    CallContextScope caller(peer);
    hr = point->Advise(static_cast<IDispatch*>(sink.get()), &cookie);
  }
  if (SUCCEEDED(hr) && !RecordSubscription(peer, {stub, cookie, point, sink})) {
    sink->MarkGone();
    CallContextScope caller(peer);
    point->Unadvise(cookie);
  }
  try {
    ReplyAdvise(call, hr, cookie);
  } catch (const sdbus::Error&) {
    // The client is gone; nobody waits for the answer.
  }
  EndAdvise(peer);
}

void OnAdvise(InstanceStub* stub, sdbus::MethodCall& call) {
  Authorize(call, stub->bus);
  sdbus::ObjectPath sinkPath;
  call >> sinkPath;
  std::string peer = call.getSender();
  ComPtr<IUnknown> identity = HeldIdentity(stub);
  if (!BeginAdvise(peer)) return ReplyAdvise(call, CONNECT_E_ADVISELIMIT, 0);
  try {
    // The call is kept (a reference on the message) and answered from the thread, as an
    // asynchronous method of the library is; its sends are serialised with the loop.
    std::thread([stub, call, peer, path = std::string(sinkPath), identity]() mutable {
      AdviseOffTheLoop(stub, call, peer, path, std::move(identity));
    }).detach();
  } catch (const std::system_error&) {
    EndAdvise(peer);
    ReplyAdvise(call, CONNECT_E_ADVISELIMIT, 0);
  }
}

void OnUnadvise(InstanceStub* stub, sdbus::MethodCall& call) {
  Authorize(call, stub->bus);
  std::uint32_t cookie = 0;
  call >> cookie;
  ComPtr<IConnectionPoint> point;
  {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    auto client = state.clients.find(call.getSender());
    if (client != state.clients.end()) {
      auto& subscriptions = client->second.subscriptions;
      for (auto it = subscriptions.begin(); it != subscriptions.end(); ++it) {
        if (it->stub == stub && it->cookie == cookie) {
          point = it->point;
          subscriptions.erase(it);
          break;
        }
      }
    }
  }
  // Only the client's own subscriptions: another client's cookie is no connection of its.
  CallContextScope caller(call.getSender());
  ReplyHresult(call, point ? point->Unadvise(cookie) : CONNECT_E_NOCONNECTION);
}

void RegisterInstanceInterfaces(InstanceStub* stub, IUnknown* identity) {
  sdbus::IObject& object = *stub->object;
  const std::string unknown = WireInterfaceName(stub->busName, "IUnknown");
  object.registerMethod(unknown, "AddRef", "", {}, "u", {"refs"},
                        [stub](sdbus::MethodCall call) { OnAddRef(stub, call); });
  object.registerMethod(unknown, "Release", "", {}, "u", {"refs"},
                        [stub](sdbus::MethodCall call) { OnRelease(stub, call); });
  for (const ContractInterface* contract : stub->contract->incoming) {
    ComPtr<IUnknown> probe;
    if (FAILED(identity->QueryInterface(contract->iid, probe.put_void()))) continue;
    const std::string name = WireInterfaceName(stub->busName, contract->name);
    for (const ContractMethod& method : contract->methods) {
      object.registerMethod(name, method.name, method.signature, ParamNames(method), "i", {"hr"},
                            [stub, contract, m = &method](sdbus::MethodCall call) {
                              OnContractCall(stub, contract, m, call);
                            });
    }
  }
  ComPtr<IConnectionPointContainer> container;
  ComPtr<IConnectionPoint> point;
  const ContractInterface* events = stub->contract->events;
  if (events != nullptr && SUCCEEDED(identity->QueryInterface(IID_IConnectionPointContainer, container.put_void())) &&
      SUCCEEDED(container->FindConnectionPoint(events->iid, point.put()))) {
    const std::string name = WireInterfaceName(stub->busName, "IConnectionPoint");
    object.registerMethod(name, "Advise", "o", {"pUnkSink"}, "iu", {"hr", "pdwCookie"},
                          [stub](sdbus::MethodCall call) { OnAdvise(stub, call); });
    object.registerMethod(name, "Unadvise", "u", {"dwCookie"}, "i", {"hr"},
                          [stub](sdbus::MethodCall call) { OnUnadvise(stub, call); });
  }
  object.finishRegistration();
}

// The stub for identity, exported on first use; the caller's reference on identity becomes
// the client's. Null (identity released) when the object cannot be exported.
InstanceStub* HandOut(const ExportedClass& exported, IUnknown* identity, const std::string& client) {
  State& state = TheState();
  std::unique_lock lock(state.mutex);
  InstanceStub* stub = nullptr;
  for (auto& candidate : state.stubs) {
    if (candidate->bus == exported.bus && candidate->busName == exported.busName && candidate->key == identity) {
      stub = candidate.get();
      break;
    }
  }
  if (stub == nullptr) {
    sdbus::IConnection* connection = ServerConnection(exported.bus);
    if (connection == nullptr) {
      lock.unlock();
      identity->Release();
      return nullptr;
    }
    auto fresh = std::make_unique<InstanceStub>();
    fresh->contract = exported.contract;
    fresh->bus = exported.bus;
    fresh->busName = exported.busName;
    fresh->path = exported.path + "/" + std::to_string(++state.lastInstance);
    fresh->key = identity;
    fresh->identity = identity;
    fresh->refs = 0;
    try {
      fresh->object = sdbus::createObject(*connection, fresh->path);
      RegisterInstanceInterfaces(fresh.get(), identity);
    } catch (const sdbus::Error&) {
      lock.unlock();
      identity->Release();
      return nullptr;
    }
    stub = fresh.get();
    state.stubs.push_back(std::move(fresh));
  }
  stub->identity = identity;
  ++stub->refs;
  ++state.clients[client].refs[stub];
  return stub;
}

void OnCreateInstance(ExportedClass* exported, sdbus::MethodCall& call) {
  Authorize(call, exported->bus);
  ComPtr<IClassFactory> factory;
  {
    std::lock_guard lock(TheState().mutex);
    factory = exported->factory;
  }
  if (!factory) ThrowGone(exported->path);
  IUnknown* identity = nullptr;
  HRESULT hr = factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&identity));
  std::string path = "/";
  if (SUCCEEDED(hr)) {
    InstanceStub* stub = HandOut(*exported, identity, call.getSender());
    if (stub == nullptr) {
      hr = E_FAIL;
    } else {
      path = stub->path;
    }
  }
  sdbus::MethodReply reply = call.createReply();
  reply << static_cast<std::int32_t>(hr) << sdbus::ObjectPath(path);
  reply.send();
}

void OnLockServer(ExportedClass* exported, sdbus::MethodCall& call) {
  Authorize(call, exported->bus);
  bool lockIt = false;
  call >> lockIt;
  ComPtr<IClassFactory> factory;
  bool mayUnlock = lockIt;
  {
    State& state = TheState();
    std::lock_guard lock(state.mutex);
    factory = exported->factory;
    ULONG& held = state.clients[call.getSender()].serverLocks[exported->cookie];
    if (lockIt) {
      ++held;
    } else if (held > 0) {
      --held;
      mayUnlock = true;
    }
  }
  if (!factory) ThrowGone(exported->path);
  // Only a lock this client took can be given back by it.
  ReplyHresult(call, mayUnlock ? factory->LockServer(lockIt ? TRUE : FALSE) : E_UNEXPECTED);
}

}  // namespace

HRESULT ExportClass(REFCLSID clsid, IUnknown* classObject, DWORD cookie) {
  const Bus bus = LocalServerUsesSystemBus() ? Bus::kSystem : Bus::kSession;
  auto exported = std::make_unique<ExportedClass>();
  exported->contract = &FindClassContract(clsid);
  exported->cookie = cookie;
  exported->bus = bus;
  exported->busName = BusNameOf(clsid);
  exported->path = ClassPathOf(clsid);
  RETURN_IF_FAILED(classObject->QueryInterface(IID_IClassFactory, exported->factory.put_void()));
  sdbus::IConnection* connection = ServerConnection(bus);
  RETURN_HR_IF(RPC_E_DISCONNECTED, connection == nullptr);
  ExportedClass* raw = exported.get();
  try {
    exported->object = sdbus::createObject(*connection, exported->path);
    const std::string name = WireInterfaceName(exported->busName, "IClassFactory");
    exported->object->registerMethod(name, "CreateInstance", "", {}, "io", {"hr", "ppvObject"},
                                     [raw](sdbus::MethodCall call) { OnCreateInstance(raw, call); });
    exported->object->registerMethod(name, "LockServer", "b", {"fLock"}, "i", {"hr"},
                                     [raw](sdbus::MethodCall call) { OnLockServer(raw, call); });
    exported->object->finishRegistration();
    State& state = TheState();
    WatchClients(state, bus, *connection);
    {
      std::lock_guard lock(state.mutex);
      state.classes.push_back(std::move(exported));
    }
    connection->requestName(raw->busName);
  } catch (const sdbus::Error&) {
    return CO_E_SERVER_EXEC_FAILURE;
  }
  return S_OK;
}

void WithdrawClass(DWORD cookie) {
  State& state = TheState();
  std::unique_ptr<sdbus::IObject> object;
  std::string busName;
  Bus bus = Bus::kSession;
  {
    std::lock_guard lock(state.mutex);
    for (auto& exported : state.classes) {
      if (exported->cookie != cookie || !exported->factory) continue;
      // The record stays (handlers may still hold it); it answers as gone from now on.
      exported->factory.Reset();
      busName = exported->busName;
      bus = exported->bus;
      object = std::move(exported->object);
    }
  }
  if (!object) return;
  object.reset();
  if (sdbus::IConnection* connection = ServerConnection(bus)) {
    try {
      connection->releaseName(busName);
    } catch (const sdbus::Error&) {
    }
  }
}

}  // namespace sentrel::platform::dbus
