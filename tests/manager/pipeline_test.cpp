// The alert pipeline through fake components: the 23 fields, the order of sink and client
// events, the settings that choose the events, and the failures that end a trap.
#include "manager_fixture.h"
#include "traps/pipeline.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>

namespace {

using sentrel::testing::ManagerTest;
using sentrel::testing::RecordingSubscriber;
using Entries = std::vector<std::string>;

// Drives traps through the manager and checks both ends: what the fake sink received and what the
// subscribers heard. Settings are written first, since Init reads them; Initialised then runs Init
// and clears the log, and a subscriber is added before the datagram is sent. Sink calls are
// visible as soon as ProcessDatagram returns, but events are delivered on other threads, so they
// are read through Heard, which waits for them. The final test needs no manager and checks the
// record building functions directly.
const BYTE kDatagram[] = {0x30, 0x03, 0x02, 0x01, 0x00};

class PipelineTest : public ManagerTest {
 protected:
  QRXSentrelMgr& Initialised() {
    QRXSentrelMgr& m = Manager();
    EXPECT_EQ(m.Init(), S_OK);
    std::lock_guard g(control->lock);
    // Init leaves "SetManager" in the log; clearing it lets tests compare the log with pipeline
    // calls alone.
    control->log.clear();
    return m;
  }
};

TEST_F(PipelineTest, DatagramBecomesA23FieldAlertThenEvents) {
  SetSetting(kValueStatusNotify, "1");
  SetSetting(kValueWhenQRXMon, "1");
  QRXSentrelMgr& m = Initialised();
  RecordingSubscriber& a = NewSubscriber("A");
  Subscribe(a);
  EXPECT_EQ(m.ProcessDatagram(kDatagram, sizeof kDatagram), S_OK);
  EXPECT_EQ(control->lastParseCount, static_cast<LONG>(sizeof kDatagram));
  // The 6 was set by the fake parser and read by the fake decoder, so it shows that the record
  // reached DecodePet.
  EXPECT_EQ(control->lastGenericTrap, 6u);
  ASSERT_EQ(control->alertFields.size(), 1u);
  EXPECT_EQ(control->lastAlertType, VT_ARRAY | VT_BSTR);
  EXPECT_EQ(control->lastAlertLowerBound, 0);
  // Five strings come from the trap record and 18 from the decoder, which makes 23.
  EXPECT_EQ(control->lastAlertElements, 23u);
  const auto& fields = control->alertFields[0];
  EXPECT_EQ(fields[0], u"1.0");
  EXPECT_EQ(fields[1], u"public");
  EXPECT_EQ(fields[2], u".iso.org.dod.internet.private.enterprises.3183.1.1");
  EXPECT_EQ(fields[3], u".iso.org.dod.internet.private.enterprises.3183.1.1.1");
  EXPECT_EQ(fields[4], u"10.1.2.3");
  EXPECT_EQ(fields[5], u"decoded0");
  // Decoded field i lands at 5 + i, so the last one, 17, is element 22.
  EXPECT_EQ(fields[22], u"decoded17");
  // The decoder's null string stays a null element.
  EXPECT_TRUE(control->alertNulls[0][5 + 7]);
  EXPECT_FALSE(control->alertNulls[0][5 + 6]);
  // The sink first, then AlertTrigger, then ServerHealth.
  EXPECT_EQ(control->Log(), (Entries{"ReceiveAlert", "SetAlertsPending 1"}));
  EXPECT_EQ(Heard(), (Entries{"A AlertTrigger 1 10.1.2.3 1", "A ServerHealth 10.1.2.3 3"}));
}

struct SettingsRow {
  const char* name;
  const char* statusNotify;
  const char* whenQRXMon;
  const char* launchQRX;
  // Log entries the subscriber should hear, in order; empty when the settings silence both events.
  Entries expected;
};

// Found by the test framework through argument lookup, so a failing row is shown by name and not
// as raw bytes.
void PrintTo(const SettingsRow& row, std::ostream* out) { *out << row.name; }

class PipelineSettings : public PipelineTest, public ::testing::WithParamInterface<SettingsRow> {};

TEST_P(PipelineSettings, ChooseTheEvents) {
  const SettingsRow& row = GetParam();
  SetSetting(kValueStatusNotify, row.statusNotify);
  SetSetting(kValueWhenQRXMon, row.whenQRXMon);
  SetSetting(kValueLaunchQRX, row.launchQRX);
  QRXSentrelMgr& m = Initialised();
  RecordingSubscriber& a = NewSubscriber("A");
  Subscribe(a);
  m.ProcessDatagram(kDatagram, sizeof kDatagram);
  // The sink gets the alert in every row; the settings decide only about the subscriber events.
  EXPECT_EQ(control->alerts, 1);
  EXPECT_EQ(Heard(), row.expected);
}

// StatusNotify gates AlertTrigger and is passed on as its last argument, hence the 3 in the last
// row. Either WhenQRXMon or LaunchQRX is enough for ServerHealth.
INSTANTIATE_TEST_SUITE_P(
    Rows, PipelineSettings,
    ::testing::Values(SettingsRow{"allOff", "0", "0", "0", {}},
                      SettingsRow{"onlyLaunchQRX", "0", "0", "1", {"A ServerHealth 10.1.2.3 3"}},
                      SettingsRow{"onlyWhenQRXMon", "0", "1", "0", {"A ServerHealth 10.1.2.3 3"}},
                      SettingsRow{"onlyStatusNotify", "3", "0", "0", {"A AlertTrigger 1 10.1.2.3 3"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureRow {
  const char* name;
  // Index into the steps array of the test below, so the two must keep the same order.
  int step;  // 0 ParsePacket, 1 GetTrapRecord, 2 DecodePet, 3 GetDecodedEvent
};

void PrintTo(const FailureRow& row, std::ostream* out) { *out << row.name; }

class PipelineFailure : public PipelineTest, public ::testing::WithParamInterface<FailureRow> {};

TEST_P(PipelineFailure, EndsTheTrapWithThatResult) {
  // Both events are switched on, so the silence checked at the end comes from the failure and not
  // from the settings.
  SetSetting(kValueStatusNotify, "1");
  SetSetting(kValueLaunchQRX, "1");
  QRXSentrelMgr& m = Initialised();
  RecordingSubscriber& a = NewSubscriber("A");
  Subscribe(a);
  std::atomic<HRESULT>* steps[] = {&control->parsePacket, &control->getTrapRecord, &control->decodePet,
                                   &control->getDecodedEvent};
  // A failure code the fakes never produce by themselves, so finding it in the result proves it
  // was passed through unchanged.
  const HRESULT failure = SENTREL_HR(0x80041234);
  steps[GetParam().step]->store(failure);
  EXPECT_EQ(m.ProcessDatagram(kDatagram, sizeof kDatagram), failure);
  EXPECT_EQ(control->alerts, 0);
  // Not even SetAlertsPending is logged: a trap that fails at any of the four steps never reaches
  // the sink.
  EXPECT_TRUE(control->Log().empty());
  EXPECT_TRUE(Heard().empty());
}

INSTANTIATE_TEST_SUITE_P(Rows, PipelineFailure,
                         ::testing::Values(FailureRow{"parsePacket", 0}, FailureRow{"getTrapRecord", 1},
                                           FailureRow{"decodePet", 2}, FailureRow{"getDecodedEvent", 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PipelineTest, EmptyDatagramStillGoesToTheParser) {
  QRXSentrelMgr& m = Initialised();
  control->parsePacket = E_INVALIDARG;
  // A null pointer is acceptable with a length of 0. The parser decides about an empty datagram,
  // and its result comes back as the result of the call.
  EXPECT_EQ(m.ProcessDatagram(nullptr, 0), E_INVALIDARG);
  EXPECT_EQ(control->parseCalls, 1);
  EXPECT_EQ(control->lastParseCount, 0);
}

TEST_F(PipelineTest, NullRecordStringsGiveNullElementsAndANullServer) {
  SetSetting(kValueLaunchQRX, "1");
  QRXSentrelMgr& m = Initialised();
  RecordingSubscriber& a = NewSubscriber("A");
  Subscribe(a);
  control->nullRecordStrings = true;
  EXPECT_EQ(m.ProcessDatagram(kDatagram, sizeof kDatagram), S_OK);
  ASSERT_EQ(control->alertNulls.size(), 1u);
  // Elements 0 to 4 are the record's strings; element 5 is the first decoded one and is still
  // filled.
  for (int i = 0; i < 5; ++i) EXPECT_TRUE(control->alertNulls[0][i]) << i;
  EXPECT_FALSE(control->alertNulls[0][5]);
  // The server name comes from the record's source address, so a null address reaches the
  // subscriber as null and the event is sent all the same.
  EXPECT_EQ(Heard(), (Entries{"A ServerHealth (null) 3"}));
}

TEST_F(PipelineTest, ProcessTrapLeavesTheRecordToTheCaller) {
  SetSetting(kValueStatusNotify, "1");
  QRXSentrelMgr& m = Initialised();
  RecordingSubscriber& a = NewSubscriber("A");
  Subscribe(a);
  TrapRecord record;
  // Zeroing makes the strings that are not set null, so the record can be passed on and freed at
  // the end with only two of them allocated.
  std::memset(&record, 0, sizeof record);
  record.version = SysAllocString(u"1.0");
  record.sourceAddress = SysAllocString(u"192.168.7.1");
  record.genericTrap = 6;
  EXPECT_EQ(m.ProcessTrap(&record), S_OK);
  // ProcessTrap starts from a finished record: the parser is skipped and decoding is the first
  // component call.
  EXPECT_EQ(control->parseCalls, 0);
  EXPECT_EQ(control->decodeCalls, 1);
  ASSERT_EQ(control->alertFields.size(), 1u);
  EXPECT_EQ(control->alertFields[0][4], u"192.168.7.1");
  EXPECT_EQ(Heard(), (Entries{"A AlertTrigger 1 192.168.7.1 1"}));
  // Still the caller's and intact (ASan would see a double free otherwise).
  EXPECT_EQ(std::u16string(record.sourceAddress), u"192.168.7.1");
  // The pipeline copies the record's strings and does not take them, so the caller frees them
  // here.
  FreeTrapRecordStrings(record);
}

TEST_F(PipelineTest, StopChangesNothing) {
  SetSetting(kValueStatusNotify, "1");
  QRXSentrelMgr& m = Initialised();
  RecordingSubscriber& a = NewSubscriber("A");
  Subscribe(a);
  EXPECT_EQ(m.Stop(), S_OK);
  EXPECT_TRUE(m.initialised());
  m.ProcessDatagram(kDatagram, sizeof kDatagram);
  // Only StatusNotify is on, so one datagram gives one event, the same as without Stop.
  EXPECT_EQ(Heard().size(), 1u);
}

TEST_F(PipelineTest, AlertCountOfZeroTellsTheSinkZeroAndStillReachesSubscribers) {
  SetSetting(kValueStatusNotify, "4");
  QRXSentrelMgr& m = Initialised();
  RecordingSubscriber& a = NewSubscriber("A");
  Subscribe(a);
  m.FireAlertTrigger(0, nullptr);
  m.FireAlertTrigger(3, nullptr);
  // The sink gets a flag and not the number: 0 stays 0 and 3 becomes 1. The subscribers get the
  // count itself.
  EXPECT_EQ(control->Log(), (Entries{"SetAlertsPending 0", "SetAlertsPending 1"}));
  EXPECT_EQ(Heard(), (Entries{"A AlertTrigger 0 (null) 4", "A AlertTrigger 3 (null) 4"}));
}

// The listener's batches: the sink takes each alert as it comes, the subscribers hear of the
// batch's alerts only once the batch has ended (its journal write returned), in order.
TEST_F(PipelineTest, ABatchsEventsGoOutOnlyWhenTheBatchEnds) {
  SetSetting(kValueStatusNotify, "1");
  SetSetting(kValueWhenQRXMon, "1");
  QRXSentrelMgr& m = Initialised();
  RecordingSubscriber& a = NewSubscriber("A");
  Subscribe(a);
  m.BeginBatch();
  EXPECT_EQ(m.ProcessDatagram(kDatagram, sizeof kDatagram), S_OK);
  EXPECT_EQ(m.ProcessDatagram(kDatagram, sizeof kDatagram), S_OK);
  EXPECT_EQ(control->alerts, 2);
  // Heard waits for delivery first, so an empty result means the events were held back and are not
  // merely late.
  EXPECT_TRUE(Heard().empty());
  m.EndBatch();
  EXPECT_EQ(Heard(), (Entries{"A AlertTrigger 1 10.1.2.3 1", "A ServerHealth 10.1.2.3 3", "A AlertTrigger 1 10.1.2.3 1",
                              "A ServerHealth 10.1.2.3 3"}));
  // Two alerts but a single SetAlertsPending, sent after both: the sink is told once for the
  // batch, while the subscribers hear of each alert.
  EXPECT_EQ(control->Log(), (Entries{"ReceiveAlert", "ReceiveAlert", "SetAlertsPending 1"}));
}

// The event queue's bound is a setting, read with the others; missing or not above 0 keeps
// the default.
TEST_F(PipelineTest, EventQueueLimitIsReadWithTheSettings) {
  QRXSentrelMgr& m = Manager();
  ASSERT_EQ(m.Init(), S_OK);
  EXPECT_EQ(m.notifier().queueLimit(), EventNotifier::kDefaultQueueLimit);
  SetSetting(kValueEventQueueLimit, "1000");
  ASSERT_EQ(m.ReloadSettings(), S_OK);
  EXPECT_EQ(m.notifier().queueLimit(), 1000u);
  SetSetting(kValueEventQueueLimit, "-5");
  ASSERT_EQ(m.ReloadSettings(), S_OK);
  // The bad value brings back the default; the 1000 read before it does not stay in force.
  EXPECT_EQ(m.notifier().queueLimit(), EventNotifier::kDefaultQueueLimit);
}

TEST(AlertRecordBuilding, CopiesEveryFieldAndMovesThemIntoTheArray) {
  TrapRecord record;
  std::memset(&record, 0, sizeof record);
  record.community = SysAllocString(u"c");
  record.firstBindingName = SysAllocString(u"b");
  DecodedEvent event{};
  event.fields[17] = SysAllocString(u"last");
  // The address is remembered so that the test can tell a moved string from a copy with equal
  // text.
  const BSTR last = event.fields[17];
  AlertRecord alert;
  ASSERT_TRUE(BuildAlertRecord(&event, record, &alert));
  // The record's strings are copied; the decoded ones move into the alert.
  EXPECT_EQ(alert.fields[22], last);
  EXPECT_EQ(event.fields[17], nullptr);
  EXPECT_EQ(alert.fields[kAlertVersion], nullptr);
  // A different address with the same text shows a copy, so the record and the alert can be freed
  // independently.
  EXPECT_NE(alert.fields[kAlertCommunity], record.community);
  EXPECT_EQ(std::u16string(alert.fields[kAlertCommunity]), u"c");
  EXPECT_EQ(std::u16string(alert.fields[kAlertFirstBindingName]), u"b");
  EXPECT_EQ(std::u16string(alert.fields[22]), u"last");
  sentrel::platform::Variant v;
  ASSERT_EQ(MoveAlertIntoVariant(&alert, v.get()), S_OK);
  EXPECT_EQ(v.vt(), VT_ARRAY | VT_BSTR);
  // The array now owns the strings and the variant frees them, so the alert must hold none of them
  // or they would be freed twice.
  for (BSTR s : alert.fields) EXPECT_EQ(s, nullptr);
  FreeTrapRecordStrings(record);
}

}  // namespace
