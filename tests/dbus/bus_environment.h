// The program-wide private bus and registry of the D-Bus tests, with the helpers the tests
// share: the receiver's bus name, waits on its owner, commands run for their output.
#pragma once

#include "dbus/private_bus.h"
#include "manager/interfaces.h"
#include "support/temp_registry.h"

#include <gtest/gtest.h>
#include <sdbus-c++/sdbus-c++.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sentrel::testing {

using namespace std::chrono_literals;

// Gives the D-Bus tests a bus and a registry of their own and the means to watch a server come and
// go. BusEnvironment starts the bus, creates the registry and then writes the class's keys, so
// that activation starts dbus-test-server. Whether a server runs is judged by the owner of
// kBusName, which NoServerLeftTest waits to see gone before and after each test.
inline constexpr const char* kBusName = "org.sentrel.QRXSentrelManager.QRXSentrelMgr";

inline std::string BinaryDir() {
  const char* dir = std::getenv("SENTREL_BINARY_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/bin";
}

// A null name sets the key's default value. A failed assertion leaves only this function; the
// caller goes on with the test marked as failed.
inline void SetValue(const std::string& path, const char* name, const std::string& value) {
  sentrel::platform::UniqueHkey key;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  // The size counts the terminating null, as REG_SZ data does: "abc" is written as 4 bytes.
  ASSERT_EQ(RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                           static_cast<DWORD>(value.size() + 1)),
            ERROR_SUCCESS);
}

// One private bus and registry for the program: the process's bus connections are opened
// once and kept.
class BusEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    bus_ = std::make_unique<sentrel::testing::PrivateBus>();
    ASSERT_TRUE(bus_->ready());
    registry_ = std::make_unique<sentrel::testing::TempRegistry>();
    ::setenv("SENTREL_DBUS_TEST_LOG", (bus_->directory() + "/server.log").c_str(), 1);
    const std::string key = "CLSID\\" SENTREL_CLSID_TEXT;
    SetValue(key, nullptr, "QRXSentrelMgr Class");
    SetValue(key + "\\ProgID", nullptr, "QRXSentrelManager.QRXSentrelMgr.1");
    SetValue(key + "\\VersionIndependentProgID", nullptr, "QRXSentrelManager.QRXSentrelMgr");
    // The quotes keep a path with spaces together as one program name.
    SetValue(key + "\\LocalServer32", nullptr, "\"" + BinaryDir() + "/dbus-test-server\"");
  }
  void TearDown() override {
    // Taken down in the reverse order of SetUp.
    registry_.reset();
    bus_.reset();
  }
  // Valid only between SetUp and TearDown, since it dereferences bus_ without a check.
  static sentrel::testing::PrivateBus& bus() { return *bus_; }
  // The command line activation starts (LocalServer32).
  static void SetLocalServer(const std::string& commandLine) {
    SetValue("CLSID\\" SENTREL_CLSID_TEXT "\\LocalServer32", nullptr, commandLine);
  }

 private:
  // Static so that tests can reach the bus through the class, without the instance GoogleTest
  // owns.
  static inline std::unique_ptr<sentrel::testing::PrivateBus> bus_;
  std::unique_ptr<sentrel::testing::TempRegistry> registry_;
};

inline bool NameOwned() {
  // Opened at the first call and reused by each later poll, so the bus must be up by then.
  static auto connection = sdbus::createSessionBusConnection();
  auto driver = sdbus::createProxy(*connection, "org.freedesktop.DBus", "/org/freedesktop/DBus");
  bool owned = false;
  // Asks the bus driver rather than the receiver, so the question itself does not start a server.
  driver->callMethod("NameHasOwner").onInterface("org.freedesktop.DBus").withArguments(std::string(kBusName)).storeResultsTo(owned);
  return owned;
}

inline bool WaitForName(bool owned, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (NameOwned() == owned) return true;
    std::this_thread::sleep_for(20ms);
  }
  // One last look, so a change during the final sleep still counts and a zero timeout still checks
  // once.
  return NameOwned() == owned;
}

// Returns standard output only, and an empty string if the pipe cannot be opened. The exit status
// is dropped, so callers that need it have the shell print it.
inline std::string RunCommand(const std::string& command) {
  std::string output;
  if (std::FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[4096];
    std::size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, got);
    ::pclose(pipe);
  }
  return output;
}

struct Event {
  std::string name;
  std::vector<std::string> args;
  long long at;
};

// "AlertTrigger 3 server-a 1 5000" gives the args 3, server-a and 1, and at = 5000. A line of one
// word, such as "ready", has no args and at = 0. With more words the last must be a number, or
// std::stoll throws.
inline Event ParseEvent(const std::string& line) {
  std::istringstream in(line);
  Event event;
  in >> event.name;
  std::vector<std::string> words;
  for (std::string word; in >> word;) words.push_back(word);
  event.at = words.empty() ? 0 : std::stoll(words.back());
  if (!words.empty()) words.pop_back();
  event.args = words;
  return event;
}

// Each test starts with no server running and leaves none behind.
class NoServerLeftTest : public ::testing::Test {
 protected:
  // A fixture that overrides SetUp or TearDown has to call these too, or a server from one test
  // could answer the next.
  void SetUp() override { ASSERT_TRUE(WaitForName(false, 10s)); }
  void TearDown() override { EXPECT_TRUE(WaitForName(false, 10s)) << "the server did not end"; }
};

}  // namespace sentrel::testing
