// The trap-service listener over the real relay socket: the list file's rules as
// StartListening applies them, the filling of records, SentrelHome missing, and stopping.
#include "platform/oid_text.h"
#include "platform/workdir.h"
#include "settings/install_failure.h"
#include "trap_service_fixture.h"
#include "traps/raw_trap_listener.h"
#include "traps/trap_listener_holder.h"
#include "traps/trap_service_listener.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <future>
#include <memory>
#include <ostream>

namespace {

using sentrel::platform::RelayedBinding;
using sentrel::platform::RelayedTrap;
using sentrel::testing::PetTrap;
using sentrel::testing::RecordedTrap;
using sentrel::testing::RecordingPipeline;
using sentrel::testing::TrapServiceEnvironment;

// Drives the trap listener from end to end: traps go out as datagrams, and the tests compare the
// records that reach a RecordingPipeline. Two tables, one for the enterprise list file and one for
// the filling of records, are run by a shared body each; the other tests cover starting, stopping,
// opening and closing the service, and the holder's choice of listener. That a trap was refused is
// shown by sending it ahead of traps that must be accepted. In each test that receives traps the
// pipeline is declared before the listener or holder, so it outlives the object whose thread calls
// it.
std::vector<UINT> Parse(const std::string& text) {
  auto arcs = OidFromText(text);
  EXPECT_TRUE(arcs.has_value()) << text;
  return arcs.value_or(std::vector<UINT>{});
}

// Opens the service and builds a listener that is not started yet; the caller owns it and keeps
// `pipeline` alive. The check is an EXPECT because ASSERT cannot be used in a function that
// returns a value.
std::unique_ptr<TrapServiceListener> OpenListener(RecordingPipeline& pipeline) {
  HANDLE event = nullptr;
  EXPECT_TRUE(SnmpMgrTrapListen(&event));
  return std::make_unique<TrapServiceListener>(&pipeline, event);
}

// ".iso.org.dod.internet.private.enterprises" and ".1" arcs up to exactly 99 characters.
std::string Text99() {
  // The prefix has 41 characters and each ".1" adds two, so 29 additions give 41 + 58 = 99 and the
  // loop ends exactly on the limit.
  std::string text = ".iso.org.dod.internet.private.enterprises";
  while (text.size() < 99) text += ".1";
  return text;
}

std::string Enterprise(int n) { return ".iso.org.dod.internet.private.enterprises." + std::to_string(n); }

// Line i, counted from 0, lists enterprise 1000 + i. With 150 lines the hundredth is 1099 and the
// last is 1149, the values on which the row about the first hundred lines is built.
std::string ManyLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += Enterprise(1000 + i) + "\n";
  return text;
}

