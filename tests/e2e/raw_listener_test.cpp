// Real SNMPv1 PET traps from net-snmp's snmptrap to UDP 162, through the raw listener the
// manager starts when the trap service is not enabled, the real parser, decoder and sink,
// to a subscriber and the sink's journal; and port 162 taken by another socket.
#include "e2e/network_tools.h"
#include "e2e/receiver_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sentrel::e2e::NotifySettings;
using sentrel::e2e::ReceiverScenario;
using Events = std::vector<std::string>;
using Fields = std::vector<std::pair<std::string, std::string>>;

// The temperature PET of tests/fixtures (pet-temperature.bin), sent by agent 192.0.2.10.
const std::vector<std::string> kTemperatureTrap{
    "-c", "public", "127.0.0.1:162", ".1.3.6.1.4.1.3183.1.1", "192.0.2.10", "6", "65801", "123456",
    ".1.3.6.1.4.1.3183.1.1.1", "x",
    "7856341234127856 90ABCDEF01234567 002A 314946A8 003C 20 20 10 20 30 03 01 595C5AFFFFFFFFFF 19 00000C6F 0001"};
// The power-supply PET, sent by agent 198.51.100.7.
const std::vector<std::string> kPowerSupplyTrap{
    "-c", "public", "127.0.0.1:162", ".1.3.6.1.4.1.3183.1.1", "198.51.100.7", "6", "552705", "4200",
    ".1.3.6.1.4.1.3183.1.1.1", "x",
    "00112233445566778899AABBCCDDEEFF 0100 00000000 FFFF 20 20 10 20 51 0A 02 A1FFFFFFFFFFFFFF 00 000002A2 1234"};

// The alert record of the temperature trap: the trap's five strings, then the decoder's 18.
const Fields kTemperatureAlert{
    {"version", "1.0"},
    {"community", "public"},
    {"enterprise", ".iso.org.dod.internet.private.enterprises.3183.1.1"},
    {"firstBindingName", ".iso.org.dod.internet.private.enterprises.3183.1.1.1"},
    {"sourceAddress", "192.0.2.10"},
    {"GUID", "12345678-1234-5678-90AB-CDEF01234567"},
    {"Sequence Number", "42"},
    {"Local Time Stamp", "2024-03-15 10:30:00"},
    {"UTC Offset", "+60 minutes"},
    {"Trap Source Type", "IPMI"},
    {"Event Source Type", "IPMI"},
    {"Event Severity", "Critical condition"},
    {"Sensor Device", "0x20"},
    {"Sensor Number", "0x30"},
    {"Entity", "processor"},
    {"Entity Instance", "1"},
    {"Event Data", "59 5C 5A FF FF FF FF FF"},
    {"Language Code", "English"},
    {"Manufacturer ID", "3183"},
    {"System ID", "0x0001"},
    {"Sensor Type", "Temperature"},
    {"Event Type", "Threshold"},
    {"Event Offset", "Upper Critical - going high"},
};

// The members of one flat journal object of strings, in order. The texts here are plain
// ASCII, so only \" and \\ are undone.
Fields JournalFields(const std::string& line) {
  Fields fields;
  std::size_t at = 0;
  auto readString = [&](std::string* out) {
    at = line.find('"', at);
    if (at == std::string::npos) return false;
    for (++at; at < line.size() && line[at] != '"'; ++at) {
      if (line[at] == '\\' && at + 1 < line.size()) ++at;
      out->push_back(line[at]);
    }
    ++at;
    return at <= line.size();
  };
  for (;;) {
    std::string name, value;
    if (!readString(&name)) break;
    at = line.find(':', at);
    if (at == std::string::npos || !readString(&value)) break;
    fields.emplace_back(std::move(name), std::move(value));
  }
  return fields;
}

struct SettingsRow {
  const char* name;
  NotifySettings settings;
  Events expected;  // for the temperature trap, then the power-supply trap
};

void PrintTo(const SettingsRow& row, std::ostream* out) { *out << row.name; }

class RawListenerSettings : public ReceiverScenario, public ::testing::WithParamInterface<SettingsRow> {};

