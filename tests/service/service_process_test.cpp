// The program as a service under a stand-in for systemd (a notify socket the test binds, the
// invocation environment, SIGTERM), and as a local server started by hand.
#include "registration/run_program.h"
#include "support/temp_registry.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstddef>
#include <cstring>
#include <filesystem>

namespace {

using sentrel::testing::BuiltProgram;
using sentrel::testing::ChildProcess;
using sentrel::testing::RunToEnd;

// A datagram socket standing where systemd's notify socket would be.
class NotifySocket {
 public:
  explicit NotifySocket(const std::string& name) : name_(name) {
    fd_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.data(), name.size());
    // A leading @ is the written form of a Linux abstract address, whose first byte is NUL. The
    // length given to bind counts just the name's bytes, because in an abstract address trailing
    // zeros would belong to the name and senders would miss it.
    if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
    bound_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address),
                    static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size())) == 0;
  }
  ~NotifySocket() {
    ::close(fd_);
    // Only a path name leaves a file behind; an abstract one goes with its socket.
    if (name_[0] != '@') ::unlink(name_.c_str());
  }
  bool bound() const { return bound_; }

  // The next datagram, or nothing within `milliseconds`.
  std::optional<std::string> Receive(int milliseconds) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, milliseconds) <= 0) return std::nullopt;
    char buffer[512];
    // One recv takes one whole datagram, so a test compares a complete message, such as both lines
    // of the READY one.
    const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return std::nullopt;
    return std::string(buffer, static_cast<size_t>(n));
  }

 private:
  std::string name_;
  int fd_ = -1;
  bool bound_ = false;
};

// Polls the child's standard output until it holds `text` or the time is up.
bool WaitForOutput(const ChildProcess& child, const std::string& text, int milliseconds) {
  // Time is counted in sleeps of 20 ms, so 10000 allows up to 500 looks at the output.
  for (int waited = 0; waited < milliseconds; waited += 20) {
    if (child.Stdout().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class ServiceProcessTest : public ::testing::Test {
 protected:
  ServiceProcessTest() {
    unitDir_ = registry_.directory() + "/units";
    std::filesystem::create_directory(unitDir_);
  }
  int Register(const char* which) {
    return RunToEnd(BuiltProgram("QRXSentrelManager"), {which}, {"SENTREL_SYSTEMD_UNIT_DIR=" + unitDir_, "SENTREL_DBUS_POLICY_DIR=" + unitDir_});
  }

  sentrel::testing::TempRegistry registry_;
  std::string unitDir_;
};

// WithParamInterface adds the parameter without a second ::testing::Test base. True selects an
// abstract socket name, false a path.
class UnderSystemd : public ServiceProcessTest, public ::testing::WithParamInterface<bool> {};

TEST_P(UnderSystemd, ReportsItsStatesInOrderAndEndsWithOneOnStop) {
  ASSERT_EQ(Register("-Service"), 0);
  const bool abstract = GetParam();
  // Abstract names are not kept apart by directories, so the process id separates concurrent runs.
  const std::string name = abstract ? "@sentrel-notify-" + std::to_string(::getpid()) : registry_.directory() + "/notify";
  // Bound before the child starts, so that its first datagram already has a receiver.
  NotifySocket notify(name);
  ASSERT_TRUE(notify.bound());

  ChildProcess service(BuiltProgram("QRXSentrelManager"), {},
                       {"NOTIFY_SOCKET=" + name, "INVOCATION_ID=0123456789abcdef", "SENTREL_SYSTEMD_UNIT_DIR=" + unitDir_, "SENTREL_DBUS_POLICY_DIR=" + unitDir_});
  EXPECT_EQ(notify.Receive(10000), "STATUS=Starting");
  EXPECT_EQ(notify.Receive(10000), "READY=1\nSTATUS=Running");
  ::kill(service.pid(), SIGTERM);
  EXPECT_EQ(notify.Receive(10000), "STOPPING=1\nSTATUS=Stopping");
  EXPECT_EQ(service.Wait(10000), 1);
  // The child has ended by now, so anything it sent would already be queued and a short wait is
  // enough.
  EXPECT_EQ(notify.Receive(200), std::nullopt) << "no state after stop-pending";
  // As a service, "Service started" goes to the event log, not to standard output.
  EXPECT_EQ(service.Stdout().find("Service started"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(NotifySockets, UnderSystemd, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Abstract" : "Path"; });

TEST_F(ServiceProcessTest, InstalledAsServiceButStartedByHandRunsAsLocalServer) {
  ASSERT_EQ(Register("-Service"), 0);
  // Neither NOTIFY_SOCKET nor INVOCATION_ID is passed here, unlike in the systemd case.
  ChildProcess server(BuiltProgram("QRXSentrelManager"), {"-Embedding"}, {"SENTREL_SYSTEMD_UNIT_DIR=" + unitDir_, "SENTREL_DBUS_POLICY_DIR=" + unitDir_});
  EXPECT_TRUE(WaitForOutput(server, "Service started\n", 10000)) << server.Stderr();
  // Output alone would also come from a process that printed and then ended.
  EXPECT_TRUE(server.running());
}

TEST_F(ServiceProcessTest, NeverRegisteredEndsWithFileNotFound) {
  // Nothing called Register in this test's fresh registry, and the exit status is then 2, the
  // value of ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(RunToEnd(BuiltProgram("QRXSentrelManager"), {}, {"SENTREL_SYSTEMD_UNIT_DIR=" + unitDir_, "SENTREL_DBUS_POLICY_DIR=" + unitDir_}), 2);
}

}  // namespace