struct ListRow {
  const char* name;
  std::optional<std::string> file;  // nullopt: no list file
  // Put in front of the home path as "C:" or "c:", so the rows cover both letter cases and a drive
  // other than C.
  char driveLetter;
  std::vector<std::string> rejected;
  // Kept in sending order, because the received enterprises are compared as a sequence.
  std::vector<std::string> accepted;  // never empty: the last one shows all before it were handled
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in messages instead
// of a dump of its bytes.
void PrintTo(const ListRow& row, std::ostream* out) { *out << row.name; }

class ListFileTest : public testing::TestWithParam<ListRow> {};

TEST_P(ListFileTest, AcceptsExactlyTheListedEnterprises) {
  const ListRow& row = GetParam();
  TrapServiceEnvironment environment;
  environment.EnableTrapService();
  environment.SetHomeWithDrive(row.driveLetter);
  if (row.file) environment.WriteListFile(*row.file);
  RecordingPipeline pipeline;
  auto listener = OpenListener(pipeline);
  ASSERT_TRUE(listener->StartListening());

  // The rejected traps go first. If one were let through, it would stand ahead of the accepted
  // ones in the result and the comparison would fail, so no waiting for "nothing arrived" is
  // needed.
  for (const std::string& text : row.rejected) environment.Send(PetTrap(Parse(text)));
  for (const std::string& text : row.accepted) environment.Send(PetTrap(Parse(text)));

  std::vector<RecordedTrap> traps = pipeline.WaitFor(row.accepted.size());
  std::vector<std::string> enterprises;
  // A null enterprise gets a visible marker, so it cannot be mistaken for an empty text.
  for (const RecordedTrap& trap : traps) enterprises.push_back(trap.enterprise.value_or("<null>"));
  std::vector<std::string> expected;
  // The row's text is parsed and rendered again, because records carry the rendered form: a row
  // may say ".1.3.6.1.4.1.3183.1.1" while the record spells the leading arcs as names.
  for (const std::string& text : row.accepted) expected.push_back(OidToText(Parse(text)));
  EXPECT_EQ(enterprises, expected);
}

// An empty first line, an empty file or no file brings in the default enterprise, while a first
// line with text replaces it. Lines are compared whole, so "...enterprises.9 " with a trailing
// space does not match 9, though letter case is ignored. A line of 101 characters, Text99() +
// ".5", is split after 99: Text99() becomes one entry and the remaining ".5" the next, so both are
// accepted and the full text is not. Byte 0x1A ends the list, so enterprise 10 behind it is
// refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, ListFileTest,
    testing::Values(
        ListRow{"NoFileAcceptsOnlyTheDefault", std::nullopt, 'C', {Enterprise(9), ".1.3.6.1.4.1.3183.1"},
                {".1.3.6.1.4.1.3183.1.1"}},
        ListRow{"EmptyFileAcceptsTheDefault", "", 'C', {Enterprise(9)}, {".1.3.6.1.4.1.3183.1.1"}},
        ListRow{"EmptyFirstLineAddsTheDefault", "\n" + Enterprise(9) + "\n", 'C', {Enterprise(10)},
                {".1.3.6.1.4.1.3183.1.1", Enterprise(9)}},
        ListRow{"ListedFirstEntryReplacesTheDefault", Enterprise(9), 'C', {".1.3.6.1.4.1.3183.1.1"},
                {Enterprise(9)}},
        ListRow{"TrailingSpaceDoesNotMatch", Enterprise(9) + " \n" + Enterprise(10), 'C', {Enterprise(9)},
                {Enterprise(10)}},
        ListRow{"LetterCaseDoesNotMatter", ".ISO.ORG.DOD.INTERNET.PRIVATE.ENTERPRISES.9\n", 'C', {Enterprise(10)},
                {Enterprise(9)}},
        ListRow{"OnlyTheFirstHundredLinesCount", ManyLines(150), 'C', {Enterprise(1100), Enterprise(1149)},
                {Enterprise(1000), Enterprise(1099)}},
        ListRow{"LineCutAfter99Characters", Text99() + ".5\n", 'C', {Text99() + ".5"}, {Text99(), ".5"}},
        ListRow{"CrLfLineEnds", Enterprise(9) + "\r\n" + Enterprise(10) + "\r\n", 'C', {Enterprise(11)},
                {Enterprise(9), Enterprise(10)}},
        ListRow{"CtrlZEndsTheList", Enterprise(9) + "\n\x1a" + Enterprise(10) + "\n", 'C', {Enterprise(10)},
                {Enterprise(9)}},
        ListRow{"LowerCaseDriveLetter", Enterprise(9), 'c', {".1.3.6.1.4.1.3183.1.1"}, {Enterprise(9)}},
        ListRow{"UpperCaseDriveLetter", Enterprise(9), 'D', {".1.3.6.1.4.1.3183.1.1"}, {Enterprise(9)}}),
    [](const testing::TestParamInfo<ListRow>& info) { return std::string(info.param.name); });

TEST(StartListening, HomeMissingOrEmptyThrowsAndChangesNothing) {
  // Two cases: the registry value is absent, and the value is present but empty.
  for (std::optional<std::string> home : {std::optional<std::string>{}, std::optional<std::string>{""}}) {
    TrapServiceEnvironment environment;
    environment.EnableTrapService();
    if (home) environment.SetHome(*home);
    // A usable list file is in place, so the failure can only come from the home setting, and an
    // empty list afterwards shows that the file was not loaded.
    environment.WriteListFile(Enterprise(9));
    RecordingPipeline pipeline;
    auto listener = OpenListener(pipeline);
    std::filesystem::path before = std::filesystem::current_path();
    int driveBefore = sentrel::platform::CurrentDrive();
    // A try block instead of EXPECT_THROW, because the exception's code is checked too. Another
    // exception type would leave the test body and fail the test.
    try {
      listener->StartListening();
      ADD_FAILURE() << "StartListening returned";
    } catch (const InstallFailure& failure) {
      EXPECT_EQ(failure.code, 256);
    }
    // The current directory and drive belong to the whole process, so a start that fails must
    // leave them as they were for the tests that follow.
    EXPECT_EQ(std::filesystem::current_path(), before);
    EXPECT_EQ(sentrel::platform::CurrentDrive(), driveBefore);
    // Zero means that no trap thread is running; the same value is expected after StopListening.
    EXPECT_EQ(listener->threadId(), 0u);
    EXPECT_EQ(listener->enterpriseOids().entry(0), nullptr);
  }
}

