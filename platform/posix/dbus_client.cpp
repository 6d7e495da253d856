// The client side of the D-Bus transport: activation of a local server, the class object
// proxy, the instance proxy (the class's interfaces as its type library describes them,
// IDispatch, IConnectionPointContainer), its connection point, and the subscriber objects a
// client exports on its own connection. Every reference on an instance proxy is a
// reference the server holds on the real object.
#include "platform/posix/dbus_client.h"

#include "platform/posix/dbus_bus.h"
#include "platform/process.h"
#include "platform/registry.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

extern char** environ;

namespace sentrel::platform::dbus {
namespace {

constexpr std::chrono::milliseconds kActivationTimeout{10000};
constexpr std::chrono::milliseconds kActivationPoll{20};

struct Endpoint {
  Bus bus;
  sdbus::IConnection* connection;
  std::string busName;
};

// ---- Subscriber objects exported by this client ----------------------------------------

thread_local bool inSinkCall = false;

struct SinkExport {
  std::mutex mutex;
  ComPtr<IUnknown> sink;  // null once unadvised
  std::unique_ptr<sdbus::IObject> object;
};

struct ClientSinks {
  std::mutex mutex;
  std::map<std::string, std::unique_ptr<SinkExport>> byKey;  // "<bus name> <object path> <cookie>"
  std::vector<std::unique_ptr<SinkExport>> retired;  // unadvised from inside a sink call
  unsigned lastSink = 0;
};

ClientSinks& Sinks() {
  static ClientSinks* sinks = new ClientSinks;  // never destroyed: the loop thread outlives exit
  return *sinks;
}

std::string SinkKey(const std::string& busName, const std::string& path, DWORD cookie) {
  return busName + " " + path + " " + std::to_string(cookie);
}

void OnSinkCall(SinkExport* exported, const ContractInterface* events, const ContractMethod* method,
                sdbus::MethodCall& call) {
  WireArgs args = ReadWireArgs(call, method->signature.c_str());
  ComPtr<IUnknown> sink;
  {
    std::lock_guard lock(exported->mutex);
    sink = exported->sink;
  }
  if (!sink) throw sdbus::Error("org.freedesktop.DBus.Error.UnknownObject", "this subscription has ended");
  inSinkCall = true;
  const HRESULT hr = CallObjectMethod(sink.get(), *events, *method, args);
  inSinkCall = false;
  sdbus::MethodReply reply = call.createReply();
  reply << static_cast<std::int32_t>(hr);
  reply.send();
}

std::unique_ptr<SinkExport> ExportSink(const Endpoint& endpoint, const ContractInterface& events, IUnknown* sink,
                                       std::string* path) {
  auto exported = std::make_unique<SinkExport>();
  exported->sink = ComPtr<IUnknown>(sink);
  {
    std::lock_guard lock(Sinks().mutex);
    *path = "/Sink/" + std::to_string(++Sinks().lastSink);
  }
  exported->object = sdbus::createObject(*endpoint.connection, *path);
  const std::string name = WireInterfaceName(endpoint.busName, events.name);
  SinkExport* raw = exported.get();
  for (const ContractMethod& method : events.methods) {
    exported->object->registerMethod(name, method.name, method.signature, ParamNames(method), "i", {"hr"},
                                     [raw, e = &events, m = &method](sdbus::MethodCall call) {
                                       OnSinkCall(raw, e, m, call);
                                     });
  }
  exported->object->finishRegistration();
  return exported;
}

// Ends the subscriber object; from inside a sink call its destruction waits for later.
void RetireSink(std::unique_ptr<SinkExport> exported) {
  if (!exported) return;
  {
    std::lock_guard lock(exported->mutex);
    exported->sink.Reset();
  }
  std::vector<std::unique_ptr<SinkExport>> done;
  {
    std::lock_guard lock(Sinks().mutex);
    if (inSinkCall) {
      Sinks().retired.push_back(std::move(exported));
      return;
    }
    done.swap(Sinks().retired);
  }
  exported.reset();
  done.clear();
}

// ---- The instance proxy ----------------------------------------------------------------

class ObjectProxy;

class ContainerPart final : public IConnectionPointContainer {
 public:
  explicit ContainerPart(ObjectProxy* outer) : outer_(outer) {}
  STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  // Enumeration of connection points is not carried; a client finds the one it knows.
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(FindConnectionPoint)(REFIID iid, IConnectionPoint** out) override;

