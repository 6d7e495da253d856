// The receiver as an operator meets it, for one test in its own network namespace: a
// scratch registry with the components and the server registered, a dbus-daemon of the
// test's own as the session bus, the real QRXSentrelManager started by sentrel-console
// watch --init, and traps sent with net-snmp's snmptrap.
#pragma once

#include "support/logged_child_process.h"
#include "support/session_dbus_daemon.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

namespace sentrel::operations {

namespace fs = std::filesystem;

inline const std::string kBin = SENTREL_BIN_DIR;

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// text in single quotes for bash.
inline std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  return quoted + "'";
}

// The exit code of a bash command line (-1 when it did not end normally).
inline int Shell(const std::string& command) {
  const int status = std::system(("timeout 60 bash -c " + Quoted(command)).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline bool HaveProgram(const char* name) { return Shell(std::string("command -v ") + name + " >/dev/null") == 0; }

// Waits (bounded) until the file holds text; gives what it holds then.
inline std::string WaitForText(const fs::path& path, const std::string& text,
                               std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::string contents = ReadFile(path);
    if (contents.find(text) != std::string::npos || std::chrono::steady_clock::now() >= deadline) return contents;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

inline size_t CountLines(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// The PET trap the README's ./run sends: a temperature sensor past its upper critical threshold.
inline std::string PetTrapCommand(const std::string& source) {
  return "snmptrap -v 1 -c public 127.0.0.1:162 .1.3.6.1.4.1.3183.1.1 " + source +
         " 6 65801 123456 .1.3.6.1.4.1.3183.1.1.1 x '7856341234127856 90ABCDEF01234567 002A 314946A8 003C 20 20 10 "
         "20 30 03 01 595C5AFFFFFFFFFF 19 00000C6F 0001'";
}

class LiveReceiver : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sentrel-operations-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    ::setenv("SENTREL_REGISTRY", (dir_ / "registry.db").c_str(), 1);
    ASSERT_EQ(Shell(kBin + "/sentrel-regsvr /s " + SENTREL_COMPONENTS_PATH), 0);
    ASSERT_EQ(Shell(kBin + "/QRXSentrelManager -RegServer"), 0);
    SetSetting("gsStatusNotify", "1");
    bus_ = testing::StartSessionDbusDaemon((dir_ / "bus.conf").string(), (dir_ / "bus.socket").string(),
                                           (dir_ / "bus.log").string());
    ASSERT_FALSE(bus_.address.empty()) << "dbus-daemon did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address.c_str(), 1);
  }
  void TearDown() override {
    watch_.reset();
    bus_.process.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  void SetSetting(const std::string& name, const std::string& value, const std::string& key = kSettingsKey) {
    ASSERT_EQ(Shell(kBin + "/sentrel-reg add " + Quoted(key) + " /v " + name + " /d " + Quoted(value) + " /f >/dev/null"), 0)
        << name;
  }

  // sentrel-console watch --init: starts the receiver over the bus, subscribes, calls Init.
  void StartWatch() {
    watch_ = std::make_unique<testing::LoggedChildProcess>(
        std::vector<std::string>{kBin + "/sentrel-console", "watch", "--init"}, (dir_ / "watch.out").string());
    ASSERT_TRUE(watch_->started());
    const std::string said = WaitForText(dir_ / "watch.out", "Init: S_OK");
    ASSERT_NE(said.find("Init: S_OK"), std::string::npos) << said;
  }

  void SendPetTrap(const std::string& source = "192.0.2.10") { ASSERT_EQ(Shell(PetTrapCommand(source)), 0); }
  void SendJunk(const std::string& bytes) {
    ASSERT_EQ(Shell("printf %s " + Quoted(bytes) + " > /dev/udp/127.0.0.1/162"), 0);
  }

  fs::path journal() const { return dir_ / "alerts.jsonl"; }

  static constexpr const char* kSettingsKey = "HKLM\\SOFTWARE\\Brennick\\Maravel\\Console\\Sentrel";

  fs::path dir_;
  testing::SessionDbusDaemon bus_;
  std::unique_ptr<testing::LoggedChildProcess> watch_;
};

}  // namespace sentrel::operations