TEST(StartListening, RestoresDriveAndDirectory) {
  TrapServiceEnvironment environment;
  environment.EnableTrapService();
  // No list file is written here: its absence does not make StartListening fail.
  environment.SetHomeWithDrive('e');
  RecordingPipeline pipeline;
  auto listener = OpenListener(pipeline);
  std::filesystem::path before = std::filesystem::current_path();
  int driveBefore = sentrel::platform::CurrentDrive();
  ASSERT_TRUE(listener->StartListening());
  // Shows that the start really took place, so the unchanged directory and drive below are the
  // result of a full run.
  EXPECT_NE(listener->threadId(), 0u);
  EXPECT_EQ(std::filesystem::current_path(), before);
  EXPECT_EQ(sentrel::platform::CurrentDrive(), driveBefore);
}

// One row per rule of the record's filling; every trap carries the default enterprise.
struct RecordRow {
  const char* name;
  // Edits a fresh PetTrap before it is sent, so a row states only what differs from the usual
  // trap.
  std::function<void(RelayedTrap&)> change;
  // Gets the record that arrived at this row's position.
  std::function<void(const RecordedTrap&)> check;
};

// Rows are matched to records by position, so each row's trap must produce exactly one record; a
// refused one would shift the rows after it. For the same reason a row may clear the enterprise
// but not change it to an unlisted one.
std::vector<RecordRow> RecordRows() {
  return {
      {"PetTrap",
       [](RelayedTrap&) {},
       [](const RecordedTrap& r) {
         EXPECT_EQ(r.version, "1.0");
         EXPECT_EQ(r.community, "public");
         EXPECT_EQ(r.enterprise, kDefaultEnterpriseOid);
         EXPECT_EQ(r.sourceAddress, "192.0.2.17");
         EXPECT_EQ(r.firstBindingName, ".iso.org.dod.internet.private.enterprises.3183.1.1.1");
         EXPECT_EQ(r.genericTrap, 6);
         // The number is stored with its most significant byte first: 0x00107F03 becomes 00 10 7F
         // 03.
         EXPECT_EQ(r.specificTrap, (std::array<BYTE, 4>{0x00, 0x10, 0x7F, 0x03}));
         EXPECT_EQ(r.timeStamp, (std::array<BYTE, 4>{0x01, 0x02, 0x03, 0x04}));
         std::vector<BYTE> pet = sentrel::testing::PetBytes(kPetDataSize);
         EXPECT_TRUE(std::equal(pet.begin(), pet.end(), r.petData.begin()));
       }},
      {"GenericTrapKeepsItsLowByte", [](RelayedTrap& t) { t.genericTrap = 0x106; },
       [](const RecordedTrap& r) { EXPECT_EQ(r.genericTrap, 6); }},
      {"HighBitsMostSignificantFirst",
       [](RelayedTrap& t) {
         // The top bit is set, so this is a negative number as a signed 32-bit value. Its bytes
         // must still come out as A1 B2 C3 D4, untouched by the sign.
         t.specificTrap = static_cast<AsnInteger32>(0xA1B2C3D4u);
         t.timeStamp = 0xFFEEDDCCu;
       },
       [](const RecordedTrap& r) {
         EXPECT_EQ(r.specificTrap, (std::array<BYTE, 4>{0xA1, 0xB2, 0xC3, 0xD4}));
         EXPECT_EQ(r.timeStamp, (std::array<BYTE, 4>{0xFF, 0xEE, 0xDD, 0xCC}));
       }},
      {"SourceAddressBytesAreUnsigned", [](RelayedTrap& t) { t.sourceAddress = {255, 0, 128, 1}; },
       [](const RecordedTrap& r) { EXPECT_EQ(r.sourceAddress, "255.0.128.1"); }},
      {"NoSourceAddressLeavesItEmpty", [](RelayedTrap& t) { t.sourceAddress.clear(); },
       [](const RecordedTrap& r) { EXPECT_EQ(r.sourceAddress, std::nullopt); }},
      {"LongCommunityIsCutAt127", [](RelayedTrap& t) { t.community.assign(300, 'c'); },
       [](const RecordedTrap& r) { EXPECT_EQ(r.community, std::string(127, 'c')); }},
      {"CommunityStopsAtZeroByte", [](RelayedTrap& t) { t.community = {'a', 'b', 0, 'c'}; },
       [](const RecordedTrap& r) { EXPECT_EQ(r.community, "ab"); }},
      {"EmptyCommunityIsEmptyText", [](RelayedTrap& t) { t.community.clear(); },
       [](const RecordedTrap& r) { EXPECT_EQ(r.community, ""); }},
      {"ShortPetValueIsZeroFilled", [](RelayedTrap& t) { t.bindings[0].octets = {1, 2, 3}; },
       [](const RecordedTrap& r) {
         // The array's remaining elements are zero-initialised, so this expects 1, 2, 3 and then
         // zeros up to the end.
         std::array<BYTE, kPetDataSize> expected{1, 2, 3};
         EXPECT_EQ(r.petData, expected);
       }},
      {"LongPetValueGivesFirst46Bytes", [](RelayedTrap& t) { t.bindings[0].octets = sentrel::testing::PetBytes(80); },
       [](const RecordedTrap& r) {
         std::vector<BYTE> pet = sentrel::testing::PetBytes(kPetDataSize);
         EXPECT_TRUE(std::equal(pet.begin(), pet.end(), r.petData.begin()));
       }},
      {"NonOctetValueGivesZeroPet",
       [](RelayedTrap& t) {
         // An integer has no octets to copy: the binding's name is still recorded, but the PET
         // data stays all zero.
         t.bindings[0].type = ASN_INTEGER;
         t.bindings[0].number = -1;
         t.bindings[0].octets.clear();
       },
       [](const RecordedTrap& r) {
         EXPECT_EQ(r.firstBindingName, ".iso.org.dod.internet.private.enterprises.3183.1.1.1");
         EXPECT_EQ(r.petData, (std::array<BYTE, kPetDataSize>{}));
       }},
      {"NoBindingsLeavesNameAndPetEmpty", [](RelayedTrap& t) { t.bindings.clear(); },
       [](const RecordedTrap& r) {
         // nullopt stands for a null string in the record, not an empty one.
         EXPECT_EQ(r.firstBindingName, std::nullopt);
         EXPECT_EQ(r.petData, (std::array<BYTE, kPetDataSize>{}));
       }},
      {"UnrenderableBindingNameLeavesNameAndPetEmpty", [](RelayedTrap& t) { t.bindings[0].name.clear(); },
       [](const RecordedTrap& r) {
         // Only the name was cleared and the octets are still there, so the zeros below show that
         // the value is passed over together with a name that cannot be rendered.
         EXPECT_EQ(r.firstBindingName, std::nullopt);
         EXPECT_EQ(r.petData, (std::array<BYTE, kPetDataSize>{}));
       }},
      {"OnlyTheFirstBindingCounts",
       [](RelayedTrap& t) {
         // The second binding has another name (one more arc, 2) and other bytes, so data taken
         // from it would be seen: byte 0 would be 9 instead of 0xF0.
         RelayedBinding second = t.bindings[0];
         second.name.push_back(2);
         second.octets = {9, 9, 9};
         t.bindings.push_back(second);
       },
       [](const RecordedTrap& r) {
         EXPECT_EQ(r.firstBindingName, ".iso.org.dod.internet.private.enterprises.3183.1.1.1");
         EXPECT_EQ(r.petData[0], 0xF0);
       }},
      {"UnrenderableEnterpriseIsAcceptedUnfiltered", [](RelayedTrap& t) { t.enterprise.clear(); },
       [](const RecordedTrap& r) {
         // With no arcs there is no text to compare with the list, so the trap passes the filter
         // and arrives with a null enterprise.
         EXPECT_EQ(r.enterprise, std::nullopt);
         EXPECT_EQ(r.version, "1.0");
       }},
  };
}

