// The real receiver over D-Bus: QRXSentrelManager registered with -RegServer and started by
// activation with -Embedding, two subscriber processes, Init from the first, and a PET trap
// sent with net-snmp's snmptrap to port 162 in this test's network namespace.
#include "dbus/bus_environment.h"
#include "dbus/child_process.h"
#include "dbus/raw_bus_client.h"
#include "platform/com_library.h"
#include "platform/com_ptr.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

namespace {

using namespace sentrel::testing;
using sentrel::platform::ComPtr;
namespace fs = std::filesystem;

constexpr const char* kSettingsKey = "SOFTWARE\\Brennick\\Maravel\\Console\\Sentrel";

void SetSetting(const char* name, const std::string& text) {
  sentrel::platform::UniqueHkey key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
}

void DeleteSetting(const char* name) {
  sentrel::platform::UniqueHkey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_ALL_ACCESS, key.put()) == ERROR_SUCCESS) {
    RegDeleteValueA(key.get(), name);
  }
}

pid_t NameOwnerPid() {
  auto connection = sdbus::createSessionBusConnection();
  auto driver = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  std::uint32_t pid = 0;
  try {
    driver->callMethod("GetConnectionUnixProcessID")
        .onInterface("org.freedesktop.DBus")
        .withArguments(std::string(kBusName))
        .storeResultsTo(pid);
  } catch (const sdbus::Error&) {
    return 0;
  }
  return static_cast<pid_t>(pid);
}

class RealReceiverTest : public NoServerLeftTest {
 protected:
  void SetUp() override {
    NoServerLeftTest::SetUp();
    receiver_ = BinaryDir() + "/QRXSentrelManager";
    if (!fs::exists(receiver_)) GTEST_SKIP() << "QRXSentrelManager is not built";
    ASSERT_EQ(std::system((receiver_ + " -RegServer").c_str()), 0);
    auto* library = sentrel::platform::LoadServerLibrary(SENTREL_COMPONENTS_PATH);
    ASSERT_NE(library, nullptr);
    auto registerServer =
        reinterpret_cast<DllRegisterServerFn>(sentrel::platform::FindLibraryExport(library, "DllRegisterServer"));
    ASSERT_NE(registerServer, nullptr);
    ASSERT_EQ(registerServer(), S_OK);
    home_ = BusEnvironment::bus().directory() + "/home";
    fs::create_directories(home_);
    std::ofstream(home_ + "/enterpriseOID.txt", std::ios::binary)
        << ".iso.org.dod.internet.private.enterprises.3183.1.1\r\n";
    SetSetting("SentrelHome", "C:" + home_);
    SetSetting("gsStatusNotify", "1");
    SetSetting("gsWhenQRXMon", "1");
    SetSetting("JavaVM", "/bin/true");
    DeleteSetting("MaxSubscriptionsPerClient");
    DeleteSetting("MaxSubscriptions");
  }
  void TearDown() override {
    // Once initialised the receiver keeps running after its clients: ended here.
    if (const pid_t pid = NameOwnerPid(); pid > 0) ::kill(pid, SIGKILL);
    BusEnvironment::SetLocalServer("\"" + BinaryDir() + "/dbus-test-server\"");
    NoServerLeftTest::TearDown();
  }

  std::string receiver_;
  std::string home_;
};

TEST_F(RealReceiverTest, ATrapReachesBothSubscribersInSlotOrder) {
  ChildProcess first({BinaryDir() + "/dbus-test-client", "S_OK"});
  ASSERT_EQ(first.ReadLine(15s).value_or("").rfind("ready", 0), 0u);
  ChildProcess second({BinaryDir() + "/dbus-test-client", "S_OK"});
  ASSERT_EQ(second.ReadLine(15s).value_or("").rfind("ready", 0), 0u);
  first.Write("init\n");
  ASSERT_EQ(first.ReadLineStartingWith("init", 15s).value_or(""), "init 0x00000000");
  // A PET trap from enterprise 3183.1.1 (listed), specific trap 356096, 16 bytes of PET data.
  const std::string trap =
      "snmptrap -v 1 -c public 127.0.0.1:162 .1.3.6.1.4.1.3183.1.1 127.0.0.1 6 356096 1234 "
      ".1.3.6.1.4.1.3183.1.1.1 x 112233445566778899AABBCCDDEEFF00 >/dev/null 2>&1";
  ASSERT_EQ(std::system(trap.c_str()), 0);
  std::optional<std::string> a = first.ReadLineStartingWith("AlertTrigger", 10s);
  std::optional<std::string> b = second.ReadLineStartingWith("AlertTrigger", 10s);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(ParseEvent(*a).args, (std::vector<std::string>{"1", "127.0.0.1", "1"}));
  EXPECT_EQ(ParseEvent(*b).args, ParseEvent(*a).args);
  EXPECT_LT(ParseEvent(*a).at, ParseEvent(*b).at);
  a = first.ReadLineStartingWith("ServerHealth", 10s);
  b = second.ReadLineStartingWith("ServerHealth", 10s);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(ParseEvent(*a).args[0], "127.0.0.1");
  EXPECT_LT(ParseEvent(*a).at, ParseEvent(*b).at);
  for (ChildProcess* child : {&first, &second}) {
    child->CloseStdin();
    EXPECT_EQ(child->Wait(5s), 0);
  }
  // The receiver stays initialised; the next client reaches the same object again.
  EXPECT_EQ(RunCommand(BinaryDir() + "/sentrel-console reload 2>&1"), "S_OK\n");
}

