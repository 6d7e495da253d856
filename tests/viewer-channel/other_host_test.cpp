// Datagrams from another host: a second network namespace, joined to ours by a veth pair,
// plays the other machine. Also the host-address check itself.
#include "platform/netif.h"
#include "viewer-channel/channel_fixture.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace sentrel::testing {
namespace {

int Shell(const std::string& command) { return std::system(command.c_str()); }

// A process sleeping in a network namespace of its own, linked by vethSentrelA (ours,
// 10.77.0.1) and vethSentrelB (its, 10.77.0.2).
class OtherHost {
 public:
  OtherHost() {
    char unshare[] = "unshare";
    char net[] = "--net";
    char sleep[] = "sleep";
    char seconds[] = "60";
    char* argv[] = {unshare, net, sleep, seconds, nullptr};
    if (::posix_spawnp(&pid_, "unshare", nullptr, nullptr, argv, environ) != 0) pid_ = 0;
  }
  OtherHost(const OtherHost&) = delete;
  OtherHost& operator=(const OtherHost&) = delete;
  ~OtherHost() {
    Shell("ip link del vethSentrelA 2>/dev/null");
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  // Waits (bounded) until the namespace exists, then links it.
  bool Link() {
    if (pid_ <= 0) return false;
    const std::string ours = "/proc/self/ns/net";
    const std::string theirs = "/proc/" + std::to_string(pid_) + "/ns/net";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (fs::read_symlink(theirs) == fs::read_symlink(ours)) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const std::string pid = std::to_string(pid_);
    return Shell("ip link add vethSentrelA type veth peer name vethSentrelB netns " + pid) == 0 &&
           Shell("ip addr add 10.77.0.1/24 dev vethSentrelA && ip link set vethSentrelA up") == 0 &&
           Shell("nsenter -t " + pid + " -n sh -c 'ip addr add 10.77.0.2/24 dev vethSentrelB && "
                 "ip link set vethSentrelB up && ip link set lo up'") == 0;
  }

  // A sender whose socket lives in the other namespace (a socket stays in the namespace it
  // was made in; only this helper thread switches).
  std::unique_ptr<DatagramSender> MakeSender() const {
    std::unique_ptr<DatagramSender> sender;
    std::thread([&] {
      const int ns = ::open(("/proc/" + std::to_string(pid_) + "/ns/net").c_str(), O_RDONLY);
      if (ns >= 0 && ::setns(ns, CLONE_NEWNET) == 0) sender = std::make_unique<DatagramSender>();
      if (ns >= 0) ::close(ns);
    }).join();
    return sender;
  }

 private:
  pid_t pid_ = 0;
};

TEST_F(ChannelFixture, DatagramFromAnotherHostHasNoEffectTheSameFromThisMachineDoes) {
  OtherHost other;
  ASSERT_TRUE(other.Link());
  StartChannel();
  const auto remote = other.MakeSender();
  ASSERT_NE(remote, nullptr);

  // Reachability first: the other host's datagram arrives (to a port nobody checks).
  ASSERT_TRUE(remote->Send(AlertCount("55"), "10.77.0.1"));
  ASSERT_TRUE(remote->Send("<Command><Type>UserNotification</Type><Data>true</Data></Command>", "10.77.0.1"));
  ASSERT_TRUE(Sync());
  EXPECT_TRUE(CallsBeforeSync().empty());
  EXPECT_EQ(Setting(kValueStatusNotify), "<missing>");

  // From this machine, to its own interface address rather than loopback.
  manager_.Clear();
  ASSERT_TRUE(sender_.Send(AlertCount("55"), "10.77.0.1"));
  EXPECT_TRUE(manager_.WaitForLast("alert 55 null"));
}

TEST(OwnAddress, LoopbackNetworkAndInterfaceAddressesButNoOtherHost) {
  EXPECT_TRUE(sentrel::platform::IsOwnAddress(Address("127.0.0.1", 0)));
  EXPECT_TRUE(sentrel::platform::IsOwnAddress(Address("127.200.3.4", 0)));
  EXPECT_FALSE(sentrel::platform::IsOwnAddress(Address("10.88.0.1", 0)));
  EXPECT_FALSE(sentrel::platform::IsOwnAddress(Address("128.0.0.1", 0)));
  sockaddr_in notInet = Address("127.0.0.1", 0);
  notInet.sin_family = AF_UNIX;
  EXPECT_FALSE(sentrel::platform::IsOwnAddress(notInet));

  // An address added after the first look is found on the next miss.
  ASSERT_EQ(Shell("ip addr add 10.88.0.1/32 dev lo"), 0);
  EXPECT_TRUE(sentrel::platform::IsOwnAddress(Address("10.88.0.1", 0)));
  ASSERT_EQ(Shell("ip addr del 10.88.0.1/32 dev lo"), 0);
  // A removed one stops counting once the cached list is a second old.
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  EXPECT_FALSE(sentrel::platform::IsOwnAddress(Address("10.88.0.1", 0)));
}

}  // namespace
}  // namespace sentrel::testing
