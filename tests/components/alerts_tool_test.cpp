// sentrel-alerts run as a process over a journal the real sink wrote.
#include "sink_support.h"

#include "components/codec/pet_decoder.h"

#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include <cstdlib>
#include <sstream>

namespace sentrel::testing {
namespace {

// Runs the alerts tool as a child process and checks its exit code, stdout and stderr against a
// journal that a sink created through COM has written. The fixture points the registry's journal
// value at a file in a temporary directory, delivers three alerts and keeps the resulting lines as
// expected output, so tests compare with what the sink really wrote. The tool finds its journal
// through that same registry, so the value must be set before the tool starts, unless a test names
// a journal on the command line. The follow test uses fork and exec instead, because it changes
// the journal while the tool runs.
struct ToolRun {
  int exitCode = -1;
  std::string out;
  std::string err;
};

class AlertsToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetJournalPath(journal_);
    auto sink = CreateSink();
    // The communities differ so that the three journal lines do too, and a test can tell which
    // records were printed and in what order.
    for (const char16_t* community : {u"one", u"two", u"three"}) {
      AlertStrings alert = SampleAlert(community);
      alert[kAlertFirstDecoded + 6] = u"Critical condition";
      alert[kAlertFirstDecoded + 15] = u"Temperature";
      alert[kAlertFirstDecoded + 17] = u"Upper Critical - going high";
      ASSERT_EQ(sink->ReceiveAlert(*MakeAlert(alert).get()), S_OK);
    }
    lines_ = Lines(ReadTextFile(journal_));
    // A fatal failure in SetUp keeps the test body from running, so the tests may index lines_[0]
    // to lines_[2] without checking.
    ASSERT_EQ(lines_.size(), 3u);
  }
  // The registry is shared by the whole program, so the value must not stay behind naming a file
  // in a directory that is about to be removed.
  void TearDown() override { ClearJournalPath(); }

  // The arguments reach a shell unquoted: spaces separate them, and a value that contains a space
  // needs its own quotes. Each run overwrites the two output files, but their text is read before
  // returning, so a test can run the tool several times.
  ToolRun Run(const std::string& arguments) {
    const std::string out = dir_.File("out.txt");
    const std::string err = dir_.File("err.txt");
    int status = std::system((std::string("timeout 30 ") + SENTREL_ALERTS_TOOL + " " + arguments + " >" + out + " 2>" + err).c_str());
    ToolRun run;
    // The status is that of the shell which system() starts. Where it did not exit normally the
    // result is -1, which matches none of the codes the tests expect (0, 1 or 2).
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadTextFile(out);
    run.err = ReadTextFile(err);
    return run;
  }

  // A final newline adds no empty element: "a\nb\n" and "a\nb" both give two lines. A count alone
  // therefore doesn't show whether the last line was ended.
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Must be declared before journal_, whose initializer calls dir_.File; members are initialized
  // in declaration order.
  TempDirectory dir_;
  std::string journal_ = dir_.File("alerts.jsonl");
  std::vector<std::string> lines_;
};

TEST_F(AlertsToolTest, PrintsTheJournalLinesAsTheyAreWithJson) {
  ToolRun run = Run("--json");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, lines_[0] + "\n" + lines_[1] + "\n" + lines_[2] + "\n");
  EXPECT_EQ(run.err, "");
}

TEST_F(AlertsToolTest, ShowsOnlyTheNewestWithLast) {
  ToolRun run = Run("--json --last 2");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, lines_[1] + "\n" + lines_[2] + "\n");
  // Zero is a valid count that prints nothing, and a count above the number of records prints them
  // all. The options also work in either order.
  EXPECT_EQ(Run("--last 0 --json").out, "");
  EXPECT_EQ(Run("--last 10 --json").out, lines_[0] + "\n" + lines_[1] + "\n" + lines_[2] + "\n");
}

