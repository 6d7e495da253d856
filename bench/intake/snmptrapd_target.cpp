// snmptrapd as the comparison receiver: no MIBs, no name lookups, no AgentX, no syslog, a
// constant output format, so it does the least work it can for each trap it logs.
#include "snmptrapd_target.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <vector>

// posix_spawnp hands this to the child, which is how the variables set in Start reach it.
extern char** environ;

namespace sentrel::bench {
namespace {

// Start makes this the whole output format, so ReadOutput can compare complete lines with it.
constexpr std::string_view kTrapLine = "SENTREL-BENCH-TRAP";
constexpr std::string_view kReadyLine = "NET-SNMP version";
constexpr auto kStartTimeout = std::chrono::seconds(5);
constexpr auto kStopTimeout = std::chrono::seconds(3);

// Does not block. A true result has also reaped the child, so its pid must not be signalled or
// waited for afterwards.
bool Exited(int pid) {
  int status = 0;
  return ::waitpid(pid, &status, WNOHANG) == pid;
}

}  // namespace

SnmptrapdTarget::~SnmptrapdTarget() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    // Polls every 10 ms for up to 3 s; only then is SIGKILL sent, which cannot be caught, so the
    // blocking wait after it ends.
    const auto deadline = std::chrono::steady_clock::now() + kStopTimeout;
    bool gone = Exited(pid_);
    while (!gone && std::chrono::steady_clock::now() < deadline) {
      ::usleep(10000);
      gone = Exited(pid_);
    }
    if (!gone) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  // The child's end of the pipe is gone with it, so the reader sees end of file.
  if (reader_.joinable()) reader_.join();
  // Closed only after the join, because the reader uses this descriptor until it returns.
  if (output_ >= 0) ::close(output_);
  if (!directory_.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(directory_, ignored);
  }
}

std::string SnmptrapdTarget::Start() {
  std::string pattern = (std::filesystem::temp_directory_path() / "sentrel-trapd-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return "cannot make a temporary directory";
  // mkdtemp has filled in the pattern in place. directory_ stays empty until this succeeds, so the
  // destructor removes only a directory made here.
  directory_ = pattern;
  // The directory is snmptrapd's whole configuration path: nothing of the machine's is read.
  std::ofstream(directory_ + "/snmptrapd.conf") << "authCommunity log public\n";
  if (receiveBufferBytes_ > 0) std::ofstream(directory_ + "/snmp.conf") << "serverRecvBuf " << receiveBufferBytes_ << "\n";
  ::setenv("SNMPCONFPATH", directory_.c_str(), 1);
  const std::string persistent = directory_ + "/persist";
  std::filesystem::create_directory(persistent);
  ::setenv("SNMP_PERSISTENT_DIR", persistent.c_str(), 1);

  int pipeEnds[2];
  if (::pipe(pipeEnds) != 0) return "cannot make a pipe";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output becomes its only copy of the write end. Together with the parent
  // closing its own copy after the spawn, this lets the reader see end of file once the child
  // exits.
  posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
  posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
  const std::string errors = directory_ + "/stderr.txt";
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The child gets a backslash and an n, which snmptrapd itself expands to a newline after each
  // trap.
  const std::string format = std::string(kTrapLine) + "\\n";
  const std::string address = "udp:127.0.0.1:" + std::to_string(kPort);
  std::vector<std::string> args = {"snmptrapd", "-f", "-n", "-X", "-t", "-Lo", "-F", format, "-m", "", address};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change until the spawn returns.
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const int spawned = posix_spawnp(&pid_, "snmptrapd", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(pipeEnds[1]);
  output_ = pipeEnds[0];
  // posix_spawnp returns the error instead of setting errno, and pid_ is not dependable after a
  // failure; -1 keeps the destructor from signalling it.
  if (spawned != 0) {
    pid_ = -1;
    return "cannot start snmptrapd (is the snmptrapd package installed?)";
  }
  // Must run before the wait below, since only this thread sets ready_.
  reader_ = std::thread([this] { ReadOutput(); });

  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  while (!ready_.load() && std::chrono::steady_clock::now() < deadline) {
    if (Exited(pid_)) {
      // Exited has reaped the child, and the system may reuse its pid.
      pid_ = -1;
      return "snmptrapd ended at start-up";
    }
    ::usleep(10000);
  }
  return ready_.load() ? std::string() : "snmptrapd did not come up";
}

// Runs on reader_ until end of file or a read error. line outlives each read because a read may
// stop mid-line: "SENTREL-BE" followed by "NCH-TRAP" and a newline still counts as one trap.
void SnmptrapdTarget::ReadOutput() {
  std::string line;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(output_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::uint64_t traps = 0;
    for (ssize_t i = 0; i < n; ++i) {
      if (buffer[i] != '\n') {
        line.push_back(buffer[i]);
        continue;
      }
      if (line == kTrapLine) {
        // Tallied locally and added once per read, so a full buffer costs one atomic operation,
        // not one per trap.
        ++traps;
      } else if (std::string_view(line).starts_with(kReadyLine)) {
        ready_.store(true);
      }
      line.clear();
    }
    traps_.fetch_add(traps, std::memory_order_relaxed);
  }
}

std::string SnmptrapdTarget::Description() const {
  const std::string buffer =
      receiveBufferBytes_ > 0 ? "serverRecvBuf " + std::to_string(receiveBufferBytes_) : "default receive buffer";
  return "snmptrapd -f -n -X -t -Lo -F 'one line' -m '' on UDP " + std::to_string(kPort) + ", community public, " +
         buffer + ", lines counted from its standard output";
}

}  // namespace sentrel::bench
