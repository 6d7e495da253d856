// sentrel-alerts run as a process over a journal the real sink wrote.
#include "sink_support.h"

#include "components/codec/pet_decoder.h"

#include <sys/wait.h>

#include <cstdlib>
#include <sstream>

namespace sentrel::testing {
namespace {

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
    for (const char16_t* community : {u"one", u"two", u"three"}) {
      AlertStrings alert = SampleAlert(community);
      alert[kAlertFirstDecoded + 6] = u"Critical condition";
      alert[kAlertFirstDecoded + 15] = u"Temperature";
      alert[kAlertFirstDecoded + 17] = u"Upper Critical - going high";
      ASSERT_EQ(sink->ReceiveAlert(*MakeAlert(alert).get()), S_OK);
    }
    lines_ = Lines(ReadTextFile(journal_));
    ASSERT_EQ(lines_.size(), 3u);
  }
  void TearDown() override { ClearJournalPath(); }

  ToolRun Run(const std::string& arguments) {
    const std::string out = dir_.File("out.txt");
    const std::string err = dir_.File("err.txt");
    int status = std::system((std::string("timeout 30 ") + SENTREL_ALERTS_TOOL + " " + arguments + " >" + out + " 2>" + err).c_str());
    ToolRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = ReadTextFile(out);
    run.err = ReadTextFile(err);
    return run;
  }

  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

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
  EXPECT_EQ(Run("--last 0 --json").out, "");
  EXPECT_EQ(Run("--last 10 --json").out, lines_[0] + "\n" + lines_[1] + "\n" + lines_[2] + "\n");
}

TEST_F(AlertsToolTest, ListsATableNewestLast) {
  ToolRun run = Run("");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  auto rows = Lines(run.out);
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
    file << lines_[2].substr(0, lines_[2].size() / 2);
  }
  ToolRun run = Run("--json");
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
  ToolRun run = Run("--journal " + other + " --json");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(run.out, lines_[1] + "\n");
}

TEST_F(AlertsToolTest, SaysSoWhenNoJournalIsConfigured) {
  ClearJournalPath();
  ToolRun run = Run("");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_EQ(run.out, "");
  EXPECT_NE(run.err.find("no alert journal is configured"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find("JournalPath"), std::string::npos) << run.err;
}

TEST_F(AlertsToolTest, FailsOnAMissingJournalAndOnBadArguments) {
  ToolRun missing = Run("--journal " + dir_.File("absent.jsonl"));
  EXPECT_EQ(missing.exitCode, 1);
  EXPECT_NE(missing.err.find("cannot read"), std::string::npos) << missing.err;
  for (const char* bad : {"--last", "--last x", "--last -1", "--bogus", "--journal"}) {
    ToolRun run = Run(bad);
    EXPECT_EQ(run.exitCode, 2) << bad;
    EXPECT_NE(run.err.find("usage"), std::string::npos) << bad;
  }
}

}  // namespace
}  // namespace sentrel::testing
