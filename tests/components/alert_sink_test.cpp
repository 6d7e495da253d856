// AlertSink through its interface: what it accepts, the journal it writes (valid, named,
// never torn, also from many threads), its memory of recent alerts, and its other state.
#include "sink_support.h"

#include "components/codec/pet_decoder.h"
#include "components/com/alert_json.h"
#include "components/com/alert_ring.h"
#include "components/com/alert_sink.h"
#include "components/com/component_errors.h"
#include "components/com/journal_reader.h"
#include "platform/codepage.h"

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <ostream>
#include <set>
#include <thread>

namespace sentrel::testing {
namespace {

// Drives a sink through its COM interfaces and checks both places an alert can end up: the
// journal, read back with the journal reader, and the sink's memory of recent alerts. Where the
// journal matters, a test chooses its path before it creates the sink, and teardown clears that
// setting so that it does not reach the next test. The parameterized suites derive from this
// fixture to share its directory, path and teardown. Tests of journal failures also capture
// stderr, where the sink reports them.
class AlertSinkTest : public ::testing::Test {
 protected:
  void TearDown() override { ClearJournalPath(); }

  // Checks the number of warnings along with the parse, so a damaged line that a test did not plan
  // for fails it. A test that leaves a torn line on purpose passes the number it expects, such as
  // 1.
  std::vector<components::JournalEntry> JournalEntries(const std::string& text, size_t expectedWarnings = 0) {
    auto contents = components::ReadJournalText(text);
    EXPECT_EQ(contents.warnings.size(), expectedWarnings);
    return contents.entries;
  }