TEST_P(RawListenerSettings, PetTrapsFromSnmptrapReachSubscriberAndJournal) {
  SENTREL_E2E_OWN_PROCESS();
  SetNotifySettings(GetParam().settings);
  ConnectClient();
  ASSERT_EQ(manager_->Init(), S_OK);
  ASSERT_TRUE(sentrel::e2e::WaitForUdpPort(162)) << "the raw listener did not bind port 162";

  ASSERT_NO_FATAL_FAILURE(sentrel::e2e::RunSnmptrap(kTemperatureTrap, Output("snmptrap.out")));
  ASSERT_NO_FATAL_FAILURE(sentrel::e2e::RunSnmptrap(kPowerSupplyTrap, Output("snmptrap.out")));

  // One listener thread runs each trap's whole pipeline before the next: once the second
  // alert is in the journal, the first one's events have all been fired.
  const std::vector<std::string> lines = WaitForJournal(2);
  ASSERT_EQ(lines.size(), 2u);
  const Events expected = GetParam().expected;
  EXPECT_EQ(subscriber_.WaitForEvents(expected.size()), expected);

  Fields first = JournalFields(lines[0]);
  ASSERT_FALSE(first.empty()) << lines[0];
  EXPECT_EQ(first.front().first, "receivedAt");
  first.erase(first.begin());
  EXPECT_EQ(first, kTemperatureAlert) << lines[0];
  EXPECT_NE(lines[1].find("\"sourceAddress\":\"198.51.100.7\""), std::string::npos) << lines[1];
  EXPECT_NE(lines[1].find("\"Power Supply Failure detected\""), std::string::npos) << lines[1];

  EXPECT_TRUE(prompts().empty()) << prompts().front().text;
  EXPECT_EQ(WaitForJournal(3, 200ms).size(), 2u);
  EXPECT_EQ(subscriber_.events(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Notify, RawListenerSettings,
    ::testing::Values(
        SettingsRow{"AllOff", {"0", "0", "0"}, {}},
        SettingsRow{"OnlyLaunchQRX",
                    {"0", "0", "1"},
                    {"ServerHealth 192.0.2.10 3", "ServerHealth 198.51.100.7 3"}},
        SettingsRow{"OnlyWhenQRXMon",
                    {"0", "1", "0"},
                    {"ServerHealth 192.0.2.10 3", "ServerHealth 198.51.100.7 3"}},
        SettingsRow{"OnlyStatusNotify",
                    {"1", "0", "0"},
                    {"AlertTrigger 1 192.0.2.10 1", "AlertTrigger 1 198.51.100.7 1"}},
        SettingsRow{"All",
                    {"1", "1", "1"},
                    {"AlertTrigger 1 192.0.2.10 1", "ServerHealth 192.0.2.10 3", "AlertTrigger 1 198.51.100.7 1",
                     "ServerHealth 198.51.100.7 3"}}),
    [](const ::testing::TestParamInfo<SettingsRow>& info) { return std::string(info.param.name); });

class RawListenerPortTaken : public ReceiverScenario {};

TEST_F(RawListenerPortTaken, OneMessageBoxInitSucceedsAndNoTrapArrives) {
  SENTREL_E2E_OWN_PROCESS();
  SetNotifySettings({"1", "1", "1"});
  sentrel::e2e::UdpSocket holder;
  ASSERT_TRUE(holder.Bind(162));
  ConnectClient();
  ASSERT_EQ(manager_->Init(), S_OK);

  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (prompts().empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
  ASSERT_NO_FATAL_FAILURE(sentrel::e2e::RunSnmptrap(kTemperatureTrap, Output("snmptrap.out")));
  // The trap went to the socket that holds the port, and nowhere else.
  std::string datagram;
  EXPECT_TRUE(holder.Receive(&datagram, 5s));
  EXPECT_EQ(datagram.size(), 109u);

  const std::vector<sentrel::e2e::PromptRecord> shown = prompts();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].text, "Sentrel Manager Failed to bind Port(162)already in use");
  EXPECT_EQ(shown[0].caption, "QRX Sentrel Manager");
  EXPECT_EQ(shown[0].type, MB_OK | MB_SERVICE_NOTIFICATION);
  EXPECT_TRUE(WaitForJournal(1, 500ms).empty());
  EXPECT_TRUE(subscriber_.events().empty());
  EXPECT_EQ(prompts().size(), 1u);
}

}  // namespace
