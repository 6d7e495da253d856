// The registry shared between processes: this test program re-runs itself as the writer
// process (SENTREL_REGTEST_CHILD), so parent and children use one database file.
#include "registry_fixture.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

namespace sentrel::testing {
namespace {

constexpr const char* kChildRole = "SENTREL_REGTEST_CHILD";
constexpr const char* kStressKey = "SOFTWARE\\Stress";

// Child: "<prefix> <count>" writes count values <prefix><i> = "<i>", each with its own
// create, set and close, as separate processes would.
int RunWriter(const char* role) {
  char prefix[32] = {};
  int count = 0;
  if (std::sscanf(role, "%31s %d", prefix, &count) != 2) return 2;
  for (int i = 0; i < count; ++i) {
    UniqueHkey key;
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, kStressKey, key.put()) != ERROR_SUCCESS) return 3;
    const std::string name = prefix + std::to_string(i);
    const std::string text = std::to_string(i);
    if (RegSetValueExA(key.get(), name.c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1)) != ERROR_SUCCESS) {
      return 4;
    }
  }
  return 0;
}

// Runs before GoogleTest's main in a child and ends the process there.
const bool kIsChild = [] {
  const char* role = std::getenv(kChildRole);
  if (role == nullptr) return false;
  std::_Exit(RunWriter(role));
}();

pid_t StartWriter(const std::string& role) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv(kChildRole, role.c_str(), 1);
    ::execl("/proc/self/exe", "registry-writer", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// The child's exit status, or -1 when it had to be killed after the timeout.
int WaitBounded(pid_t pid, std::chrono::seconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(RegistryTest, ValuesWrittenByAnotherProcessPersist) {
  ASSERT_FALSE(kIsChild);
  const pid_t writer = StartWriter("persist 3");
  ASSERT_GT(writer, 0);
  ASSERT_EQ(WaitBounded(writer, std::chrono::seconds(30)), 0);

  UniqueHkey key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kStressKey, 0, KEY_READ, key.put()),
            ERROR_SUCCESS);
  EXPECT_EQ(Bytes(key.get(), "persist2"), std::string("2", 2));
  EXPECT_EQ(ValueNames(key.get()), (std::vector<std::string>{"persist0", "persist1", "persist2"}));
}

TEST_F(RegistryTest, TwoWriterProcessesAtOnceLoseNothing) {
  constexpr int kCount = 200;
  const pid_t first = StartWriter("a " + std::to_string(kCount));
  const pid_t second = StartWriter("b " + std::to_string(kCount));
  ASSERT_GT(first, 0);
  ASSERT_GT(second, 0);
  // Read while they write: every read sees a whole value or none.
  for (int i = 0; i < 50; ++i) {
    UniqueHkey key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kStressKey, 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
      continue;
    }
    LONG rc = 0;
    const std::string seen = Bytes(key.get(), "a10", &rc);
    if (rc == ERROR_SUCCESS) {
      EXPECT_EQ(seen, std::string("10", 3));
    }
  }
  EXPECT_EQ(WaitBounded(first, std::chrono::seconds(60)), 0);
  EXPECT_EQ(WaitBounded(second, std::chrono::seconds(60)), 0);

  UniqueHkey key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kStressKey, 0, KEY_READ, key.put()),
            ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             &values, nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 2u * kCount);
  EXPECT_EQ(Bytes(key.get(), "b199"), std::string("199", 4));
}

TEST_F(RegistryTest, ForkedChildWithoutExecUsesItsOwnConnection) {
  UniqueHkey key = Create(HKEY_LOCAL_MACHINE, kStressKey);  // the parent's pool is in use
  ASSERT_EQ(SetText(key.get(), "before", "1"), ERROR_SUCCESS);
  const pid_t child = ::fork();
  if (child == 0) {
    // The inherited handle still names the key.
    const LONG rc = SetText(key.get(), "fromChild", "2");
    ::_exit(rc == ERROR_SUCCESS ? 0 : 10 + rc);
  }
  ASSERT_GT(child, 0);
  ASSERT_EQ(WaitBounded(child, std::chrono::seconds(30)), 0);
  EXPECT_EQ(Bytes(key.get(), "fromChild"), std::string("2", 2));
  EXPECT_EQ(SetText(key.get(), "after", "3"), ERROR_SUCCESS);
}

TEST_F(RegistryTest, ReadOnlyChildGetsAccessDenied) {
  registry_.SetReadOnly(true);
  const pid_t writer = StartWriter("denied 1");
  ASSERT_GT(writer, 0);
  EXPECT_EQ(WaitBounded(writer, std::chrono::seconds(30)), 3);  // its RegCreateKeyA got 5
}

}  // namespace
}  // namespace sentrel::testing