  // Must stay above journal_, whose initializer calls dir_.File: members are initialized in the
  // order of their declaration.
  TempDirectory dir_;
  std::string journal_ = dir_.File("alerts.jsonl");
};

TEST_F(AlertSinkTest, JournalsEachAlertAsOneObjectWithItsTwentyThreeNamedFields) {
  SetJournalPath(journal_);
  auto sink = CreateSink();
  AlertStrings alert = SampleAlert();
  ASSERT_EQ(sink->ReceiveAlert(*MakeAlert(alert).get()), S_OK);
  ASSERT_EQ(sink->ReceiveAlert(*MakeAlert(SampleAlert(u"second")).get()), S_OK);

  std::string text = ReadTextFile(journal_);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  auto entries = JournalEntries(text);
  ASSERT_EQ(entries.size(), 2u);
  const auto& members = entries[0].record.members;
  // receivedAt comes before the alert's own fields, so field i is found at member 1 + i.
  ASSERT_EQ(members.size(), 1u + kAlertRecordFields);
  EXPECT_EQ(members[0].first, "receivedAt");
  // The time differs from run to run, so only its shape is checked: 24 characters, down to the
  // milliseconds, with a closing Z.
  EXPECT_EQ(members[0].second.size(), std::string("2024-01-01T00:00:00.000Z").size()) << members[0].second;
  EXPECT_EQ(members[0].second.back(), 'Z');
  const char* const recordNames[] = {"version", "community", "enterprise", "firstBindingName", "sourceAddress"};
  for (int i = 0; i < kAlertRecordFields; ++i) {
    // Names before kAlertFirstDecoded are spelled out above; from there on they come from the
    // decoder's table, whose index starts again at 0.
    std::string_view expectedName = i < kAlertFirstDecoded ? recordNames[i] : PetFieldNames()[i - kAlertFirstDecoded];
    EXPECT_EQ(members[1 + i].first, expectedName);
    EXPECT_EQ(members[1 + i].second, platform::WideToUtf8(alert[i])) << expectedName;
  }
  EXPECT_EQ(*entries[1].record.Find("community"), "second");
}

struct EscapeRow {
  const char* name;
  std::u16string text;
  std::string json;  // as it must appear between the quotes
  std::string decoded;
};

void PrintTo(const EscapeRow& row, std::ostream* out) { *out << row.name; }

class JournalEscaping : public AlertSinkTest, public ::testing::WithParamInterface<EscapeRow> {};

TEST_P(JournalEscaping, WritesValidJsonInUtf8) {
  SetJournalPath(journal_);
  auto sink = CreateSink();
  AlertStrings alert = SampleAlert(GetParam().text);
  ASSERT_EQ(sink->ReceiveAlert(*MakeAlert(alert).get()), S_OK);
  std::string text = ReadTextFile(journal_);
  // The search includes the member name and both quotes, so a longer value that merely contains
  // the expected text does not match.
  EXPECT_NE(text.find("\"community\":\"" + GetParam().json + "\""), std::string::npos) << text;
  auto entries = JournalEntries(text);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(*entries[0].record.Find("community"), GetParam().decoded);
}

// Texts with a NUL inside are given an explicit length, 3 for EmbeddedNul, since a plain literal
// would end at the NUL. A lone surrogate cannot be encoded and comes back as U+FFFD, so here the
// decoded text differs from the input. The slash and 0x7F are written without an escape.
INSTANTIATE_TEST_SUITE_P(
    Strings, JournalEscaping,
    ::testing::Values(EscapeRow{"Plain", u"public", "public", "public"},
                      EscapeRow{"QuoteAndBackslash", u"a\"b\\c", "a\\\"b\\\\c", "a\"b\\c"},
                      EscapeRow{"NewlinesAndTab", u"a\nb\r\tc", "a\\nb\\r\\tc", "a\nb\r\tc"},
                      EscapeRow{"OtherControls", std::u16string(u"\x01\x1f\b\f", 4), "\\u0001\\u001f\\b\\f",
                                "\x01\x1f\b\f"},
                      EscapeRow{"EmbeddedNul", std::u16string(u"a\0b", 3), "a\\u0000b", std::string("a\0b", 3)},
                      EscapeRow{"Latin1AndEuro", u"\u00e9\u20ac", "\xc3\xa9\xe2\x82\xac", "\xc3\xa9\xe2\x82\xac"},
                      EscapeRow{"SurrogatePair", u"\U0001F600", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
                      EscapeRow{"LoneSurrogate", std::u16string(1, char16_t(0xD800)) + u"x", "\xef\xbf\xbdx",
                                "\xef\xbf\xbdx"},
                      EscapeRow{"SlashAndDelete", u"a/b\x7f", "a/b\x7f", "a/b\x7f"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlertSinkTest, NullElementsAreEmptyStrings) {
  SetJournalPath(journal_);
  auto sink = CreateSink();
  // The list picks the elements to leave null: one field from before kAlertFirstDecoded and the
  // first one from there on, so both groups are covered.
  ASSERT_EQ(sink->ReceiveAlert(*MakeAlert(SampleAlert(), {kAlertCommunity, kAlertFirstDecoded}).get()), S_OK);
  auto entries = JournalEntries(ReadTextFile(journal_));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(*entries[0].record.Find("community"), "");
  EXPECT_EQ(*entries[0].record.Find(PetFieldNames()[0]), "");
  platform::Variant stored;
  ASSERT_EQ(sink->GetAlert(0, stored.put()), S_OK);
  platform::SafeArrayData<BSTR> elements(stored->parray);
  // SysStringLen gives 0 for a null BSTR as well as for an empty one, so either form is accepted
  // in the stored copy.
  EXPECT_EQ(SysStringLen(elements[kAlertCommunity]), 0u);
}

// make is a plain function pointer, so the lambdas in the table cannot capture anything. Each test
// builds its own variant when it runs, and the static table owns no arrays.
struct BadAlertRow {
  const char* name;
  platform::Variant (*make)();
};

void PrintTo(const BadAlertRow& row, std::ostream* out) { *out << row.name; }

// SafeArrayCreateVector leaves the elements zero, which for VT_BSTR means null strings. Those are
// accepted in an alert, so a row built here is refused for its element type or its count alone.
platform::Variant VectorOf(VARTYPE type, ULONG count) {
  platform::Variant v;
  v->vt = static_cast<VARTYPE>(VT_ARRAY | type);
  v->parray = SafeArrayCreateVector(type, 0, count);
  return v;
}

const BadAlertRow kBadAlerts[] = {
    {"Empty", [] { return platform::Variant(); }},
    {"OneString", [] { return platform::Variant(platform::Bstr(u"alert")); }},
    {"ArrayOfIntegers", [] { return VectorOf(VT_I4, kAlertRecordFields); }},
    {"TwentyTwoStrings", [] { return VectorOf(VT_BSTR, kAlertRecordFields - 1); }},
    {"TwentyFourStrings", [] { return VectorOf(VT_BSTR, kAlertRecordFields + 1); }},
    {"NullArray",
     [] {
       platform::Variant v;
       v->vt = VT_ARRAY | VT_BSTR;
       v->parray = nullptr;
       return v;
     }},
    {"TwoDimensions",
     [] {
       platform::Variant v;
       // The second dimension has one element, so the total is still that of a valid alert and
       // only the number of dimensions is wrong.
       SAFEARRAYBOUND bounds[2] = {{kAlertRecordFields, 0}, {1, 0}};
       v->vt = VT_ARRAY | VT_BSTR;
       v->parray = SafeArrayCreate(VT_BSTR, 2, bounds);
       return v;
     }},
};

class BadAlert : public AlertSinkTest, public ::testing::WithParamInterface<BadAlertRow> {};

TEST_P(BadAlert, IsRefusedAndNeitherKeptNorJournaled) {
  SetJournalPath(journal_);
  auto sink = CreateSink();
  platform::Variant alert = GetParam().make();
  EXPECT_EQ(sink->ReceiveAlert(*alert.get()), E_INVALIDARG);
  // Starts at -1 so that a call that stored nothing would not pass for a count of 0.
  LONG count = -1;
  ASSERT_EQ(sink->GetAlertCount(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(ReadTextFile(journal_), "");
}

INSTANTIATE_TEST_SUITE_P(Variants, BadAlert, ::testing::ValuesIn(kBadAlerts),
                         [](const auto& info) { return std::string(info.param.name); });

// Eight threads send 1500 alerts each, 12000 in all. Every alert has its own id, "thread:number",
// in community, and a field of 3000 letters that belong to its thread, so a line mixed from two
// writers shows up as a warning or as a wrong letter.
TEST_F(AlertSinkTest, ManyThreadsAtOnceLoseNoAlertAndTearNoLine) {
  SetJournalPath(journal_);
  auto sink = CreateSink();
  constexpr int kThreads = 8;
  constexpr int kAlertsEach = 1500;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kAlertsEach; ++i) {
        // A long field makes each line several kilobytes, so torn writes would show.
        AlertStrings alert = SampleAlert(platform::AnsiToWide(std::to_string(t) + ":" + std::to_string(i)));
        alert[kAlertFirstDecoded + 11] = std::u16string(3000, static_cast<char16_t>(u'a' + t));
        // Failures are counted and checked after the join, because a fatal assertion here would
        // only return from the lambda and the test would go on.
        if (sink->ReceiveAlert(*MakeAlert(alert).get()) != S_OK) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);

  auto entries = JournalEntries(ReadTextFile(journal_));
  ASSERT_EQ(entries.size(), size_t{kThreads * kAlertsEach});
  std::set<std::string> seen;
  for (const auto& entry : entries) {
    const std::string& id = *entry.record.Find("community");
    // stoi stops at the colon: "3:17" gives 3, whose letter is 'd'.
    int thread = std::stoi(id);
    EXPECT_EQ(*entry.record.Find(PetFieldNames()[11]), std::string(3000, static_cast<char>('a' + thread)));
    seen.insert(id);
  }
  // The set drops duplicates, so a size of 12000 means that no alert was lost and none was written
  // twice.
  EXPECT_EQ(seen.size(), size_t{kThreads * kAlertsEach});
  LONG count = 0;
  sink->GetAlertCount(&count);
  // The journal has all the alerts, while memory holds no more than the ring's capacity.
  EXPECT_EQ(count, static_cast<LONG>(components::kAlertRingCapacity));
}

struct TornTailRow {
  const char* name;
  std::string before;  // the journal as a killed writer left it
  std::string kept;    // what of it is left once the sink opened it
};

void PrintTo(const TornTailRow& row, std::ostream* out) { *out << row.name; }

// The closing newline is what makes a record complete. kTornRecord breaks off inside a member name
// and has none.
const std::string kCompleteRecord = "{\"receivedAt\":\"2024-01-01T00:00:00.000Z\",\"version\":\"1.0\"}\n";
const std::string kTornRecord = "{\"receivedAt\":\"2024-01-01T00:00:01.000Z\",\"vers";

class JournalTornTail : public AlertSinkTest, public ::testing::WithParamInterface<TornTailRow> {};

TEST_P(JournalTornTail, IsCutBackToTheLastCompleteRecordWhenTheSinkIsAlone) {
  {
    // The braces close the file, which flushes it, before the sink opens the same path.
    std::ofstream file(journal_, std::ios::binary);
    file << GetParam().before;
  }
  SetJournalPath(journal_);
  auto sink = CreateSink();
  // Checked before any alert is sent: the cut is made when the sink is created, not at the first
  // write.
  EXPECT_EQ(ReadTextFile(journal_), GetParam().kept);
  ASSERT_EQ(sink->ReceiveAlert(*MakeAlert(SampleAlert(u"after")).get()), S_OK);
  const std::string text = ReadTextFile(journal_);
  // With position 0, rfind can match only at the start, so this says that the kept records are
  // still the beginning of the file.
  EXPECT_EQ(text.rfind(GetParam().kept, 0), 0u) << text;
  auto entries = JournalEntries(text);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(*entries.back().record.Find("community"), "after");
}

// The row with 10000 bytes after the last newline makes the search for that newline go back
// further than one read. With only a torn record there is no newline to find, and the whole text
// goes.
INSTANTIATE_TEST_SUITE_P(
    Rows, JournalTornTail,
    ::testing::Values(TornTailRow{"tornAfterRecords", kCompleteRecord + kCompleteRecord + kTornRecord,
                                  kCompleteRecord + kCompleteRecord},
                      TornTailRow{"tornLongerThanOneReadBlock", kCompleteRecord + std::string(10000, 'x'), kCompleteRecord},
                      TornTailRow{"onlyATornRecord", kTornRecord, ""},
                      TornTailRow{"whole", kCompleteRecord, kCompleteRecord}, TornTailRow{"empty", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(AlertSinkTest, EndsATornLineInsteadWhileAnotherWriterHasTheJournalOpen) {
  {
    std::ofstream file(journal_, std::ios::binary);
    file << kCompleteRecord << kTornRecord;
  }
  // Another receiver appending to the same journal: its tail may be a write in progress.
  platform::AppendFile other;
  ASSERT_EQ(other.Open(journal_.c_str()), ERROR_SUCCESS);
  // The shared lock tells the sink that it is not alone. It is still held when the sink opens the
  // journal, so the torn bytes must stay, and a newline after them keeps the next record on a line
  // of its own.
  other.LockShared();
  SetJournalPath(journal_);
  auto sink = CreateSink();
  ASSERT_EQ(sink->ReceiveAlert(*MakeAlert(SampleAlert(u"after")).get()), S_OK);
  std::string text = ReadTextFile(journal_);
  EXPECT_EQ(text.rfind(kCompleteRecord + kTornRecord + "\n", 0), 0u) << text;
  // The torn piece is now a line that does not parse, hence one warning; the records on either
  // side of it are read.
  auto entries = JournalEntries(text, 1);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(*entries[1].record.Find("community"), "after");
}

// Counts newlines, so a last line that has not been ended is left out.
size_t LinesIn(const std::string& path) {
  const std::string text = ReadTextFile(path);
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(AlertSinkTest, ABatchIsWrittenAtItsCommitOrWhenItHoldsSixtyFourAlerts) {
  SetJournalPath(journal_);
  auto sink = CreateSink();
  auto batch = sink.As<IAlertJournalBatch>(IID_IAlertJournalBatch);
  ASSERT_TRUE(batch);
  // Batching is a separate interface of the same sink object. From here to the commit, alerts that
  // this thread sends through the sink are held back.
  ASSERT_EQ(batch->BeginJournalBatch(), S_OK);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(sink->ReceiveAlert(*MakeAlert(SampleAlert(u"held")).get()), S_OK);
  EXPECT_EQ(LinesIn(journal_), 0u);
  // Another thread's alert is not the batch's: written at once.
  std::thread([&] { EXPECT_EQ(sink->ReceiveAlert(*MakeAlert(SampleAlert(u"other")).get()), S_OK); }).join();
  EXPECT_EQ(LinesIn(journal_), 1u);
  ASSERT_EQ(batch->CommitJournalBatch(), S_OK);
  // One line from the other thread and the three that were held.
  EXPECT_EQ(LinesIn(journal_), 4u);

  ASSERT_EQ(batch->BeginJournalBatch(), S_OK);
  for (int i = 0; i < components::AlertSink::kBatchRecords + 1; ++i) {
    ASSERT_EQ(sink->ReceiveAlert(*MakeAlert(SampleAlert(platform::AnsiToWide(std::to_string(i)))).get()), S_OK);
  }
  // The loop sent one alert more than a batch holds. The first kBatchRecords were written without
  // a commit and the last is still held; the commit below brings the total to 5 + kBatchRecords.
  EXPECT_EQ(LinesIn(journal_), 4u + components::AlertSink::kBatchRecords);
  ASSERT_EQ(batch->CommitJournalBatch(), S_OK);
  auto entries = JournalEntries(ReadTextFile(journal_));
  ASSERT_EQ(entries.size(), 5u + components::AlertSink::kBatchRecords);
  // Entries 0 to 3 are from the first batch and the other thread, so the second batch starts at 4.
  // Its alerts must be in the order they were sent, across both the automatic write and the
  // commit.
  for (int i = 0; i <= components::AlertSink::kBatchRecords; ++i) {
    EXPECT_EQ(*entries[4 + static_cast<size_t>(i)].record.Find("community"), std::to_string(i));
  }
  // Outside a batch each alert is written as it comes.
  ASSERT_EQ(sink->ReceiveAlert(*MakeAlert(SampleAlert(u"alone")).get()), S_OK);
  EXPECT_EQ(LinesIn(journal_), 6u + components::AlertSink::kBatchRecords);
}

TEST_F(AlertSinkTest, WithoutAJournalKeepsTheRecentAlertsInMemoryOnly) {
  SwitchJournalOff();
  auto sink = CreateSink();
  platform::Bstr path(u"stale");
  // S_FALSE is a success code, so a caller that tests only with FAILED must also expect a null
  // path.
  EXPECT_EQ(sink->GetJournalPath(path.put()), S_FALSE);
  EXPECT_EQ(path.get(), nullptr);
  const int total = static_cast<int>(components::kAlertRingCapacity) + 5;
  for (int i = 0; i < total; ++i) {
    ASSERT_EQ(sink->ReceiveAlert(*MakeAlert(SampleAlert(platform::AnsiToWide(std::to_string(i)))).get()), S_OK);
  }
  LONG count = 0;
  ASSERT_EQ(sink->GetAlertCount(&count), S_OK);
  ASSERT_EQ(count, static_cast<LONG>(components::kAlertRingCapacity));
  // Index 0 is the oldest still held: the first five were dropped.
  for (LONG index : {LONG{0}, count - 1}) {
    platform::Variant alert;
    ASSERT_EQ(sink->GetAlert(index, alert.put()), S_OK);
    ASSERT_EQ(alert.vt(), VT_ARRAY | VT_BSTR);
    platform::SafeArrayData<BSTR> elements(alert->parray);
    // Each alert carries its number in community. With five dropped, index 0 holds number 5 and
    // the last index holds total - 1.
    EXPECT_EQ(platform::BstrToAnsi(elements[kAlertCommunity]), std::to_string(index + 5));
    EXPECT_EQ(View(elements[kAlertSourceAddress]), u"192.0.2.10");
  }
  platform::Variant none;
  // Valid indexes are 0 to count - 1. The nearest ones outside, count and -1, are refused and
  // leave the variant empty.
  EXPECT_EQ(sink->GetAlert(count, none.put()), E_INVALIDARG);
  EXPECT_EQ(sink->GetAlert(-1, none.put()), E_INVALIDARG);
  EXPECT_EQ(none.vt(), VT_EMPTY);
  EXPECT_EQ(sink->GetAlert(0, nullptr), E_POINTER);
  EXPECT_EQ(sink->GetAlertCount(nullptr), E_POINTER);
}

TEST_F(AlertSinkTest, NamesTheJournalItWrites) {
  SetJournalPath(journal_);
  auto sink = CreateSink();
  platform::Bstr path;
  ASSERT_EQ(sink->GetJournalPath(path.put()), S_OK);
  EXPECT_EQ(path.ToAnsi(), journal_);
}

// Where the journal goes, by the JournalPath value: none, empty, a path.
struct JournalPlaceRow {
  const char* name;
  enum { kNoValue, kEmptyValue, kPath } setting;
  bool journaled;
};

class JournalPlace : public AlertSinkTest, public ::testing::WithParamInterface<JournalPlaceRow> {};

TEST_P(JournalPlace, FollowsTheJournalPathValue) {
  // The default place, used when there is no value: alerts.jsonl in the registry's own directory.
  const std::string besideRegistry =
      (std::filesystem::path(ComponentEnvironment::Get().registry().directory()) / "alerts.jsonl").string();
  // This path lies outside the test's temporary directory, so a file left by an earlier test would
  // upset the count of one entry and the check that no file exists. For the same reason it is
  // removed again at the end.
  std::filesystem::remove(besideRegistry);
  switch (GetParam().setting) {
    // No value and an empty value are different settings: the first leaves the default place in
    // force, the second turns the journal off.
    case JournalPlaceRow::kNoValue: ClearJournalPath(); break;
    case JournalPlaceRow::kEmptyValue: SwitchJournalOff(); break;
    case JournalPlaceRow::kPath: SetJournalPath(journal_); break;
  }
  auto sink = CreateSink();
  ASSERT_EQ(sink->ReceiveAlert(*MakeAlert(SampleAlert(u"placed")).get()), S_OK);
  platform::Bstr path;
  const HRESULT named = sink->GetJournalPath(path.put());
  const std::string expected = GetParam().setting == JournalPlaceRow::kPath ? journal_ : besideRegistry;
  if (GetParam().journaled) {
    ASSERT_EQ(named, S_OK);
    EXPECT_EQ(path.ToAnsi(), expected);
    auto entries = JournalEntries(ReadTextFile(expected));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(*entries[0].record.Find("community"), "placed");
  } else {
    EXPECT_EQ(named, S_FALSE);
    EXPECT_FALSE(std::filesystem::exists(besideRegistry));
    EXPECT_FALSE(std::filesystem::exists(journal_));
  }
  std::filesystem::remove(besideRegistry);
}

INSTANTIATE_TEST_SUITE_P(Settings, JournalPlace,
                         ::testing::Values(JournalPlaceRow{"NoValueMeansBesideTheRegistry", JournalPlaceRow::kNoValue, true},
                                           JournalPlaceRow{"EmptyValueSwitchesItOff", JournalPlaceRow::kEmptyValue, false},
                                           JournalPlaceRow{"APathIsUsedAsItIs", JournalPlaceRow::kPath, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A journal that cannot be opened: said once with its path and the system's reason, each
// alert kept in memory and answered with the journal failure, and the journal opened once
// its directory exists.
TEST_F(AlertSinkTest, AJournalThatCannotBeOpenedIsReportedKeptInMemoryAndOpenedLater) {
  // Only the name is formed here. The directory is missing until create_directory below, which is
  // what makes the first opens fail.
  const std::string directory = dir_.File("later");
  const std::string journal = directory + "/alerts.jsonl";
  SetJournalPath(journal);
  ::testing::internal::CaptureStderr();
  auto sink = CreateSink();
  ASSERT_TRUE(sink);
  const HRESULT first = sink->ReceiveAlert(*MakeAlert(SampleAlert(u"lost")).get());
  const HRESULT second = sink->ReceiveAlert(*MakeAlert(SampleAlert(u"lost too")).get());
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(first, SENTREL_E_JOURNAL_WRITE);
  EXPECT_EQ(second, SENTREL_E_JOURNAL_WRITE);
  EXPECT_NE(log.find("AlertSink: cannot open the journal " + journal + ": No such file or directory"), std::string::npos)
      << log;
  // The first and the last match are at the same position only if the message occurs once,
  // although two alerts failed.
  EXPECT_EQ(log.find("cannot open"), log.rfind("cannot open")) << "said once while it keeps failing: " << log;
  LONG count = 0;
  sink->GetAlertCount(&count);
  EXPECT_EQ(count, 2);

  std::filesystem::create_directory(directory);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the sink retries at most once a second
  ASSERT_EQ(sink->ReceiveAlert(*MakeAlert(SampleAlert(u"kept")).get()), S_OK);
  auto entries = JournalEntries(ReadTextFile(journal));
  // Only the third alert is in the file: the two that failed stay in memory and are not written
  // afterwards.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(*entries[0].record.Find("community"), "kept");
}

TEST_F(AlertSinkTest, RefusesADirectoryAsItsJournal) {
  // The path exists but is a directory, so the reason in the log differs from that of a missing
  // one, while the caller gets the same error code.
  SetJournalPath(dir_.path());
  ::testing::internal::CaptureStderr();
  auto sink = CreateSink();
  const HRESULT received = sink->ReceiveAlert(*MakeAlert(SampleAlert()).get());
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(received, SENTREL_E_JOURNAL_WRITE);
  EXPECT_NE(log.find("cannot open the journal " + dir_.path() + ": Is a directory"), std::string::npos) << log;
}

// A full disk, made with a file-size limit: the failed write is reported, the part that
// landed is ended as a line of its own, and later records are whole again.
TEST_F(AlertSinkTest, ReportsAJournalWriteThatFailsAndRecoversAfterIt) {
  SetJournalPath(journal_);
  auto sink = CreateSink();
  ASSERT_EQ(sink->ReceiveAlert(*MakeAlert(SampleAlert(u"first")).get()), S_OK);
  // The size with one whole record in the file, from which the limit below is reckoned.
  const auto written = std::filesystem::file_size(journal_);

  ::testing::internal::CaptureStderr();
  // Writing past RLIMIT_FSIZE raises SIGXFSZ, which by default ends the process. With the signal
  // ignored, the write fails with an error that the sink can report.
  auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit limited = previous;
  // Leaves room for 100 more bytes, less than a whole record. The next write therefore lands in
  // part and uses up the room, and the one after it cannot add anything.
  limited.rlim_cur = written + 100;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
  HRESULT cutShort = sink->ReceiveAlert(*MakeAlert(SampleAlert(u"cut short")).get());
  HRESULT refused = sink->ReceiveAlert(*MakeAlert(SampleAlert(u"refused")).get());
  // The limit and the signal setting hold for the whole process, so both are put back before any
  // check that could leave the test early. Only the soft limit was lowered, so it may be raised
  // again without privileges.
  setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, previousHandler);

  EXPECT_EQ(cutShort, SENTREL_E_JOURNAL_WRITE);
  EXPECT_EQ(refused, SENTREL_E_JOURNAL_WRITE);
  ASSERT_EQ(sink->ReceiveAlert(*MakeAlert(SampleAlert(u"last")).get()), S_OK);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("AlertSink: cannot write the journal " + journal_ + ": "), std::string::npos) << log;
  EXPECT_EQ(log.find("cannot write"), log.rfind("cannot write")) << "said once while it keeps failing: " << log;
  EXPECT_NE(log.find("AlertSink: the journal " + journal_ + " is written again"), std::string::npos) << log;
  // The one warning is for the part of "cut short" that landed; "refused" left no trace in the
  // file.
  auto entries = JournalEntries(ReadTextFile(journal_), 1);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(*entries[0].record.Find("community"), "first");
  EXPECT_EQ(*entries[1].record.Find("community"), "last");
  LONG count = 0;
  sink->GetAlertCount(&count);
  EXPECT_EQ(count, 4) << "every alert is kept in memory, journaled or not";
}

TEST_F(AlertSinkTest, KeepsTheAlertsPendingFlag) {
  auto sink = CreateSink();
  LONG pending = -1;
  ASSERT_EQ(sink->GetAlertsPending(&pending), S_OK);
  EXPECT_EQ(pending, 0);
  ASSERT_EQ(sink->SetAlertsPending(1), S_OK);
  sink->GetAlertsPending(&pending);
  EXPECT_EQ(pending, 1);
  ASSERT_EQ(sink->SetAlertsPending(0), S_OK);
  sink->GetAlertsPending(&pending);
  EXPECT_EQ(pending, 0);
  EXPECT_EQ(sink->GetAlertsPending(nullptr), E_POINTER);
}

TEST_F(AlertSinkTest, OwnsTheManagerReferenceItIsGiven) {
  // Declared outside the inner block so that they outlive the sink, which still releases the
  // second one when it is destroyed. Their count starts at 0.
  CountingManager first, second;
  {
    auto sink = CreateSink();
    first.AddRef();  // the reference the caller counts for the sink
    // SetManager takes over the caller's reference and adds none, so the count stays at 1. Without
    // the AddRef before it, the sink would later release a reference that nobody had counted.
    ASSERT_EQ(sink->SetManager(&first), S_OK);
    EXPECT_EQ(first.references.load(), 1);
    second.AddRef();
    ASSERT_EQ(sink->SetManager(&second), S_OK);
    EXPECT_EQ(first.references.load(), 0) << "an earlier manager is released";
    EXPECT_EQ(second.references.load(), 1);
  }
  EXPECT_EQ(second.references.load(), 0) << "the sink releases its manager when it goes";
}

struct ShowRow {
  const char* name;
  // A pointer to an interface method, so that one test body can call either ShowOptions or
  // ShowAlertDisplay.
  HRESULT (IAlertSink::*call)(LONG);
  LONG value;
  const char* logLine;
};

void PrintTo(const ShowRow& row, std::ostream* out) { *out << row.name; }

class ShowRequest : public AlertSinkTest, public ::testing::WithParamInterface<ShowRow> {};

TEST_P(ShowRequest, SucceedsAndIsLogged) {
  auto sink = CreateSink();
  ::testing::internal::CaptureStderr();
  // The parentheses around the ->* expression are required, because a function call binds more
  // tightly.
  HRESULT hr = (sink.get()->*GetParam().call)(GetParam().value);
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(hr, S_OK);
  // The whole captured text is compared, so one more line from the call would fail the row. The
  // sink was created before the capture began, which keeps its own start-up output out.
  EXPECT_EQ(log, std::string(GetParam().logLine) + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ShowRequest,
    ::testing::Values(ShowRow{"OptionsShown", &IAlertSink::ShowOptions, 1, "AlertSink: ShowOptions(1)"},
                      ShowRow{"OptionsHidden", &IAlertSink::ShowOptions, 0, "AlertSink: ShowOptions(0)"},
                      ShowRow{"DisplayShown", &IAlertSink::ShowAlertDisplay, 1, "AlertSink: ShowAlertDisplay(1)"},
                      ShowRow{"DisplayHidden", &IAlertSink::ShowAlertDisplay, 0, "AlertSink: ShowAlertDisplay(0)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sentrel::testing
