// dbus-test-server: a local server for the transport tests. It registers a class object
// for CLSID_QRXSentrelMgr whose one instance implements the contract with behaviour the
// tests can see: Init fires AlertTrigger(n, "server-a", 1) for the n-th Init, Stop fires
// ServerHealth("server-b", SERVER_CRITICAL), ReloadSettings answers S_FALSE, LoadSTDisplay
// answers S_OK for 1 and S_FALSE for 0, and Echo (the extended contract's method, reached
// only when the type library in use declares it) answers lValue plus the text's length. It ends when the last client reference goes, as a
// local server does. SENTREL_DBUS_TEST_LOG names a file it appends "started <args>" to;
// SENTREL_DBUS_TEST_SYSTEM_BUS=1 makes it serve on the system bus, as a service does.
#include "dbus/extended_manager.h"
#include "manager/interfaces.h"
#include "manager/subscriber_list.h"
#include "platform/com_ptr.h"
#include "platform/dbus.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

using sentrel::platform::Bstr;
using sentrel::platform::ComPtr;

std::mutex endMutex;
std::condition_variable endSignal;
bool ended = false;
std::atomic<LONG> locks{0};

void Lock() { ++locks; }
void Unlock() {
  if (--locks == 0) {
    std::lock_guard lock(endMutex);
    ended = true;
    endSignal.notify_all();
  }
}

class TestManager final : public IExtendedManager, public IUpdateSettings, public IConnectionPointContainer,
                          public IConnectionPoint {
 public:
  STDMETHOD(QueryInterface)(REFIID iid, void** object) override {
    RETURN_HR_IF(E_POINTER, object == nullptr);
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IQRXSentrelMgr) {
      *object = static_cast<IQRXSentrelMgr*>(this);
    } else if (iid == IID_IUpdateSettings) {
      *object = static_cast<IUpdateSettings*>(this);
    } else if (iid == IID_IConnectionPointContainer) {
      *object = static_cast<IConnectionPointContainer*>(this);
    } else if (iid == IID_IConnectionPoint) {
      *object = static_cast<IConnectionPoint*>(this);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  // The class object holds the first reference; every other one is a lock on the server.
  STDMETHOD_(ULONG, AddRef)() override {
    const ULONG held = ++refs_;
    if (held > 1) Lock();
    return held;
  }
  STDMETHOD_(ULONG, Release)() override {
    const ULONG left = --refs_;
    if (left >= 1) Unlock();
    return left;
  }
  STDMETHOD(GetTypeInfoCount)(UINT* count) override {
    if (count != nullptr) *count = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

  STDMETHOD(Init)() override {
    Bstr server = Bstr::FromUtf8("server-a");
    const LONG count = ++inits_;
    subscribers_.Walk([&](IQRXSentrelMgrEvents* sink) { return sink->AlertTrigger(count, server.get(), 1); });
    return S_OK;
  }
  STDMETHOD(Stop)() override {
    Bstr server = Bstr::FromUtf8("server-b");
    subscribers_.Walk([&](IQRXSentrelMgrEvents* sink) { return sink->ServerHealth(server.get(), SERVER_CRITICAL); });
    return S_OK;
  }
  STDMETHOD(LoadSTDisplay)(LONG bShow) override { return bShow == 1 ? S_OK : S_FALSE; }
  STDMETHOD(LoadOptions)(LONG bShow) override { return bShow == 0 || bShow == 1 ? S_OK : E_INVALIDARG; }
  STDMETHOD(ReloadSettings)() override { return S_FALSE; }
  STDMETHOD(Echo)(LONG lValue, BSTR bstrText) override {
    return static_cast<HRESULT>(lValue + static_cast<LONG>(SysStringLen(bstrText)));
  }

  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints**) override { return E_NOTIMPL; }
  STDMETHOD(FindConnectionPoint)(REFIID iid, IConnectionPoint** out) override {
    RETURN_HR_IF(E_POINTER, out == nullptr);
    *out = nullptr;
    RETURN_HR_IF(CONNECT_E_NOCONNECTION, iid != IID_IQRXSentrelMgrEvents);
    *out = static_cast<IConnectionPoint*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD(GetConnectionInterface)(IID* iid) override {
    *iid = IID_IQRXSentrelMgrEvents;
    return S_OK;
  }
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** out) override {
    *out = this;
    AddRef();
    return S_OK;
  }
  STDMETHOD(Advise)(IUnknown* sink, DWORD* cookie) override {
    RETURN_HR_IF(E_POINTER, sink == nullptr || cookie == nullptr);
    IQRXSentrelMgrEvents* events = nullptr;
    RETURN_HR_IF(CONNECT_E_CANNOTCONNECT,
                 FAILED(sink->QueryInterface(IID_IQRXSentrelMgrEvents, reinterpret_cast<void**>(&events))));
    if (!subscribers_.Add(events, cookie)) {
      events->Release();
      return CONNECT_E_ADVISELIMIT;
    }
    return S_OK;
  }
  STDMETHOD(Unadvise)(DWORD cookie) override {
    IQRXSentrelMgrEvents* removed = subscribers_.Remove(cookie);
    RETURN_HR_IF(CONNECT_E_NOCONNECTION, removed == nullptr);
    removed->Release();
    return S_OK;
  }
  STDMETHOD(EnumConnections)(IEnumConnections**) override { return E_NOTIMPL; }

 private:
  std::atomic<ULONG> refs_{1};
  std::atomic<LONG> inits_{0};
  SubscriberList subscribers_;
};

class TestFactory final : public IClassFactory {
 public:
  STDMETHOD(QueryInterface)(REFIID iid, void** object) override {
    RETURN_HR_IF(E_NOINTERFACE, iid != IID_IUnknown && iid != IID_IClassFactory);
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID iid, void** object) override {
    RETURN_HR_IF(CLASS_E_NOAGGREGATION, outer != nullptr);
    return manager_.QueryInterface(iid, object);
  }
  STDMETHOD(LockServer)(BOOL lock) override {
    if (lock) {
      Lock();
    } else {
      Unlock();
    }
    return S_OK;
  }

 private:
  TestManager manager_;
};

}  // namespace

int main(int argc, char** argv) {
  if (const char* log = std::getenv("SENTREL_DBUS_TEST_LOG")) {
    if (std::FILE* file = std::fopen(log, "a")) {
      std::string line = "started";
      for (int i = 1; i < argc; ++i) line += std::string(" ") + argv[i];
      std::fprintf(file, "%s\n", line.c_str());
      std::fclose(file);
    }
  }
  if (const char* system = std::getenv("SENTREL_DBUS_TEST_SYSTEM_BUS"); system != nullptr && system[0] == '1') {
    sentrel::platform::SetLocalServerBus(true);
  }
  static TestFactory factory;  // outlives every stub that may still call it
  DWORD cookie = 0;
  if (FAILED(CoRegisterClassObject(CLSID_QRXSentrelMgr, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie))) {
    return 2;
  }
  std::unique_lock lock(endMutex);
  // Bounded: a server nobody ever connects to gives up, as an unused -Embedding server would.
  const bool done = endSignal.wait_for(lock, std::chrono::seconds(60), [] { return ended; });
  lock.unlock();
  CoRevokeClassObject(cookie);
  std::fflush(nullptr);
  std::_Exit(done ? 0 : 3);
}
