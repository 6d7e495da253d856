// sentrel-console against the real receiver: watch notices the receiver leaving the bus and
// subscribes again when it is back (or ends with --once), and a receiver a client started
// holds none of the client's descriptors.
#include "live_receiver.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

namespace sentrel::operations {
namespace {

// The receiver processes of this namespace (the test started every one of them).
std::vector<pid_t> ReceiverPids() {
  std::vector<pid_t> pids;
  const std::string receiver = fs::canonical(kBin + "/QRXSentrelManager").string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error).string() == receiver) pids.push_back(std::stoi(name));
  }
  return pids;
}

void KillReceivers() {
  for (pid_t pid : ReceiverPids()) ::kill(pid, SIGKILL);
  for (int i = 0; i < 100 && !ReceiverPids().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

class ConsoleWatch : public LiveReceiver {};

TEST_F(ConsoleWatch, SaysTheReceiverLeftWaitsForItAndSubscribesAgain) {
  StartWatch();
  ASSERT_EQ(ReceiverPids().size(), 1u);
  KillReceivers();
  std::string said = WaitForText(dir_ / "watch.out", "waiting for it to come back");
  EXPECT_NE(said.find("sentrel-console: the receiver left the bus\n"), std::string::npos) << said;
  EXPECT_NE(said.find("waiting for it to come back"), std::string::npos) << said;

  // The receiver comes back (as a service manager would restart it).
  testing::LoggedChildProcess receiver({kBin + "/QRXSentrelManager", "-Embedding"}, (dir_ / "receiver.out").string());
  const std::string back = "the receiver is back; watching its events again\nsentrel-console: Init: S_OK\n";
  said = WaitForText(dir_ / "watch.out", back);
  ASSERT_NE(said.find(back), std::string::npos) << "subscribed and Init again: " << said;
  SendPetTrap("192.0.2.77");
  said = WaitForText(dir_ / "watch.out", "AlertTrigger server=192.0.2.77");
  EXPECT_NE(said.find("AlertTrigger server=192.0.2.77 count=1 statusbar=1"), std::string::npos) << said;
}

TEST_F(ConsoleWatch, WithOnceEndsWhenTheReceiverLeaves) {
  watch_ = std::make_unique<testing::LoggedChildProcess>(
      std::vector<std::string>{kBin + "/sentrel-console", "watch", "--init", "--once"}, (dir_ / "watch.out").string());
  ASSERT_NE(WaitForText(dir_ / "watch.out", "Init: S_OK").find("Init: S_OK"), std::string::npos);
  KillReceivers();
  int status = -1;
  ASSERT_TRUE(watch_->Wait(std::chrono::seconds(10), &status)) << "watch --once still runs: " << ReadFile(dir_ / "watch.out");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_NE(ReadFile(dir_ / "watch.out").find("the receiver left the bus"), std::string::npos);
}

// With the receiver's standard error in the pipe, head would wait for the receiver to end,
// which never happens once Init has run.
TEST_F(ConsoleWatch, AReceiverAClientStartedKeepsNoneOfItsDescriptors) {
  const std::string out = (dir_ / "init.out").string();
  ASSERT_EQ(Shell("exec 3>" + Quoted((dir_ / "fd3").string()) + "; timeout 20 bash -c " +
                  Quoted(kBin + "/sentrel-console init 2>&1 | head") + " > " + Quoted(out)),
            0)
      << ReadFile(out);
  EXPECT_EQ(ReadFile(out), "S_OK\n");
  const std::vector<pid_t> receivers = ReceiverPids();
  ASSERT_EQ(receivers.size(), 1u);
  // Its descriptors: /dev/null for the three standard ones, nothing of the client's.
  for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(receivers[0]) + "/fd")) {
    const std::string fd = entry.path().filename().string();
    std::error_code error;
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (fd == "0" || fd == "1" || fd == "2") {
      EXPECT_EQ(target, "/dev/null") << fd;
    } else {
      EXPECT_EQ(target.find("fd3"), std::string::npos) << fd << " -> " << target;
      EXPECT_EQ(target.find("pipe:"), std::string::npos) << fd << " -> " << target;
    }
  }
}

}  // namespace
}  // namespace sentrel::operations