TEST_F(AlertsToolTest, ListsATableNewestLast) {
  ToolRun run = Run("");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  auto rows = Lines(run.out);
  // One heading row and one row for each of the three alerts.
  ASSERT_EQ(rows.size(), 4u) << run.out;
  for (const char* heading : {"TIME", "SOURCE", "ENTERPRISE", "SEVERITY", "SENSOR TYPE", "EVENT"}) {
    EXPECT_NE(rows[0].find(heading), std::string::npos) << heading;
  }
  for (size_t i = 1; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].find("20"), 0u) << rows[i];  // starts with the receive time
    for (const char* cell : {"192.0.2.10", ".iso.org.dod.internet.private.enterprises.3183.1.1", "Critical condition",
                             "Temperature", "Upper Critical - going high"}) {
      EXPECT_NE(rows[i].find(cell), std::string::npos) << cell << " in " << rows[i];
    }
    // Columns line up under their headings.
    EXPECT_EQ(rows[i].find("192.0.2.10"), rows[0].find("SOURCE"));
    EXPECT_EQ(rows[i].find("Temperature"), rows[0].find("SENSOR TYPE"));
  }
}

TEST_F(AlertsToolTest, SkipsATornLastLineWithAWarning) {
  {
    std::ofstream file(journal_, std::ios::binary | std::ios::app);
    // Half a record without a newline, after three whole lines: the fragment is the file's fourth
    // line, which is the number the warning has to give.
    file << lines_[2].substr(0, lines_[2].size() / 2);
  }
  ToolRun run = Run("--json");
  // The torn line costs a warning only; the whole records are still printed and the run counts as
  // a success.
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out, lines_[0] + "\n" + lines_[1] + "\n" + lines_[2] + "\n");
  EXPECT_NE(run.err.find("warning"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("line 4"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("torn"), std::string::npos) << run.err;
}

TEST_F(AlertsToolTest, PrefersTheJournalNamedOnTheCommandLine) {
  const std::string other = dir_.File("other.jsonl");
  {
    std::ofstream file(other, std::ios::binary);
    file << lines_[1] << "\n";
  }
  // The registry still names journal_ with its three records, so a single line of output shows
  // that the option wins.
  ToolRun run = Run("--journal " + other + " --json");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, lines_[1] + "\n");
}

// Why the tool cannot list a journal, by where it looked: said with the path and the reason.
struct UnreadableRow {
  const char* name;
  enum { kSwitchedOff, kDefaultMissing, kNamedMissing, kNamedDirectory } where;
  const char* said;
};

// The base fixture's SetUp runs for these cases too, so each starts with a readable journal
// configured and has to replace the registry value or name another path.
class AlertsToolCannotRead : public AlertsToolTest, public ::testing::WithParamInterface<UnreadableRow> {};

TEST_P(AlertsToolCannotRead, SaysWhyAndExitsOne) {
  std::string arguments;
  // Stays empty when the journal is switched off, as there is then no path for the message to
  // name.
  std::string path;
  switch (GetParam().where) {
    case UnreadableRow::kSwitchedOff: SwitchJournalOff(); break;
    case UnreadableRow::kDefaultMissing:
      ClearJournalPath();
      // The default journal lies in the registry's directory, which all tests share, so an earlier
      // test may have left one. Removing a file that isn't there is no error.
      path = (std::filesystem::path(ComponentEnvironment::Get().registry().directory()) / "alerts.jsonl").string();
      std::filesystem::remove(path);
      break;
    case UnreadableRow::kNamedMissing:
      path = dir_.File("absent.jsonl");
      arguments = "--journal " + path;
      break;
    case UnreadableRow::kNamedDirectory:
      path = dir_.path();
      arguments = "--journal " + path;
      break;
  }
  ToolRun run = Run(arguments);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find(GetParam().said), std::string::npos) << run.err;
  if (!path.empty()) {
    EXPECT_NE(run.err.find(path + ": "), std::string::npos) << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Places, AlertsToolCannotRead,
    ::testing::Values(UnreadableRow{"SwitchedOff", UnreadableRow::kSwitchedOff, "is empty, which switches the journal off"},
                      UnreadableRow{"DefaultNotWrittenYet", UnreadableRow::kDefaultMissing, "No such file or directory (the default place; HKEY_LOCAL_MACHINE"},
                      UnreadableRow{"NamedMissing", UnreadableRow::kNamedMissing, "No such file or directory"},
                      UnreadableRow{"NamedDirectory", UnreadableRow::kNamedDirectory, "is a directory"}),
    [](const auto& info) { return std::string(info.param.name); });

