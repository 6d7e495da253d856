// The trap-service road end to end: net-snmp's snmptrap to snmptrapd (on a high port of
// this scenario's namespace, with the shipped conf lines), sentrel-trap-relay as its
// traphandle, the trap-service listener the manager starts when the trap service is
// enabled, filtered by a real enterpriseOID.txt, then the real components and the
// subscriber. And Init without an installation directory.
#include "e2e/network_tools.h"
#include "e2e/receiver_fixture.h"
#include "platform/snmpapi.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sentrel::e2e::ReceiverScenario;
using Events = std::vector<std::string>;

constexpr unsigned short kSnmptrapdPort = 11162;
constexpr const char* kSnmptrapdAddress = "127.0.0.1:11162";

// The temperature PET of tests/fixtures, under a given enterprise and agent address.
std::vector<std::string> PetTrap(const std::string& enterprise, const std::string& agent) {
  return {"-c", "public", kSnmptrapdAddress, enterprise, agent, "6", "65801", "123456",
          ".1.3.6.1.4.1.3183.1.1.1", "x",
          "7856341234127856 90ABCDEF01234567 002A 314946A8 003C 20 20 10 20 30 03 01 595C5AFFFFFFFFFF 19 00000C6F 0001"};
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

class TrapServiceRoad : public ReceiverScenario {
 protected:
  void EnableTrapService() {
    relaySocket_ = Output("relay.sock");
    sentrel::e2e::SetRegistryDword(sentrel::platform::kTrapServiceParametersKey,
                                   sentrel::platform::kTrapServiceEnabledValue, 1);
    sentrel::e2e::SetRegistryText(sentrel::platform::kTrapServiceParametersKey,
                                  sentrel::platform::kTrapServiceSocketValue, relaySocket_);
  }

  // snmptrapd with resources/snmptrapd.conf, its relay path and socket made this build's.
  void StartSnmptrapd() {
    const char* source = std::getenv("SENTREL_SOURCE_DIR");
    std::string conf = sentrel::e2e::ReadText(std::string(source != nullptr ? source : SENTREL_TEST_SOURCE_DIR) +
                                              "/resources/snmptrapd.conf");
    ASSERT_NE(conf.find("traphandle default"), std::string::npos);
    ReplaceAll(conf, "/usr/lib/qrxsentrel/sentrel-trap-relay", SENTREL_TRAP_RELAY_PATH);
    ReplaceAll(conf, "/run/qrxsentrel/trap-relay.sock", relaySocket_);
    std::ofstream(Output("snmptrapd.conf")) << conf;
    snmptrapd_ = std::make_unique<sentrel::e2e::ChildProcess>(
        std::vector<std::string>{"/usr/sbin/snmptrapd", "-f", "-C", "-c", Output("snmptrapd.conf"), "-Lf",
                                 Output("snmptrapd.log"), "-m", "", std::string("udp:") + kSnmptrapdAddress},
        Output("snmptrapd.out"), std::vector<std::string>{"SNMP_PERSISTENT_DIR=" + Output("snmp-persist")});
    ASSERT_TRUE(snmptrapd_->started());
    ASSERT_TRUE(sentrel::e2e::WaitForUdpPort(kSnmptrapdPort)) << sentrel::e2e::ReadText(Output("snmptrapd.log"));
  }

  void SendTrap(const std::string& enterprise, const std::string& agent) {
    sentrel::e2e::RunSnmptrap(PetTrap(enterprise, agent), Output("snmptrap.out"));
  }

  // snmptrapd logs each trap it takes (authCommunity log) before it runs the relay.
  bool WaitForSnmptrapdLog(const std::string& text, std::chrono::milliseconds limit = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (sentrel::e2e::ReadText(Output("snmptrapd.log")).find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  std::string relaySocket_;
  std::unique_ptr<sentrel::e2e::ChildProcess> snmptrapd_;
};

TEST_F(TrapServiceRoad, ListedTrapsReachSubscriberAndUnlistedNever) {
  SENTREL_E2E_OWN_PROCESS();
  SetNotifySettings({"1", "1", "0"});
  EnableTrapService();
  // Upper case and a second entry: the list is compared ignoring case.
  WriteListFile(".ISO.ORG.DOD.INTERNET.PRIVATE.ENTERPRISES.3183.1.1\r\n"
                ".iso.org.dod.internet.private.enterprises.9.9\r\n");
  ConnectClient();
  ASSERT_EQ(manager_->Init(), S_OK);
  ASSERT_NO_FATAL_FAILURE(StartSnmptrapd());

  ASSERT_NO_FATAL_FAILURE(SendTrap(".1.3.6.1.4.1.3183.1.1", "192.0.2.10"));
  ASSERT_NO_FATAL_FAILURE(SendTrap(".1.3.6.1.4.1.9999", "192.0.2.11"));
  ASSERT_NO_FATAL_FAILURE(SendTrap(".1.3.6.1.4.1.9.9", "192.0.2.12"));

  // Through the trap service the server is the sender's address, not the agent field.
  const Events expected{"AlertTrigger 1 127.0.0.1 1", "ServerHealth 127.0.0.1 3", "AlertTrigger 1 127.0.0.1 1",
                        "ServerHealth 127.0.0.1 3"};
  const std::vector<std::string> lines = WaitForJournal(2, 15s);
  ASSERT_EQ(lines.size(), 2u) << sentrel::e2e::ReadText(Output("snmptrapd.log"));
  EXPECT_EQ(subscriber_.WaitForEvents(expected.size()), expected);
  EXPECT_NE(lines[0].find("\"enterprise\":\".iso.org.dod.internet.private.enterprises.3183.1.1\""), std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("\"sourceAddress\":\"127.0.0.1\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("\"Upper Critical - going high\""), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("\"enterprise\":\".iso.org.dod.internet.private.enterprises.9.9\""), std::string::npos)
      << lines[1];

  // snmptrapd took the unlisted trap too (before the last listed one); the listener dropped it.
  EXPECT_TRUE(WaitForSnmptrapdLog("192.0.2.11"));
  EXPECT_EQ(WaitForJournal(3, 500ms).size(), 2u);
  EXPECT_EQ(subscriber_.events(), expected);
  // The raw listener was not made: nothing of the receiver holds port 162.
  EXPECT_FALSE(sentrel::e2e::WaitForUdpPort(162, 0ms));
  EXPECT_TRUE(prompts().empty()) << prompts().front().text;
  ExpectWorkingDirectoryUnchanged();
}

// The installation directory setting removed, or empty.
class TrapServiceWithoutHome : public TrapServiceRoad, public ::testing::WithParamInterface<bool> {};

TEST_P(TrapServiceWithoutHome, InitFailsWithWorkingDirectoryUnchanged) {
  SENTREL_E2E_OWN_PROCESS();
  SetNotifySettings({"1", "1", "1"});
  EnableTrapService();
  if (GetParam()) {
    SetSetting(kValueSentrelHome, "");
  } else {
    sentrel::platform::UniqueHkey key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKeyPath, 0, KEY_ALL_ACCESS, key.put()), ERROR_SUCCESS);
    ASSERT_EQ(RegDeleteValueA(key.get(), kValueSentrelHome), ERROR_SUCCESS);
  }
  ConnectClient();
  const std::filesystem::path before = std::filesystem::current_path();
  const int driveBefore = sentrel::platform::CurrentDrive();

  EXPECT_EQ(manager_->Init(), kInitHomeNotFound);
  EXPECT_EQ(std::filesystem::current_path(), before);
  EXPECT_EQ(sentrel::platform::CurrentDrive(), driveBefore);
  ASSERT_NO_FATAL_FAILURE(StartSnmptrapd());
  ASSERT_NO_FATAL_FAILURE(SendTrap(".1.3.6.1.4.1.3183.1.1", "192.0.2.10"));
  ASSERT_TRUE(WaitForSnmptrapdLog("192.0.2.10"));
  EXPECT_TRUE(WaitForJournal(1, 1s).empty());
  EXPECT_TRUE(subscriber_.events().empty());
  EXPECT_FALSE(sentrel::e2e::WaitForUdpPort(162, 0ms));
  ExpectWorkingDirectoryUnchanged();
}

INSTANTIATE_TEST_SUITE_P(Home, TrapServiceWithoutHome, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "Empty" : "Missing");
                         });

}  // namespace