 private:
  ObjectProxy* outer_;
};

class ObjectProxy final : private ProxyOwner {
 public:
  ObjectProxy(Endpoint endpoint, const ClassContract& contract, std::string path, std::unique_ptr<sdbus::IProxy> proxy)
      : endpoint_(std::move(endpoint)),
        contract_(contract),
        path_(std::move(path)),
        proxy_(std::move(proxy)),
        container_(this) {
    for (const ContractInterface* incoming : contract_.incoming) {
      parts_.push_back(std::make_unique<ProxyInterface>(static_cast<ProxyOwner*>(this), *incoming));
    }
  }

  HRESULT QueryInterface(REFIID iid, void** object) {
    RETURN_HR_IF(E_POINTER, object == nullptr);
    *object = Find(iid);
    RETURN_HR_IF(E_NOINTERFACE, *object == nullptr);
    AddRef();
    return S_OK;
  }
  // The interface for iid without a new reference (null when the proxy has none).
  void* Find(REFIID iid) {
    // IUnknown and IDispatch are the class's default interface.
    if ((iid == IID_IUnknown || iid == IID_IDispatch) && !parts_.empty()) return parts_.front()->pointer();
    for (const auto& part : parts_) {
      if (part->contract().iid == iid) return part->pointer();
    }
    if (iid == IID_IConnectionPointContainer && events() != nullptr) {
      return static_cast<IConnectionPointContainer*>(&container_);
    }
    return nullptr;
  }
  // The source interface of the class (null when it has none).
  const ContractInterface* events() const { return contract_.events; }

