// A system log of the test's own: in the test's private mount namespace (tests/support/
// in-netns gives each test program one, gone with it), /dev becomes a fresh tmpfs holding
// the few devices programs need and a datagram socket at /dev/log, so what the receiver
// logs through syslog(3) is read back here. Refuses to run outside such a namespace.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace sentrel::operations {

class PrivateSystemLog {
 public:
  PrivateSystemLog() = default;
  PrivateSystemLog(const PrivateSystemLog&) = delete;
  PrivateSystemLog& operator=(const PrivateSystemLog&) = delete;
  ~PrivateSystemLog() {
    if (socket_ >= 0) ::close(socket_);
  }

  // Empty on success, else what failed. Nothing of the machine's /dev is reachable through
  // a path of the test's own: the few devices are bound from descriptors opened before the
  // tmpfs hides them, so removing the test's files can never reach the real ones.
  std::string Start() {
    // The machine's own user namespace maps every id; a private one maps a few. Anywhere but
    // a private namespace the tmpfs would hide the machine's /dev, so refuse.
    if (!InPrivateUserNamespace()) return "not inside a private user namespace";
    static constexpr const char* kDevices[] = {"null", "zero", "full", "random", "urandom", "tty"};
    std::vector<int> kept;
    for (const char* device : kDevices) kept.push_back(::open((std::string("/dev/") + device).c_str(), O_PATH | O_CLOEXEC));
    std::string failed;
    if (::mount("tmpfs", "/dev", "tmpfs", 0, "mode=755") != 0) failed = Failed("tmpfs on /dev");
    for (size_t i = 0; i < kept.size(); ++i) {
      if (kept[i] < 0) continue;
      const std::string target = std::string("/dev/") + kDevices[i];
      const std::string source = "/proc/self/fd/" + std::to_string(kept[i]);
      if (failed.empty()) {
        const int fd = ::open(target.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0666);
        if (fd >= 0) ::close(fd);
        if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) failed = Failed(target);
      }
      ::close(kept[i]);
    }
    if (!failed.empty()) return failed;
    ::symlink("/proc/self/fd", "/dev/fd");
    ::symlink("/proc/self/fd/0", "/dev/stdin");
    ::symlink("/proc/self/fd/1", "/dev/stdout");
    ::symlink("/proc/self/fd/2", "/dev/stderr");
    socket_ = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (socket_ < 0) return Failed("socket");
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/dev/log");
    if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return Failed("bind /dev/log");
    ::chmod("/dev/log", 0666);
    return {};
  }

  // The records that arrived so far plus those arriving within limit, until one holds text.
  std::vector<std::string> WaitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      for (const std::string& record : records_) {
        if (record.find(text) != std::string::npos) return records_;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return records_;
      pollfd ready{socket_, POLLIN, 0};
      if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
      char buffer[4096];
      const ssize_t got = ::recv(socket_, buffer, sizeof buffer, 0);
      if (got > 0) records_.emplace_back(buffer, static_cast<size_t>(got));
    }
  }

 private:
  static bool InPrivateUserNamespace() {
    const int fd = ::open("/proc/self/uid_map", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    char map[256] = {};
    const ssize_t got = ::read(fd, map, sizeof map - 1);
    ::close(fd);
    return got > 0 && std::strstr(map, "4294967295") == nullptr;
  }

  static std::string Failed(const std::string& step) { return step + ": " + std::strerror(errno); }

  int socket_ = -1;
  std::vector<std::string> records_;
};

}  // namespace sentrel::operations
