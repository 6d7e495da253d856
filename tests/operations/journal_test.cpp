// The alert journal of the real receiver: by default beside its registry, and a journal that
// cannot be opened is an error in the system log with its path and reason, counted in the
// metrics, and written once it can be.
#include "live_receiver.h"
#include "private_system_log.h"

#include <httplib.h>

namespace sentrel::operations {
namespace {

std::string Metrics() {
  httplib::Client client("127.0.0.1", 9162);
  client.set_connection_timeout(2, 0);
  auto result = client.Get("/metrics");
  return result && result->status == 200 ? result->body : std::string();
}

std::string Joined(const std::vector<std::string>& records) {
  std::string text;
  for (const std::string& record : records) text += record + "\n";
  return text;
}

class ReceiverJournal : public LiveReceiver {};

TEST_F(ReceiverJournal, IsKeptBesideTheRegistryByDefault) {
  StartWatch();
  SendPetTrap("192.0.2.31");
  const std::string text = WaitForText(journal(), "192.0.2.31");
  EXPECT_NE(text.find("\"sourceAddress\":\"192.0.2.31\""), std::string::npos) << text;
  // sentrel-alerts finds it the same way, from another process.
  ASSERT_EQ(Shell(kBin + "/sentrel-alerts > " + Quoted((dir_ / "alerts.out").string()) + " 2>&1"), 0)
      << ReadFile(dir_ / "alerts.out");
  EXPECT_NE(ReadFile(dir_ / "alerts.out").find("192.0.2.31"), std::string::npos) << ReadFile(dir_ / "alerts.out");
}

TEST_F(ReceiverJournal, ThatCannotBeOpenedIsAnErrorInTheSystemLogCountedAndWrittenOnceItCanBe) {
  PrivateSystemLog log;
  ASSERT_NE(std::getenv("SENTREL_IN_NETNS"), nullptr) << "only inside the private namespaces of tests/support/in-netns";
  if (std::string failed = log.Start(); !failed.empty()) GTEST_SKIP() << "no private /dev/log: " << failed;
  const fs::path journal = dir_ / "later" / "alerts.jsonl";
  SetSetting("JournalPath", journal.string(), "HKLM\\SOFTWARE\\Brennick\\Maravel\\Console\\AlertSink");
  StartWatch();
  SendPetTrap("192.0.2.41");
  SendPetTrap("192.0.2.42");
  const std::string expected = "QRXSentrelManager[";
  const std::string records = Joined(log.WaitFor("cannot open the journal"));
  EXPECT_NE(records.find("<27>"), std::string::npos) << "an error (LOG_DAEMON|LOG_ERR): " << records;
  EXPECT_NE(records.find(expected), std::string::npos) << records;
  EXPECT_NE(records.find("cannot open the journal " + journal.string() + ": No such file or directory"), std::string::npos)
      << records;
  std::string metrics;
  for (int i = 0; i < 100 && metrics.find("sentrel_journal_write_failures_total 2\n") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    metrics = Metrics();
  }
  EXPECT_NE(metrics.find("sentrel_journal_write_failures_total 2\n"), std::string::npos) << metrics;
  EXPECT_NE(metrics.find("sentrel_alerts_to_sink_total 2\n"), std::string::npos) << metrics;

  fs::create_directories(journal.parent_path());
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // the sink tries again at most once a second
  SendPetTrap("192.0.2.43");
  EXPECT_NE(WaitForText(journal, "192.0.2.43").find("192.0.2.43"), std::string::npos);
  const std::string later = Joined(log.WaitFor("is written again"));
  EXPECT_NE(later.find("the journal " + journal.string() + " is written again"), std::string::npos) << later;
}

}  // namespace
}  // namespace sentrel::operations