TEST(TrapRecordFilling, EachRule) {
  TrapServiceEnvironment environment;
  environment.EnableTrapService();
  // Without a list file only the default enterprise is accepted, which is the one PetTrap carries.
  environment.SetHomeWithDrive('C');
  RecordingPipeline pipeline;
  auto listener = OpenListener(pipeline);
  ASSERT_TRUE(listener->StartListening());

  std::vector<RecordRow> rows = RecordRows();
  for (const RecordRow& row : rows) {
    RelayedTrap trap = PetTrap();
    row.change(trap);
    environment.Send(trap);
  }
  std::vector<RecordedTrap> traps = pipeline.WaitFor(rows.size());
  // An ASSERT, because the loop below indexes traps by row and would run past the end if one were
  // missing.
  ASSERT_EQ(traps.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Adds the row's name to each failure message from its check.
    SCOPED_TRACE(rows[i].name);
    rows[i].check(traps[i]);
  }
}

TEST(TrapThread, BurstArrivesWholeAndInOrder) {
  TrapServiceEnvironment environment;
  environment.EnableTrapService();
  environment.SetHomeWithDrive('C');
  RecordingPipeline pipeline;
  auto listener = OpenListener(pipeline);
  ASSERT_TRUE(listener->StartListening());

  constexpr int kTraps = 500;
  for (int i = 0; i < kTraps; ++i) {
    RelayedTrap trap = PetTrap();
    // The time stamp serves as a sequence number.
    trap.timeStamp = static_cast<AsnTimeticks>(i);
    environment.Send(trap);
  }
  std::vector<RecordedTrap> traps = pipeline.WaitFor(kTraps);
  ASSERT_EQ(traps.size(), static_cast<std::size_t>(kTraps));
  // Only the lowest byte is compared, so the expected value wraps at 256: trap 300 gives 44.
  // Together with the count above, this exposes a lost trap as well as two neighbours that changed
  // places.
  for (int i = 0; i < kTraps; ++i) EXPECT_EQ(traps[static_cast<std::size_t>(i)].timeStamp[3], static_cast<BYTE>(i));
}

