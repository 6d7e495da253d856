// Self-registration and activation of the component library: the keys DllRegisterServer
// writes, CoCreateInstance by CLSID, the class objects' rules, and unregistration.
#include "component_environment.h"

#include "manager/components.h"
#include "platform/library_path.h"
#include "platform/registry.h"

#include <cstdlib>
#include <optional>
#include <ostream>

namespace sentrel::testing {

// Prepares the component library for the whole test program and checks its registration from both
// sides: the registry keys it writes and the objects COM then creates from them. The environment
// makes the temporary registry before it loads the library, and registers through the library's
// own export; the tests rely on that state. Parameterised tests run once for each row of the class
// table. Because the registry and the library are shared, a test that unregisters the classes or
// locks the library has to undo it before it ends.
void ComponentEnvironment::SetUp() {
  registry_ = std::make_unique<TempRegistry>();
  std::string error;
  library_ = platform::LoadServerLibrary(SENTREL_COMPONENTS_LIBRARY, &error);
  ASSERT_NE(library_, nullptr) << error;
  ASSERT_EQ(CallExport("DllRegisterServer"), S_OK);
}

namespace {
// This runs during static initialization, so the environment is known to GoogleTest before the
// tests start. GoogleTest takes ownership and deletes the object; it must not be deleted here.
ComponentEnvironment* const environment =
    static_cast<ComponentEnvironment*>(::testing::AddGlobalTestEnvironment(new ComponentEnvironment));
}

// The object exists from static initialization on, but its registry and library are there only
// once SetUp has run.
ComponentEnvironment& ComponentEnvironment::Get() { return *environment; }

namespace {

// Gives nullopt for a missing key, a missing value or one that isn't REG_SZ, so a comparison with
// the expected text simply fails. A null name reads the key's default value.
std::optional<std::string> ReadText(HKEY root, const std::string& path, const char* name) {
  platform::UniqueHkey key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return std::nullopt;
  // A value longer than this makes the query fail with ERROR_MORE_DATA, and so also reads as
  // nullopt.
  char buffer[1024];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ || size == 0) {
    return std::nullopt;
  }
  // The stored size counts the terminating null: "Both" is 5 bytes and yields 4 characters. The
  // check for size 0 above keeps this subtraction from wrapping around.
  return std::string(buffer, size - 1);
}

struct ClassRow {
  const char* label;
  const CLSID* clsid;
  const IID* iid;
  const char* className;
};

// GoogleTest finds this overload by argument type and prints the label in its messages; without it
// a row would appear as raw bytes.
void PrintTo(const ClassRow& row, std::ostream* out) { *out << row.label; }

const ClassRow kClasses[] = {
    {"TrapPacketParser", &CLSID_TrapPacketParser, &IID_ITrapPacketParser, "TrapPacketParser Class"},
    {"PetDecoder", &CLSID_PetDecoder, &IID_IPetDecoder, "PetDecoder Class"},
    {"AlertSink", &CLSID_AlertSink, &IID_IAlertSink, "AlertSink Class"},
};

std::string ClassKey(const CLSID& clsid) { return "CLSID\\" + platform::GuidToString(clsid); }

class RegisteredClass : public ::testing::TestWithParam<ClassRow> {};

TEST_P(RegisteredClass, HasItsInprocServerKeys) {
  const ClassRow& row = GetParam();
  const std::string key = ClassKey(*row.clsid);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, key, nullptr), row.className);
  auto server = ReadText(HKEY_CLASSES_ROOT, key + "\\InprocServer32", nullptr);
  ASSERT_TRUE(server.has_value());
  EXPECT_TRUE(std::filesystem::path(*server).is_absolute()) << *server;
  // Compares the files themselves rather than the path texts, since one file can be reached by
  // differently spelled paths.
  EXPECT_TRUE(std::filesystem::equivalent(*server, SENTREL_COMPONENTS_LIBRARY)) << *server;
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, key + "\\InprocServer32", "ThreadingModel"), "Both");
  // HKEY_CLASSES_ROOT is the machine's Classes key.
  EXPECT_EQ(ReadText(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\" + key, nullptr), row.className);
}

TEST_P(RegisteredClass, IsCreatedByClsidInProcess) {
  const ClassRow& row = GetParam();
  platform::ComPtr<IUnknown> object;
  ASSERT_EQ(CoCreateInstance(*row.clsid, nullptr, CLSCTX_INPROC_SERVER, *row.iid, object.put_void()), S_OK);
  ASSERT_TRUE(object);
  // The interface and IUnknown are the same object; other interfaces are refused.
  platform::ComPtr<IUnknown> identity;
  ASSERT_EQ(object->QueryInterface(IID_IUnknown, identity.put_void()), S_OK);
  EXPECT_EQ(identity.get(), object.get());
  // A non-null start value, so that finding null afterwards proves the failed call cleared the
  // pointer. The other tests with this cast use it for the same reason.
  void* other = reinterpret_cast<void*>(1);
  EXPECT_EQ(object->QueryInterface(IID_IDispatch, &other), E_NOINTERFACE);
  EXPECT_EQ(other, nullptr);
}

TEST_P(RegisteredClass, ClassObjectRefusesAggregation) {
  const ClassRow& row = GetParam();
  platform::ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(*row.clsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void()), S_OK);
  void* object = reinterpret_cast<void*>(1);
  // Any non-null outer object makes this a request for aggregation; the factory serves because it
  // is at hand.
  EXPECT_EQ(factory->CreateInstance(reinterpret_cast<IUnknown*>(factory.get()), *row.iid, &object),
            CLASS_E_NOAGGREGATION);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IDispatch, &object), E_NOINTERFACE);
  EXPECT_EQ(object, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, *row.iid, nullptr), E_POINTER);
}

