// The class object, the manager's QueryInterface table and identity, server locks, error
// information and the IDispatch side.
#include "manager/class_factory.h"
#include "manager_fixture.h"
#include "platform/module.h"
#include "platform/typelib.h"

#include <gtest/gtest.h>

namespace {

using sentrel::platform::ComPtr;
using sentrel::testing::ManagerTest;

// Checks the COM contract of the class object and of the manager behind it: which interfaces are
// answered, which pointers are the same, and who counts references. The class object tests build a
// factory of their own or use the process-wide one, while the ManagerTest cases use the manager
// the fixture builds on first use. The module lock count is shared by the whole process, so tests
// compare it with a value read beforehand and give back the references they take. The last test
// also needs a type library embedded in the program and is skipped without one.
class ClassObjectTest : public ManagerTest {};

// Two creations through different interfaces must give one address, because IUnknown and
// IQRXSentrelMgr share a table and the factory holds a single manager.
TEST_F(ClassObjectTest, CreateInstanceGivesTheOneManager) {
  ManagerClassObject factory;
  void* first = nullptr;
  void* second = nullptr;
  ASSERT_EQ(factory.CreateInstance(nullptr, IID_IQRXSentrelMgr, &first), S_OK);
  ASSERT_EQ(factory.CreateInstance(nullptr, IID_IUnknown, &second), S_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, factory.manager().identity());
  static_cast<IUnknown*>(first)->Release();
  static_cast<IUnknown*>(second)->Release();
}

TEST_F(ClassObjectTest, CreateInstanceRefusals) {
  ManagerClassObject factory;
  EXPECT_EQ(factory.CreateInstance(nullptr, IID_IUnknown, nullptr), E_POINTER);
  // Serves just as a non-null outer object; aggregation is refused whatever the outer is.
  sentrel::testing::RecordingSubscriber outer("outer", &events);
  // A non-null start value shows that a refusal really writes null to the output, and does not
  // merely leave it alone.
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory.CreateInstance(&outer, IID_IUnknown, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(factory.CreateInstance(nullptr, IID_IConnectionPoint, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
}

TEST_F(ClassObjectTest, AnswersOnlyIUnknownAndIClassFactoryWithItsOwnCount) {
  ManagerClassObject factory;
  const LONG locks = ModuleLockCount();
  void* out = nullptr;
  ASSERT_EQ(factory.QueryInterface(IID_IClassFactory, &out), S_OK);
  EXPECT_EQ(out, static_cast<IClassFactory*>(&factory));
  ASSERT_EQ(factory.QueryInterface(IID_IUnknown, &out), S_OK);
  // The two answered queries account for the 2, and the two releases below balance them. The class
  // object keeps this count apart from the module locks, which change through LockServer alone in
  // this test.
  EXPECT_EQ(factory.references(), 2u);
  EXPECT_EQ(factory.QueryInterface(IID_IQRXSentrelMgr, &out), E_NOINTERFACE);
  EXPECT_EQ(factory.QueryInterface(IID_IDispatch, &out), E_NOINTERFACE);
  EXPECT_EQ(ModuleLockCount(), locks);
  factory.Release();
  factory.Release();
  EXPECT_EQ(factory.LockServer(TRUE), S_OK);
  EXPECT_EQ(ModuleLockCount(), locks + 1);
  EXPECT_EQ(factory.LockServer(FALSE), S_OK);
  EXPECT_EQ(ModuleLockCount(), locks);
}

TEST_F(ClassObjectTest, ProcessClassObjectIsASingleton) {
  ComPtr<IUnknown> first;
  ComPtr<IUnknown> second;
  ASSERT_EQ(CreateManagerClassObject(first.put()), S_OK);
  ASSERT_EQ(CreateManagerClassObject(second.put()), S_OK);
  EXPECT_EQ(first.get(), second.get());
  // The process manager is expected to exist once the class object has been created, so it is
  // checked before being dereferenced below.
  ASSERT_NE(ProcessManager(), nullptr);
  ComPtr<IClassFactory> factory = first.As<IClassFactory>(IID_IClassFactory);
  ComPtr<IUnknown> object;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_IUnknown, object.put_void()), S_OK);
  // Ties the two ways together: the object made by the process class object is the process manager
  // itself, not a second one.
  EXPECT_EQ(object.get(), ProcessManager()->identity());
}

TEST_F(ManagerTest, QueryInterfaceTable) {
  IUnknown* unknown = Manager().identity();
  struct Row {
    const char* name;
    const IID* iid;
    HRESULT expected;
  };
  // Expected answer for each interface. The connection point, the event interface and the class
  // factory are refused because they belong to other objects.
  const Row rows[] = {
      {"IUnknown", &IID_IUnknown, S_OK},
      {"IQRXSentrelMgr", &IID_IQRXSentrelMgr, S_OK},
      {"IDispatch", &IID_IDispatch, S_OK},
      {"IUpdateSettings", &IID_IUpdateSettings, S_OK},
      {"ISupportErrorInfo", &IID_ISupportErrorInfo, S_OK},
      {"IConnectionPointContainer", &IID_IConnectionPointContainer, S_OK},
      {"IConnectionPoint", &IID_IConnectionPoint, E_NOINTERFACE},
      {"IQRXSentrelMgrEvents", &IID_IQRXSentrelMgrEvents, E_NOINTERFACE},
      {"IClassFactory", &IID_IClassFactory, E_NOINTERFACE},
  };
  for (const Row& row : rows) {
    // Read again for each row, so a reference leaked by one row fails that row without upsetting
    // the next.
    const LONG locks = ModuleLockCount();
    void* out = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(unknown->QueryInterface(*row.iid, &out), row.expected) << row.name;
    if (SUCCEEDED(row.expected)) {
      // A reference to the manager is a module lock, so a granted query adds exactly one, and the
      // release brings the count back for the check after the branch.
      EXPECT_EQ(ModuleLockCount(), locks + 1) << row.name;
      static_cast<IUnknown*>(out)->Release();
    } else {
      EXPECT_EQ(out, nullptr) << row.name;
    }
    EXPECT_EQ(ModuleLockCount(), locks) << row.name;
  }
  EXPECT_EQ(unknown->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
}

TEST_F(ManagerTest, IdentityAndDispatchAreTheManagerInterface) {
  QRXSentrelMgr& m = Manager();
  // Raw void pointers are compared because typed ones would be adjusted to a common base by the
  // compiler and hide a difference in address.
  void* viaUnknown = nullptr;
  void* viaManager = nullptr;
  void* viaDispatch = nullptr;
  void* viaSettings = nullptr;
  m.identity()->QueryInterface(IID_IUnknown, &viaUnknown);
  m.identity()->QueryInterface(IID_IQRXSentrelMgr, &viaManager);
  m.identity()->QueryInterface(IID_IDispatch, &viaDispatch);
  m.identity()->QueryInterface(IID_IUpdateSettings, &viaSettings);
  EXPECT_EQ(viaUnknown, viaManager);
  EXPECT_EQ(viaDispatch, viaManager);
  // IUpdateSettings is a separate base with its own table, so its address differs although the
  // object is the same.
  EXPECT_NE(viaSettings, viaManager);
  // Every table leads back to the same identity.
  void* back = nullptr;
  static_cast<IUpdateSettings*>(viaSettings)->QueryInterface(IID_IUnknown, &back);
  EXPECT_EQ(back, viaUnknown);
  // Five references were taken and five are released. The cast works for the settings pointer too,
  // since every COM interface begins with the IUnknown methods.
  for (void* p : {viaUnknown, viaManager, viaDispatch, viaSettings, back}) static_cast<IUnknown*>(p)->Release();
}

TEST_F(ManagerTest, AddRefAndReleaseAreServerLocks) {
  IUnknown* unknown = Manager().identity();
  const LONG locks = ModuleLockCount();
  // AddRef returns the new module lock count and not a count of the manager's own, so this holds
  // only while no other thread takes or drops a lock.
  EXPECT_EQ(unknown->AddRef(), static_cast<ULONG>(locks + 1));
  EXPECT_EQ(unknown->Release(), static_cast<ULONG>(locks));
  EXPECT_EQ(ModuleLockCount(), locks);
}

TEST_F(ManagerTest, OnlyIQRXSentrelMgrSupportsErrorInfo) {
  ISupportErrorInfo* info = &Manager();
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IQRXSentrelMgr), S_OK);
  // S_FALSE is a success code, so the exact value must be compared; SUCCEEDED would accept both
  // answers.
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IUpdateSettings), S_FALSE);
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
  EXPECT_EQ(info->InterfaceSupportsErrorInfo(IID_IQRXSentrelMgrEvents), S_FALSE);
}