  ULONG AddRef() {
    const ULONG held = ++refs_;
    CallUnknown("AddRef");
    return held;
  }
  ULONG Release() {
    CallUnknown("Release");
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT ProxyQueryInterface(REFIID iid, void** object) override { return QueryInterface(iid, object); }
  ULONG ProxyAddRef() override { return AddRef(); }
  ULONG ProxyRelease() override { return Release(); }
  HRESULT ProxyCall(const ContractInterface& contract, const ContractMethod& method, const WireArgs& args) override {
    return CallContractMethod(*proxy_, WireInterfaceName(endpoint_.busName, contract.name), method, args,
                              kClientCallTimeout);
  }

  HRESULT Advise(IUnknown* sink, DWORD* cookie) {
    RETURN_HR_IF(E_POINTER, sink == nullptr || cookie == nullptr);
    *cookie = 0;
    RETURN_HR_IF(CONNECT_E_CANNOTCONNECT, events() == nullptr);
    ComPtr<IUnknown> events;
    RETURN_HR_IF(CONNECT_E_CANNOTCONNECT, FAILED(sink->QueryInterface(this->events()->iid, events.put_void())));
    std::string sinkPath;
    std::unique_ptr<SinkExport> exported;
    try {
      exported = ExportSink(endpoint_, *this->events(), events.get(), &sinkPath);
      sdbus::MethodCall call = proxy_->createMethodCall(PointInterface(), "Advise");
      call << sdbus::ObjectPath(sinkPath);
      sdbus::MethodReply reply = proxy_->callMethod(call, Microseconds(kClientCallTimeout));
      std::int32_t hr = 0;
      std::uint32_t given = 0;
      reply >> hr >> given;
      if (FAILED(hr)) {
        RetireSink(std::move(exported));
        return hr;
      }
      *cookie = given;
    } catch (const sdbus::Error& error) {
      RetireSink(std::move(exported));
      return HresultFromError(error);
    }
    std::lock_guard lock(Sinks().mutex);
    Sinks().byKey[SinkKey(endpoint_.busName, path_, *cookie)] = std::move(exported);
    return S_OK;
  }

  HRESULT Unadvise(DWORD cookie) {
    HRESULT hr = S_OK;
    try {
      sdbus::MethodCall call = proxy_->createMethodCall(PointInterface(), "Unadvise");
      call << static_cast<std::uint32_t>(cookie);
      sdbus::MethodReply reply = proxy_->callMethod(call, Microseconds(kClientCallTimeout));
      std::int32_t answer = 0;
      reply >> answer;
      hr = answer;
    } catch (const sdbus::Error& error) {
      hr = HresultFromError(error);  // the server is gone: so is the subscription
    }
    if (hr == CONNECT_E_NOCONNECTION) return hr;
    std::unique_ptr<SinkExport> exported;
    {
      std::lock_guard lock(Sinks().mutex);
      auto found = Sinks().byKey.find(SinkKey(endpoint_.busName, path_, cookie));
      if (found != Sinks().byKey.end()) {
        exported = std::move(found->second);
        Sinks().byKey.erase(found);
      }
    }
    RetireSink(std::move(exported));
    return hr;
  }

  IConnectionPointContainer* container() { return &container_; }

 private:
  static std::uint64_t Microseconds(std::chrono::milliseconds timeout) {
    return static_cast<std::uint64_t>(std::chrono::microseconds(timeout).count());
  }
  std::string PointInterface() const { return WireInterfaceName(endpoint_.busName, "IConnectionPoint"); }

  // A lost server makes the reference moot; the count here still decides the proxy's life.
  void CallUnknown(const char* member) {
    try {
      proxy_->callMethod(member)
          .onInterface(WireInterfaceName(endpoint_.busName, "IUnknown"))
          .withTimeout(kClientCallTimeout);
    } catch (const sdbus::Error&) {
    }
  }

  std::atomic<ULONG> refs_{1};
  Endpoint endpoint_;
  const ClassContract& contract_;
  std::string path_;
  std::unique_ptr<sdbus::IProxy> proxy_;
  std::vector<std::unique_ptr<ProxyInterface>> parts_;
  ContainerPart container_;
};

HRESULT ContainerPart::QueryInterface(REFIID iid, void** object) { return outer_->QueryInterface(iid, object); }
ULONG ContainerPart::AddRef() { return outer_->AddRef(); }
ULONG ContainerPart::Release() { return outer_->Release(); }

// IUnknown for a client-side object that answers Interface (identified by *Iid) and
// IUnknown only; counted, and deleted as Derived on its last Release.
template <class Derived, class Interface, const IID* Iid>
class SingleInterfaceObject : public Interface {
 public:
  STDMETHOD(QueryInterface)(REFIID iid, void** object) override {
    RETURN_HR_IF(E_POINTER, object == nullptr);
    *object = nullptr;
    RETURN_HR_IF(E_NOINTERFACE, iid != IID_IUnknown && iid != *Iid);
    *object = static_cast<Interface*>(this);
    this->AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG left = --refs_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 protected:
  ~SingleInterfaceObject() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// The connection point for IQRXSentrelMgrEvents; it holds its container, and so the server.
class PointProxy final : public SingleInterfaceObject<PointProxy, IConnectionPoint, &IID_IConnectionPoint> {
 public:
  PointProxy(ObjectProxy* owner) : owner_(owner), container_(owner->container()) {}
  STDMETHOD(GetConnectionInterface)(IID* iid) override {
    RETURN_HR_IF(E_POINTER, iid == nullptr);
    *iid = owner_->events()->iid;
    return S_OK;
  }
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** out) override {
    RETURN_HR_IF(E_POINTER, out == nullptr);
    return container_.CopyTo(out);
  }
  STDMETHOD(Advise)(IUnknown* sink, DWORD* cookie) override { return owner_->Advise(sink, cookie); }
  STDMETHOD(Unadvise)(DWORD cookie) override { return owner_->Unadvise(cookie); }
  // The server's list of connections is its own; a client sees the cookies it was given.
  STDMETHOD(EnumConnections)(IEnumConnections** out) override {
    if (out != nullptr) *out = nullptr;
    return E_NOTIMPL;
  }

 private:
  friend class SingleInterfaceObject<PointProxy, IConnectionPoint, &IID_IConnectionPoint>;
  ~PointProxy() = default;
  ObjectProxy* owner_;
  ComPtr<IConnectionPointContainer> container_;
};

HRESULT ContainerPart::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  RETURN_HR_IF(E_POINTER, out == nullptr);
  *out = nullptr;
  RETURN_HR_IF(CONNECT_E_NOCONNECTION, outer_->events() == nullptr || iid != outer_->events()->iid);
  *out = new PointProxy(outer_);
  return S_OK;
}

// ---- The class object proxy ------------------------------------------------------------

class ClassFactoryProxy final
    : public SingleInterfaceObject<ClassFactoryProxy, IClassFactory, &IID_IClassFactory> {
 public:
  ClassFactoryProxy(Endpoint endpoint, const ClassContract& contract, std::unique_ptr<sdbus::IProxy> proxy)
      : endpoint_(std::move(endpoint)), contract_(contract), proxy_(std::move(proxy)) {}

  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID iid, void** object) override {
    RETURN_HR_IF(E_POINTER, object == nullptr);
    *object = nullptr;
    RETURN_HR_IF(CLASS_E_NOAGGREGATION, outer != nullptr);
    std::int32_t hr = 0;
    sdbus::ObjectPath path;
    try {
      proxy_->callMethod("CreateInstance")
          .onInterface(FactoryInterface())
          .withTimeout(kClientCallTimeout)
          .storeResultsTo(hr, path);
    } catch (const sdbus::Error& error) {
      return HresultFromError(error);
    }
    RETURN_IF_FAILED(static_cast<HRESULT>(hr));
    std::unique_ptr<sdbus::IProxy> instance;
    try {
      instance = sdbus::createProxy(*endpoint_.connection, endpoint_.busName, path);
    } catch (const sdbus::Error& error) {
      return HresultFromError(error);
    }
    // The proxy starts with the one reference CreateInstance gave this client.
    auto* proxy = new ObjectProxy(endpoint_, contract_, path, std::move(instance));
    *object = proxy->Find(iid);
    if (*object == nullptr) {
      proxy->Release();
      return E_NOINTERFACE;
    }
    return S_OK;
  }

