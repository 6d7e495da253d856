// PrivateBus: a dbus-daemon of the test's own, on a socket in a temporary directory, made
// the session bus of this process and its children (DBUS_SESSION_BUS_ADDRESS); the system
// bus address points at nothing, so no client finds a receiver there.
#pragma once

#include "dbus/child_process.h"
#include "support/session_dbus_daemon.h"

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace sentrel::testing {

class PrivateBus {
 public:
  PrivateBus() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sentrel-bus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    dir_ = pattern;
    SessionDbusDaemon daemon = StartSessionDbusDaemon(dir_ + "/session.conf", dir_ + "/bus");
    daemon_ = std::move(daemon.process);
    if (daemon.address.empty()) return;
    address_ = daemon.address;
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_ + "/no-system-bus").c_str(), 1);
  }
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus() {
    daemon_.reset();
    std::error_code ignored;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ignored);
  }

  bool ready() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  const std::string& directory() const { return dir_; }

 private:
  std::string dir_;
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
};

}  // namespace sentrel::testing