// With no JournalPath value the tool reads what the sink wrote beside the registry.
TEST_F(AlertsToolTest, FindsTheDefaultJournalAsTheSinkDoes) {
  // SetUp left the value naming journal_. It has to go before the new sink and the tool look for
  // their journal, or neither would use the default place.
  ClearJournalPath();
  auto sink = CreateSink();
  ASSERT_EQ(sink->ReceiveAlert(*MakeAlert(SampleAlert(u"by default")).get()), S_OK);
  platform::Bstr written;
  ASSERT_EQ(sink->GetJournalPath(written.put()), S_OK);
  ToolRun run = Run("--json");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("\"community\":\"by default\""), std::string::npos) << run.out;
  EXPECT_EQ(run.out, ReadTextFile(written.ToAnsi()));
  // This file lies outside dir_, so the fixture's cleanup doesn't reach it and later tests would
  // find it.
  std::filesystem::remove(written.ToAnsi());
}

TEST_F(AlertsToolTest, BadArgumentsExitTwoWithUsageOnStderr) {
  // The cases cover a missing value, a count that is text or negative, an unknown option and a
  // date with month 13. Exit code 2 sets them apart from a journal that can't be read, which gives
  // 1.
  for (const char* bad : {"--last", "--last x", "--last -1", "--bogus", "--journal", "--since", "--since yesterday",
                          "--since 2026-13-01", "/?x"}) {
    ToolRun run = Run(bad);
    EXPECT_EQ(run.exitCode, 2) << bad;
    EXPECT_EQ(run.out, "") << bad;
    EXPECT_NE(run.err.find("usage"), std::string::npos) << bad;
  }
}

TEST_F(AlertsToolTest, HelpIsUsageOnStdoutAndSucceeds) {
  ToolRun run = Run("--help");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out.find("usage: sentrel-alerts"), 0u) << run.out;
  EXPECT_NE(run.out.find("--follow"), std::string::npos);
  EXPECT_EQ(run.err, "");
}

// Three records received an hour apart; --since keeps those at or after the time (a span
// back from now, "1s", lies after all three).
TEST_F(AlertsToolTest, SinceKeepsTheAlertsReceivedFromThatTimeOn) {
  const std::string journal = dir_.File("dated.jsonl");
  {
    std::ofstream file(journal, std::ios::binary);
    const char* times[] = {"2026-12-20T10:00:00.000Z", "2026-12-20T11:00:00.000Z", "2026-12-20T12:00:00.500Z"};
    for (size_t i = 0; i < 3; ++i) {
      std::string line = lines_[i];
      // The searched text is 14 characters long, so this is the index of the first character of
      // the time itself.
      const auto at = line.find("\"receivedAt\":\"") + 14;
      // A time such as 2026-12-20T10:00:00.000Z has 24 characters, so the replacement covers the
      // old time exactly and leaves the closing quote in place.
      line.replace(at, 24, times[i]);
      file << line << "\n";
    }
  }
  struct Row {
    const char* since;
    size_t first;  // index of the first record shown; 3: none
  };
  // A bare date means its midnight, so all three records follow. One millisecond past 10:00 drops
  // the first, while exactly 11:00 keeps the second because the limit is inclusive. 12:00:00.500
  // equals the third record's time and keeps it alone.
  for (Row row : {Row{"2026-12-20", 0}, Row{"2026-12-20T10:00:00.001Z", 1}, Row{"2026-12-20T11:00", 1},
                  Row{"2026-12-20 12:00:00.500", 2}, Row{"2026-12-20T12:00:01Z", 3}, Row{"1s", 3}}) {
    // The single quotes keep the form with a space between date and time together as one shell
    // argument.
    ToolRun run = Run("--journal " + journal + " --json --since '" + row.since + "'");
    EXPECT_EQ(run.exitCode, 0) << row.since << ": " << run.err;
    EXPECT_EQ(Lines(run.out).size(), 3 - row.first) << row.since << ":\n" << run.out;
    if (row.first < 3) {
      const char* community[] = {"one", "two", "three"};
      EXPECT_EQ(Lines(run.out)[0], Lines(ReadTextFile(journal))[row.first]) << community[row.first];
    }
  }
}