  STDMETHOD(LockServer)(BOOL lock) override {
    std::int32_t hr = 0;
    try {
      proxy_->callMethod("LockServer")
          .onInterface(FactoryInterface())
          .withTimeout(kClientCallTimeout)
          .withArguments(lock != FALSE)
          .storeResultsTo(hr);
    } catch (const sdbus::Error& error) {
      return HresultFromError(error);
    }
    return hr;
  }

 private:
  friend class SingleInterfaceObject<ClassFactoryProxy, IClassFactory, &IID_IClassFactory>;
  ~ClassFactoryProxy() = default;
  std::string FactoryInterface() const { return WireInterfaceName(endpoint_.busName, "IClassFactory"); }

  Endpoint endpoint_;
  const ClassContract& contract_;
  std::unique_ptr<sdbus::IProxy> proxy_;
};

// ---- Activation ------------------------------------------------------------------------

bool ReadClassDefault(REFCLSID clsid, const char* subKey, std::string* value) {
  std::string path = "CLSID\\" + GuidToString(clsid);
  if (subKey != nullptr) path += std::string("\\") + subKey;
  UniqueHkey key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
  if (value == nullptr) return true;
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExA(key.get(), nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) {
    return false;
  }
  std::vector<char> buffer(size + 1, '\0');
  if (RegQueryValueExA(key.get(), nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()), &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  *value = buffer.data();
  return !value->empty();
}

// The server is a process of its own, as under COM: its own process group (a Ctrl-C meant
// for the client does not reach it), and none of the client's descriptors: standard input,
// output and error on /dev/null (its diagnostics go to the system log) and every other
// descriptor closed, so a pipe the client writes to ends when the client does, not when the
// server does. Its exit is collected here, at once or by a thread that waits for it, so it
// never lingers as a zombie.
pid_t SpawnLocalServer(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = -1;
  const int failed = posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  return failed == 0 ? pid : -1;
}

// Starts the local server as COM does, with "-Embedding", and waits for its bus name.
HRESULT StartLocalServer(REFCLSID clsid, sdbus::IConnection& connection, const std::string& busName) {
  std::string command;
  RETURN_HR_IF(REGDB_E_CLASSNOTREG, !ReadClassDefault(clsid, "LocalServer32", &command));
  std::vector<std::string> words = SplitCommandLine(command);
  RETURN_HR_IF(CO_E_SERVER_EXEC_FAILURE, words.empty() || words[0].empty());
  words.emplace_back("-Embedding");
  const pid_t pid = SpawnLocalServer(words);
  RETURN_HR_IF(CO_E_SERVER_EXEC_FAILURE, pid <= 0);
  const auto deadline = std::chrono::steady_clock::now() + kActivationTimeout;
  HRESULT hr = CO_E_SERVER_EXEC_FAILURE;
  bool exited = false;
  while (std::chrono::steady_clock::now() < deadline) {
    if (NameHasOwner(connection, busName)) {
      hr = S_OK;
      break;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      exited = true;
      // It may have lost the race to another server that now owns the name.
      if (NameHasOwner(connection, busName)) hr = S_OK;
      break;
    }
    std::this_thread::sleep_for(kActivationPoll);
  }
  if (!exited) {
    std::thread([pid] {
      int status = 0;
      while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  }
  return hr;
}

std::mutex activationMutex;

}  // namespace

HRESULT GetRemoteClassObject(REFCLSID clsid, REFIID iid, void** object) {
  RETURN_HR_IF(E_POINTER, object == nullptr);
  *object = nullptr;
  RETURN_HR_IF(REGDB_E_CLASSNOTREG, !ReadClassDefault(clsid, nullptr, nullptr));
  const std::string busName = BusNameOf(clsid);
  Endpoint endpoint{Bus::kSession, ClientConnection(Bus::kSession), busName};
  if (endpoint.connection == nullptr || !NameHasOwner(*endpoint.connection, busName)) {
    sdbus::IConnection* system = ClientConnection(Bus::kSystem);
    if (system != nullptr && NameHasOwner(*system, busName)) {
      endpoint = Endpoint{Bus::kSystem, system, busName};
    } else {
      RETURN_HR_IF(RPC_E_DISCONNECTED, endpoint.connection == nullptr);
      std::lock_guard lock(activationMutex);
      if (!NameHasOwner(*endpoint.connection, busName)) {
        RETURN_IF_FAILED(StartLocalServer(clsid, *endpoint.connection, busName));
      }
    }
  }
  std::unique_ptr<sdbus::IProxy> proxy;
  try {
    proxy = sdbus::createProxy(*endpoint.connection, busName, ClassPathOf(clsid));
  } catch (const sdbus::Error& error) {
    return HresultFromError(error);
  }
  auto* factory = new ClassFactoryProxy(endpoint, FindClassContract(clsid), std::move(proxy));
  const HRESULT hr = factory->QueryInterface(iid, object);
  factory->Release();
  return hr;
}

}  // namespace sentrel::platform::dbus