TEST(TrapThread, StopWaitsForTheTrapInsideThePipeline) {
  TrapServiceEnvironment environment;
  environment.EnableTrapService();
  environment.SetHomeWithDrive('C');
  RecordingPipeline pipeline;
  // The promises are declared before the listener, so they outlive the thread that uses them
  // through the hook.
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  // Runs on the trap thread. `first` lives inside the lambda, so only the first trap blocks; a
  // second set_value on the same promise would throw.
  pipeline.SetHook([&, first = true]() mutable {
    if (!first) return;
    first = false;
    entered.set_value();
    // The wait is bounded, so the trap thread gets free even if the test never reaches release.
    released.wait_for(std::chrono::seconds(10));
  });
  auto listener = OpenListener(pipeline);
  ASSERT_TRUE(listener->StartListening());
  environment.Send(PetTrap());
  // Stopping may begin only once the trap is inside ProcessTrap; otherwise the stop could come
  // first and nothing would be tested.
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);

  // StopListening is expected to block, so it runs on another thread while this one watches it.
  auto stopped = std::async(std::launch::async, [&] { listener->StopListening(); });
  // A timeout is the wanted result here: the stop is still waiting for the trap that the hook
  // holds.
  EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  release.set_value();
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The timeout is zero because the record must already have been kept when StopListening
  // returned.
  EXPECT_EQ(pipeline.WaitFor(1, std::chrono::milliseconds(0)).size(), 1u);
  EXPECT_EQ(listener->threadId(), 0u);
}

TEST(TrapServiceSetting, DisabledOrMissingFailsTheProbe) {
  // An absent value, 0 and 2 all count as disabled, so being non-zero is not enough;
  // EnableTrapService writes 1.
  for (std::optional<DWORD> enabled : {std::optional<DWORD>{}, std::optional<DWORD>{0}, std::optional<DWORD>{2}}) {
    TrapServiceEnvironment environment;
    if (enabled) {
      sentrel::testing::SetRegistryDword(sentrel::platform::kTrapServiceParametersKey,
                                         sentrel::platform::kTrapServiceEnabledValue, *enabled);
    }
    HANDLE event = nullptr;
    EXPECT_FALSE(SnmpMgrTrapListen(&event));
    EXPECT_FALSE(std::filesystem::exists(environment.socketPath()));
  }
}

