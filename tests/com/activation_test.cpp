// In-process activation through a real registry and a real server library, the registered
// class-object table, the per-thread initialisation count, and ComPtr's reference keeping.
#include "platform/com_ptr.h"
#include "platform/registry.h"
#include "support/temp_registry.h"
#include "server/test_server.h"
#include "counted_object.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>

namespace {

using sentrel::platform::ComPtr;
using sentrel::platform::GuidToString;
using sentrel::platform::UniqueHkey;

// Writes a library path under a class's InprocServer32 key and then activates the class through
// CoCreateInstance, checking both the returned code and the object. The key has to be written
// before the activation that reads it, and the fixture's registry member is built anew for each
// test. The local-server test takes another route: it registers a factory object and follows its
// reference count until it is revoked. The remaining tests check the initialisation count on
// threads of their own, the recorded security settings, and the references ComPtr takes and gives
// back on a counted object.
void SetInprocServer(REFCLSID clsid, const std::string& path, DWORD type = REG_SZ) {
  UniqueHkey key;
  const std::string subKey = "CLSID\\" + GuidToString(clsid) + "\\InprocServer32";
  // ASSERT macros return from the current function only, so this helper has to be void, and a
  // failure here does not stop the test that called it.
  ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, subKey.c_str(), key.put()), ERROR_SUCCESS);
  // The null name selects the key's default value. The size counts the terminating NUL, hence the
  // + 1.
  ASSERT_EQ(RegSetValueExA(key.get(), nullptr, 0, type, reinterpret_cast<const BYTE*>(path.c_str()),
                           static_cast<DWORD>(path.size() + 1)),
            ERROR_SUCCESS);
}

class Activation : public ::testing::Test {
 protected:
  sentrel::testing::TempRegistry registry;
};

TEST_F(Activation, CreatesThroughTheRegisteredLibrary) {
  SetInprocServer(CLSID_TestCounter, SENTREL_TEST_SERVER_PATH);
  ComPtr<ITestCounter> counter;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter,
                             counter.put_void()),
            S_OK);
  LONG value = 0;
  ASSERT_EQ(counter->Next(&value), S_OK);
  EXPECT_EQ(value, 1);
  LONG live = 0;
  counter->LiveObjects(&live);
  // The count comes from the library and covers its live objects, so 1 means that just this object
  // exists.
  EXPECT_EQ(live, 1);
  // A second object is a new one from the same, already loaded, library.
  ComPtr<ITestCounter> second;
  ASSERT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_ALL, IID_ITestCounter,
                             second.put_void()),
            S_OK);
  second->Next(&value);
  // The second object also starts at 1, so the counter belongs to the object, while the live count
  // below is shared between both.
  EXPECT_EQ(value, 1);
  second->LiveObjects(&live);
  EXPECT_EQ(live, 2);
  // Dropping the only reference destroys the second object, which takes the live count from 2 back
  // to 1.
  second.Reset();
  counter->LiveObjects(&live);
  EXPECT_EQ(live, 1);
}

TEST_F(Activation, ExpandsAnExpandableLibraryPath) {
  const std::string path = SENTREL_TEST_SERVER_PATH;
  // The path is split at its last slash, and the slash stays with the file name. "/a/b/lib.so"
  // puts "/a/b" in the variable and registers "%SENTREL_TEST_SERVER_DIR%/lib.so", which names the
  // library only once it is expanded.
  const std::size_t slash = path.rfind('/');
  ::setenv("SENTREL_TEST_SERVER_DIR", path.substr(0, slash).c_str(), 1);
  SetInprocServer(CLSID_TestCounter, "%SENTREL_TEST_SERVER_DIR%" + path.substr(slash), REG_EXPAND_SZ);
  ComPtr<IUnknown> object;
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             object.put_void()),
            S_OK);
  ::unsetenv("SENTREL_TEST_SERVER_DIR");
}

struct FailureRow {
  const char* name;
  const char* library;  // null: no registration at all
  HRESULT expected;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name instead of its raw
// bytes.
void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

// Activation already derives from Test, so the parameter comes from WithParamInterface;
// TestWithParam would bring in a second Test base.
class ActivationFailure : public Activation, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(ActivationFailure, GivesTheCodeAndANullPointer) {
  const FailureRow& row = GetParam();
  if (row.library != nullptr) SetInprocServer(CLSID_TestCounter, row.library);
  // Starts as a non-null dummy that is not dereferenced, so the null check below proves that the
  // failing call cleared it.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_ITestCounter, &out),
            row.expected);
  EXPECT_EQ(out, nullptr);
}

// The rows fail at successive steps: no key to read, a key whose library cannot be loaded, and a
// library that loads without the needed entry point.
INSTANTIATE_TEST_SUITE_P(
    Rows, ActivationFailure,
    ::testing::Values(FailureRow{"notRegistered", nullptr, REGDB_E_CLASSNOTREG},
                      FailureRow{"libraryMissing", "/nonexistent/libnothing.so", CO_E_DLLNOTFOUND},
                      FailureRow{"noEntryPoint", SENTREL_TEST_NOENTRY_PATH, CO_E_ERRORINDLL}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Activation, WrongInterfaceAndAggregationAreRefused) {
  SetInprocServer(CLSID_TestCounter, SENTREL_TEST_SERVER_PATH);
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch, &out),
            E_NOINTERFACE);
  sentrel::testing::CountedObject outer;
  // Asks for IID_IUnknown, the one interface COM allows when aggregating, so the refusal is due to
  // the outer object and not to the interface.
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, &outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &out),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(CoCreateInstance(CLSID_TestCounter, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
            E_POINTER);
}