INSTANTIATE_TEST_SUITE_P(Components, RegisteredClass, ::testing::ValuesIn(kClasses),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ComponentLibrary, GivesNoClassObjectForAnUnknownClsid) {
  // Calls the export directly, because CoGetClassObject would look the CLSID up in the registry
  // first and might never ask the library.
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(
      platform::FindLibraryExport(ComponentEnvironment::Get().library(), "DllGetClassObject"));
  ASSERT_NE(getClassObject, nullptr);
  void* object = reinterpret_cast<void*>(1);
  EXPECT_EQ(getClassObject(CLSID_QRXSentrelMgr, IID_IClassFactory, &object), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(object, nullptr);
}

TEST(ComponentLibrary, CanUnloadOnlyWhenNothingIsHeld) {
  auto& env = ComponentEnvironment::Get();
  // The starting point: this holds only if the tests run so far have released every object they
  // took from the library.
  EXPECT_EQ(env.CallExport("DllCanUnloadNow"), S_OK);
  {
    platform::ComPtr<IUnknown> sink;
    ASSERT_EQ(CoCreateInstance(CLSID_AlertSink, nullptr, CLSCTX_INPROC_SERVER, IID_IAlertSink, sink.put_void()), S_OK);
    EXPECT_EQ(env.CallExport("DllCanUnloadNow"), S_FALSE);
  }
  // The sink was released at the end of the block, so nothing is held any more.
  EXPECT_EQ(env.CallExport("DllCanUnloadNow"), S_OK);
  platform::ComPtr<IClassFactory> factory;
  ASSERT_EQ(CoGetClassObject(CLSID_PetDecoder, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void()),
            S_OK);
  factory->LockServer(TRUE);
  factory.Reset();
  // The factory pointer is gone by now, so only the lock can still keep the library loaded.
  EXPECT_EQ(env.CallExport("DllCanUnloadNow"), S_FALSE);
  // The lock outlives the factory pointer through which it was taken, so a newly fetched class
  // object can release it. Without this step the library would stay locked for the rest of the
  // program.
  ASSERT_EQ(CoGetClassObject(CLSID_PetDecoder, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, factory.put_void()),
            S_OK);
  factory->LockServer(FALSE);
  factory.Reset();
  EXPECT_EQ(env.CallExport("DllCanUnloadNow"), S_OK);
}

TEST(ComponentLibrary, UnregisterRemovesTheClassKeysAndRegisterRestoresThem) {
  auto& env = ComponentEnvironment::Get();
  ASSERT_EQ(env.CallExport("DllUnregisterServer"), S_OK);
  for (const ClassRow& row : kClasses) {
    platform::UniqueHkey key;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, ClassKey(*row.clsid).c_str(), 0, KEY_READ, key.put()),
              ERROR_FILE_NOT_FOUND)
        << row.label;
    void* object = reinterpret_cast<void*>(1);
    // With its key gone the class can't be activated, even though the library is still loaded in
    // this process.
    EXPECT_EQ(CoCreateInstance(*row.clsid, nullptr, CLSCTX_INPROC_SERVER, *row.iid, &object), REGDB_E_CLASSNOTREG);
  }
  // A second unregistration finds nothing to remove and still succeeds.
  EXPECT_EQ(env.CallExport("DllUnregisterServer"), S_OK);
  // Later tests use the same registry and need the classes back.
  ASSERT_EQ(env.CallExport("DllRegisterServer"), S_OK);
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, ClassKey(CLSID_AlertSink), nullptr), "AlertSink Class");
}

// The way an installer registers it: sentrel-regsvr, a separate process on the same registry.
TEST(ComponentLibrary, RegistersThroughTheRegistrationToolAndFailsOnAReadOnlyRegistry) {
  const std::string tool = SENTREL_REGSVR_TOOL;
  const std::string library = SENTREL_COMPONENTS_LIBRARY;
  EXPECT_EQ(std::system(("timeout 30 " + tool + " /s " + library).c_str()), 0);
  // The variable stands in front of the command, so the shell sets it for this one run and the
  // test program's own environment is unchanged.
  int readOnly = std::system(("SENTREL_REGISTRY_READONLY=1 timeout 30 " + tool + " /s " + library).c_str());
  EXPECT_NE(readOnly, 0);
  readOnly = std::system(("SENTREL_REGISTRY_READONLY=1 timeout 30 " + tool + " /s /u " + library).c_str());
  EXPECT_NE(readOnly, 0);
  // The refused unregistration must have left the keys in place.
  EXPECT_EQ(ReadText(HKEY_CLASSES_ROOT, ClassKey(CLSID_TrapPacketParser), nullptr), "TrapPacketParser Class");
}

}  // namespace
}  // namespace sentrel::testing