// A receiver that may only read its registry (as one not running as root) still reads its
// settings, so the trap still reaches the subscribers as AlertTrigger and ServerHealth.
TEST_F(RealReceiverTest, AReadOnlyRegistryStillNotifiesTheSubscribers) {
  ::setenv("SENTREL_REGISTRY_READONLY", "1", 1);  // inherited by the receiver and the client
  ChildProcess subscriber({BinaryDir() + "/dbus-test-client", "S_OK"});
  ASSERT_EQ(subscriber.ReadLine(15s).value_or("").rfind("ready", 0), 0u);
  subscriber.Write("init\n");
  ASSERT_EQ(subscriber.ReadLineStartingWith("init", 15s).value_or(""), "init 0x00000000");
  const std::string trap =
      "snmptrap -v 1 -c public 127.0.0.1:162 .1.3.6.1.4.1.3183.1.1 127.0.0.1 6 356096 1234 "
      ".1.3.6.1.4.1.3183.1.1.1 x 112233445566778899AABBCCDDEEFF00 >/dev/null 2>&1";
  ASSERT_EQ(std::system(trap.c_str()), 0);
  ::unsetenv("SENTREL_REGISTRY_READONLY");
  std::optional<std::string> alert = subscriber.ReadLineStartingWith("AlertTrigger", 10s);
  ASSERT_TRUE(alert);
  EXPECT_EQ(ParseEvent(*alert).args, (std::vector<std::string>{"1", "127.0.0.1", "1"}));
  EXPECT_TRUE(subscriber.ReadLineStartingWith("ServerHealth", 10s));
  subscriber.CloseStdin();
  EXPECT_EQ(subscriber.Wait(5s), 0);
}

// Subscriptions are bounded per client (its bus connection) and in all, by the settings
// MaxSubscriptionsPerClient and MaxSubscriptions; a client that leaves the bus takes its
// subscriptions with it, so they no longer count.
TEST_F(RealReceiverTest, SubscriptionsAreBoundedPerConnectionAndInAll) {
  SetSetting("MaxSubscriptionsPerClient", "2");
  SetSetting("MaxSubscriptions", "3");
  ComPtr<IQRXSentrelMgr> manager;
  ASSERT_EQ(CoCreateInstance(CLSID_QRXSentrelMgr, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRXSentrelMgr, manager.put_void()),
            S_OK);
  auto greedy = std::make_unique<RawBusClient>();
  greedy->ExportEventSink("/Events");
  const std::string instance = greedy->CreateInstance();
  ASSERT_FALSE(instance.empty());
  EXPECT_EQ(greedy->Advise(instance, "/Events").first, S_OK);
  EXPECT_EQ(greedy->Advise(instance, "/Events").first, S_OK);
  EXPECT_EQ(greedy->Advise(instance, "/Events"), std::make_pair(HRESULT{CONNECT_E_ADVISELIMIT}, DWORD{0}));

  RawBusClient other;
  other.ExportEventSink("/Events");
  EXPECT_EQ(other.Advise(instance, "/Events").first, S_OK);
  // Three in all now.
  EXPECT_EQ(other.Advise(instance, "/Events").first, CONNECT_E_ADVISELIMIT);

  greedy.reset();
  HRESULT again = E_FAIL;
  for (int i = 0; i < 50 && again != S_OK; ++i) {
    std::this_thread::sleep_for(20ms);
    again = other.Advise(instance, "/Events").first;
  }
  EXPECT_EQ(again, S_OK);
}

TEST_F(RealReceiverTest, OneConnectionGetsSixtyFourSubscriptionsByDefault) {
  ComPtr<IQRXSentrelMgr> manager;
  ASSERT_EQ(CoCreateInstance(CLSID_QRXSentrelMgr, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRXSentrelMgr, manager.put_void()),
            S_OK);
  RawBusClient client;
  client.ExportEventSink("/Events");
  const std::string instance = client.CreateInstance();
  ASSERT_FALSE(instance.empty());
  for (int i = 0; i < 64; ++i) ASSERT_EQ(client.Advise(instance, "/Events").first, S_OK) << i;
  EXPECT_EQ(client.Advise(instance, "/Events").first, CONNECT_E_ADVISELIMIT);
}

}  // namespace