TEST(TrapServiceSetting, StaleSocketIsReplacedOtherFilesAreNot) {
  TrapServiceEnvironment environment;
  environment.EnableTrapService();
  // An ordinary file at the socket's path makes the opening fail and must survive it.
  std::ofstream(environment.socketPath()) << "not a socket";
  HANDLE event = nullptr;
  EXPECT_FALSE(SnmpMgrTrapListen(&event));
  EXPECT_TRUE(std::filesystem::is_regular_file(environment.socketPath()));

  std::filesystem::remove(environment.socketPath());
  // bind creates the socket's file and close leaves it behind, as a process that ended without
  // cleaning up would. This kind of leftover must be replaced.
  int stale = ::socket(AF_UNIX, SOCK_DGRAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, environment.socketPath().c_str());
  ASSERT_EQ(::bind(stale, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ::close(stale);
  ASSERT_TRUE(SnmpMgrTrapListen(&event));
  HANDLE again = nullptr;
  // A second call while the service is open succeeds and gives the same event handle instead of
  // binding again.
  EXPECT_TRUE(SnmpMgrTrapListen(&again));
  EXPECT_EQ(again, event);
  // Shows that the new socket receives: the datagram must signal the event within ten seconds.
  environment.Send(PetTrap());
  EXPECT_EQ(WaitForSingleObject(event, 10000), WAIT_OBJECT_0);
}

TEST(TrapServiceSetting, CloseRemovesTheSocket) {
  TrapServiceEnvironment environment;
  environment.EnableTrapService();
  HANDLE event = nullptr;
  ASSERT_TRUE(SnmpMgrTrapListen(&event));
  // Makes sure the socket was there, so that its absence after closing means something.
  EXPECT_TRUE(std::filesystem::exists(environment.socketPath()));
  sentrel::platform::CloseTrapService();
  EXPECT_FALSE(std::filesystem::exists(environment.socketPath()));
  EXPECT_FALSE(sentrel::platform::SendRelayDatagram(environment.socketPath().c_str(), std::vector<BYTE>{1}, 0));
}

TEST(TrapListenerHolder, MakesTheListenerTheProbeAllows) {
  RecordingPipeline pipeline;
  {
    TrapServiceEnvironment environment;
    // The service was not enabled, so the probe fails and the holder falls back to a
    // RawTrapListener.
    TrapListenerHolder holder;
    TrapListener* listener = holder.CreateListener(&pipeline);
    EXPECT_NE(dynamic_cast<RawTrapListener*>(listener), nullptr);
    EXPECT_EQ(listener->owner(), &pipeline);
  }
  {
    TrapServiceEnvironment environment;
    environment.EnableTrapService();
    environment.SetHomeWithDrive('C');
    TrapListenerHolder holder;
    // The cast gives null for any other listener type, which the ASSERT below catches before the
    // pointer is used.
    auto* listener = dynamic_cast<TrapServiceListener*>(holder.CreateListener(&pipeline));
    ASSERT_NE(listener, nullptr);
    EXPECT_NE(listener->trapEvent(), nullptr);
    EXPECT_TRUE(holder.StartListener());
    environment.Send(PetTrap());
    EXPECT_EQ(pipeline.WaitFor(1).size(), 1u);
    // Ends the trap thread before the holder and the environment go out of scope.
    listener->StopListening();
  }
}

TEST(TrapListenerHolder, StartListenerPassesHomeNotFoundThrough) {
  TrapServiceEnvironment environment;
  environment.EnableTrapService();
  RecordingPipeline pipeline;
  TrapListenerHolder holder;
  // Creating the listener succeeds without a home; the missing setting matters only when it is
  // started.
  ASSERT_NE(holder.CreateListener(&pipeline), nullptr);
  EXPECT_THROW(
      {
        try {
          holder.StartListener();
        } catch (const InstallFailure& failure) {
          EXPECT_EQ(failure.code, kHomeNotFound);
          // Thrown on after its code was checked, because EXPECT_THROW sees only the type and
          // needs the exception to leave the block.
          throw;
        }
      },
      InstallFailure);
}

}  // namespace