// A class object for the local-server table: a factory handing out one counted object.
class TableFactory final : public IClassFactory {
 public:
  // The output is cleared before the interface is checked, so a refused caller gets null. On
  // success the reference is added for the caller, who must release it.
  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  // Only counts and does not delete, because the factory is a local variable of the test.
  STDMETHOD_(ULONG, Release)() override { return --refs; }
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    // Each call hands out the same member with one more reference, which lets the test compare the
    // returned pointer with its address.
    return product.QueryInterface(iid, out);
  }
  STDMETHOD(LockServer)(BOOL) override { return S_OK; }

  // The initial 1 stands for the test's own hold, so anything above it is a reference taken by
  // others.
  ULONG refs = 1;
  sentrel::testing::CountedObject product;
};

TEST_F(Activation, LocalServerContextFindsRegisteredClassObjects) {
  constexpr CLSID kLocal = {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}};
  TableFactory factory;
  void* out = nullptr;
  EXPECT_EQ(CoCreateInstance(kLocal, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kLocal, &factory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  // One reference is the test's and one was taken by the registration. Revoking gives the second
  // back, hence 1 further down.
  EXPECT_EQ(factory.refs, 2u);
  // Declared after the factory and so destroyed before it, which releases the product while it
  // still exists.
  ComPtr<IUnknown> object;
  ASSERT_EQ(CoCreateInstance(kLocal, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, object.put_void()), S_OK);
  EXPECT_EQ(object.get(), static_cast<IUnknown*>(&factory.product));
  // The in-process search comes first and finds nothing; the table answers.
  ComPtr<IUnknown> again;
  EXPECT_EQ(CoCreateInstance(kLocal, nullptr, CLSCTX_ALL, IID_IUnknown, again.put_void()), S_OK);
  // The registration was made for the local-server context, so a request limited to in-process
  // servers does not see it.
  EXPECT_EQ(CoCreateInstance(kLocal, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(factory.refs, 1u);
  // A cookie works once; after the first revocation it no longer names an entry.
  EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
  EXPECT_EQ(CoCreateInstance(kLocal, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
}

TEST(Apartment, InitialisationIsCountedPerThread) {
  // A new thread starts with a count of zero, whatever earlier tests did on the main thread.
  std::thread([] {
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    // S_FALSE is still a success and raises the count to 2, so it needs its own CoUninitialize.
    EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
    std::thread([] { EXPECT_EQ(CoInitialize(nullptr), S_OK); CoUninitialize(); }).join();
    CoUninitialize();
    CoUninitialize();
    // S_OK instead of S_FALSE shows that the two calls above brought the count back to zero.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
  }).join();
}

TEST(Apartment, SecurityIsRecorded) {
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT,
                                 RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr),
            S_OK);
  // Zeroed first, so the values checked below must have come from the recorded call.
  sentrel::platform::ComSecurity recorded{};
  ASSERT_TRUE(sentrel::platform::RecordedComSecurity(&recorded));
  EXPECT_EQ(recorded.authServices, -1);
  EXPECT_EQ(recorded.authnLevel, RPC_C_AUTHN_LEVEL_PKT);
  EXPECT_EQ(recorded.impLevel, RPC_C_IMP_LEVEL_IMPERSONATE);
}

TEST(ComPtrWrapper, KeepsExactlyOneReference) {
  sentrel::testing::CountedObject object;
  {
    ComPtr<IUnknown> a(&object);
    EXPECT_EQ(object.refs, 2u);
    ComPtr<IUnknown> b = a;
    EXPECT_EQ(object.refs, 3u);
    // A move hands over the reference, so the count stays at 3 and the source becomes empty.
    ComPtr<IUnknown> c = std::move(b);
    EXPECT_EQ(object.refs, 3u);
    EXPECT_FALSE(b);
    ComPtr<IUnknown> d = a.As<IUnknown>(IID_IUnknown);
    EXPECT_EQ(object.refs, 4u);
    // The object refuses this interface, and As reports that with an empty pointer and no change
    // in the count.
    EXPECT_FALSE(a.As<IDispatch>(IID_IDispatch));
    // Detach leaves its reference with the raw pointer. Attach takes it back without adding one;
    // without that step the count would end one too high.
    IUnknown* raw = d.Detach();
    EXPECT_EQ(object.refs, 4u);
    d.Attach(raw);
    // Both sides hold the same object, so one reference is gained and one dropped.
    a = c;
    EXPECT_EQ(object.refs, 4u);
    *a.put() = nullptr;
    // The line above stores a plain null, so the drop from 4 to 3 comes from put() releasing what
    // it held. Only c and d are left.
    EXPECT_EQ(object.refs, 3u);
  }
  EXPECT_EQ(object.refs, 1u);
}

}  // namespace
