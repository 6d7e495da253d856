// A minimal in-process COM server for the activation tests: DllGetClassObject with a class
// factory for TestCounter, and self-registration under HKEY_CLASSES_ROOT\CLSID. Setting
// SENTREL_TEST_REGISTER_FAIL makes DllRegisterServer fail with E_ACCESSDENIED.
#include "tests/com/server/test_server.h"

#include "platform/com_ptr.h"
#include "platform/library_path.h"
#include "platform/registry.h"

#include <atomic>
#include <cstdlib>
#include <string>

// Serves one COM class from a shared library: DllGetClassObject hands out the static factory, the
// factory makes a counter object, and the last Release deletes that object. A library-wide atomic
// count follows construction and destruction, so a client can ask through a live object how many
// exist. The registration entry points write and remove the class key, whose InprocServer32 subkey
// names the file this code was loaded from.
#define SENTREL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::atomic<LONG> liveObjects{0};

class TestCounter final : public ITestCounter {
 public:
  TestCounter() { ++liveObjects; }
  ~TestCounter() { --liveObjects; }

  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    RETURN_HR_IF(E_POINTER, out == nullptr);
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_ITestCounter) return E_NOINTERFACE;
    *out = static_cast<ITestCounter*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    // The new count is kept in a local because refs_ is gone once the object has deleted itself.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  STDMETHOD(Next)(LONG* value) override {
    RETURN_HR_IF(E_POINTER, value == nullptr);
    *value = ++counter_;
    return S_OK;
  }
  STDMETHOD(LiveObjects)(LONG* count) override {
    RETURN_HR_IF(E_POINTER, count == nullptr);
    *count = liveObjects.load();
    return S_OK;
  }

 private:
  // Starts at 1, the creator's reference, which CreateInstance gives up after QueryInterface.
  std::atomic<ULONG> refs_{1};
  LONG counter_ = 0;
};

class Factory final : public IClassFactory {
 public:
  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    RETURN_HR_IF(E_POINTER, out == nullptr);
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // The factory has static storage and is never deleted, so both counts are constants and nothing
  // is tracked.
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID iid, void** out) override {
    RETURN_HR_IF(E_POINTER, out == nullptr);
    *out = nullptr;
    RETURN_HR_IF(CLASS_E_NOAGGREGATION, outer != nullptr);
    // A successful QueryInterface raises the count from 1 to 2, and the Release after it leaves 1
    // for the client. For an unsupported iid the same Release goes from 1 to 0 and deletes the
    // object.
    auto* object = new TestCounter;
    const HRESULT hr = object->QueryInterface(iid, out);
    object->Release();
    return hr;
  }
  STDMETHOD(LockServer)(BOOL) override { return S_OK; }
};

Factory factory;

std::string ClassKey() { return "CLSID\\" + sentrel::platform::GuidToString(CLSID_TestCounter); }

}  // namespace

SENTREL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  RETURN_HR_IF(E_POINTER, out == nullptr);
  *out = nullptr;
  RETURN_HR_IF(CLASS_E_CLASSNOTAVAILABLE, clsid != CLSID_TestCounter);
  return factory.QueryInterface(iid, out);
}

SENTREL_EXPORT HRESULT DllRegisterServer() {
  if (std::getenv("SENTREL_TEST_REGISTER_FAIL") != nullptr) return E_ACCESSDENIED;
  const std::string path = sentrel::platform::LibraryPathOf(reinterpret_cast<const void*>(&DllGetClassObject));
  sentrel::platform::UniqueHkey key;
  if (RegCreateKeyA(HKEY_CLASSES_ROOT, (ClassKey() + "\\InprocServer32").c_str(), key.put()) !=
      ERROR_SUCCESS) {
    return REGDB_E_READREGDB;
  }
  // The null name sets the key's default value, and size() + 1 includes the terminating NUL in the
  // REG_SZ data.
  if (RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                     static_cast<DWORD>(path.size() + 1)) != ERROR_SUCCESS) {
    return REGDB_E_READREGDB;
  }
  return S_OK;
}

SENTREL_EXPORT HRESULT DllUnregisterServer() {
  const LONG rc = RegDeleteTreeA(HKEY_CLASSES_ROOT, ClassKey().c_str());
  // A key that is already absent counts as success, so unregistering can be repeated.
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : HRESULT_FROM_WIN32(rc);
}