// A coldStart carries no PET data: the decoder names the trap in its event type only.
TEST_F(AlertsToolTest, ARowForAGenericTrapShowsItsName) {
  const std::string journal = dir_.File("generic.jsonl");
  SetJournalPath(journal);
  auto sink = CreateSink();
  AlertStrings alert = SampleAlert(u"cold");
  for (int i = kAlertFirstDecoded; i < kAlertRecordFields; ++i) alert[i].clear();
  // SetUp puts the event text at offset 17, which is empty here. Finding coldStart under EVENT
  // shows that the column can take its text from offset 16 as well.
  alert[kAlertFirstDecoded + 16] = u"coldStart";
  ASSERT_EQ(sink->ReceiveAlert(*MakeAlert(alert).get()), S_OK);
  ToolRun run = Run("");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  auto rows = Lines(run.out);
  ASSERT_EQ(rows.size(), 2u) << run.out;
  EXPECT_EQ(rows[1].find("coldStart"), rows[0].find("EVENT")) << run.out;
  // The search starts at the SEVERITY column because the date at the start of the row has hyphens
  // too. A match at that very position means the empty cell is shown as "-".
  EXPECT_EQ(rows[1].find('-', rows[0].find("SEVERITY")), rows[0].find("SEVERITY")) << run.out;
}

// --follow prints what the sink appends, also after the journal was removed and made again.
TEST_F(AlertsToolTest, FollowPrintsNewAlertsAndSurvivesTheJournalBeingRecreated) {
  const std::string journal = dir_.File("followed.jsonl");
  const std::string out = dir_.File("follow.out");
  {
    std::ofstream file(journal, std::ios::binary);
    file << lines_[0] << "\n";
  }
  const pid_t child = ::fork();
  // Has to stop the test before the kill below: with a child of -1, kill would signal every
  // process this one may signal.
  ASSERT_GE(child, 0);
  // The child points stdout at the file before exec, which keeps open descriptors. If exec fails,
  // _exit ends the child without running the test program's exit handlers or carrying on with the
  // tests.
  if (child == 0) {
    ::freopen(out.c_str(), "w", stdout);
    ::execl(SENTREL_ALERTS_TOOL, SENTREL_ALERTS_TOOL, "--journal", journal.c_str(), "--json", "--follow", nullptr);
    ::_exit(127);
  }
  // Polls for up to 100 times 50 ms, about 5 seconds, and then returns whatever is there, so a
  // timeout shows up as a failed comparison with the actual lines.
  auto waitFor = [&](size_t lines) {
    for (int i = 0; i < 100 && Lines(ReadTextFile(out)).size() < lines; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return Lines(ReadTextFile(out));
  };
  EXPECT_EQ(waitFor(1), std::vector<std::string>{lines_[0]});
  {
    std::ofstream file(journal, std::ios::binary | std::ios::app);
    file << lines_[1] << "\n" << lines_[2].substr(0, 10);  // a line still being written
  }
  EXPECT_EQ(waitFor(2), (std::vector<std::string>{lines_[0], lines_[1]}));
  std::filesystem::remove(journal);
  // Leaves a time in which the path doesn't exist, so that the tool can meet the missing file
  // before a new one appears.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::ofstream file(journal, std::ios::binary);
    // The new file is shorter than what the tool had already read, so continuing at the old offset
    // would find nothing. The ten characters left from the old file must not end up in front of
    // this line either.
    file << lines_[2] << "\n";
  }
  // These checks don't stop the test on failure, so the child is still ended and reaped below.
  EXPECT_EQ(waitFor(3), (std::vector<std::string>{lines_[0], lines_[1], lines_[2]}));
  ::kill(child, SIGTERM);
  int status = 0;
  ::waitpid(child, &status, 0);
}

}  // namespace
}  // namespace sentrel::testing