TEST_F(ManagerTest, DispatchSideHasOneTypeInfo) {
  IQRXSentrelMgr* m = &Manager();
  UINT count = 0;
  EXPECT_EQ(m->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  IUpdateSettings* settings = &Manager();
  // Reset so that the second call has to write the 1 itself.
  count = 0;
  EXPECT_EQ(settings->GetTypeInfoCount(&count), S_OK);
  EXPECT_EQ(count, 1u);
  ITypeInfo* info = nullptr;
  // With one type info, index 0 is the only valid one.
  EXPECT_EQ(m->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
}

// With the type library registered (from this program's embedded resource), names map to
// the contract's DISPIDs and Invoke reaches the operations of the interface's own table.
TEST_F(ManagerTest, DispatchFromTheRegisteredTypeLibrary) {
  ComPtr<ITypeLib> library;
  char path[4096];
  const DWORD length = GetModuleFileNameA(nullptr, path, sizeof path);
  ASSERT_GT(length, 0u);
  const sentrel::platform::Bstr self = sentrel::platform::Bstr::FromAnsi(std::string_view(path, length));
  // Registration comes before the first use of Manager() in this test, so the manager can find the
  // library whenever it looks for it. The path is this program's own, because the library is
  // embedded in it.
  if (FAILED(LoadTypeLib(self.get(), library.put())) || FAILED(RegisterTypeLib(library.get(), self.get(), nullptr))) {
    GTEST_SKIP() << "no embedded type library in the test program";
  }
  IQRXSentrelMgr* m = &Manager();
  struct Row {
    const char16_t* name;
    DISPID expected;
  };
  for (const Row& row : {Row{u"Init", 1}, Row{u"Stop", 2}, Row{u"LoadSTDisplay", 3}, Row{u"LoadOptions", 4}}) {
    LPOLESTR name = const_cast<LPOLESTR>(row.name);
    DISPID id = 0;
    EXPECT_EQ(m->GetIDsOfNames(GUID_NULL, &name, 1, 0, &id), S_OK);
    EXPECT_EQ(id, row.expected);
  }
  LPOLESTR reload = const_cast<LPOLESTR>(u"ReloadSettings");
  DISPID id = 0;
  // The name belongs to IUpdateSettings, so the manager's table must not know it. DISPIDs are per
  // interface: 1 means Init through m but ReloadSettings through settings.
  EXPECT_EQ(m->GetIDsOfNames(GUID_NULL, &reload, 1, 0, &id), DISP_E_UNKNOWNNAME);
  IUpdateSettings* settings = &Manager();
  EXPECT_EQ(settings->GetIDsOfNames(GUID_NULL, &reload, 1, 0, &id), S_OK);
  EXPECT_EQ(id, 1);

  // Invoke reaches the operations of the interface's own table.
  ASSERT_EQ(m->Init(), S_OK);
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_I4;
  arg.lVal = 5;
  // One positional argument and no named ones. The same block serves both display calls, since
  // each takes a single LONG.
  DISPPARAMS params{&arg, nullptr, 1, 0};
  EXPECT_EQ(m->Invoke(DISPID_LoadOptions, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(m->Invoke(DISPID_LoadSTDisplay, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), S_OK);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXPECT_EQ(settings->Invoke(DISPID_ReloadSettings, GUID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr), S_OK);
  // The 5 arrives at the sink through both calls, and SetManager comes from Init. ReloadSettings
  // leaves no entry because it does not call the sink.
  EXPECT_EQ(control->Log(), (std::vector<std::string>{"SetManager", "ShowOptions 5", "ShowAlertDisplay 5"}));
  // The interface argument of Invoke is reserved and must be the null GUID, so another value is
  // refused.
  EXPECT_EQ(m->Invoke(DISPID_LoadOptions, IID_IUnknown, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
            DISP_E_UNKNOWNINTERFACE);
}

}  // namespace
