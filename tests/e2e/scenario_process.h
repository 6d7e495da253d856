// One scenario per process: the receiver's manager is one per process and is never torn
// down, so each test re-runs this program for itself alone, in a child with a private
// network namespace and a scratch directory of its own, and reports the child's result.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace sentrel::e2e {

// Set in the child: the full name of the one test it runs, and its scratch directory.
inline constexpr const char* kScenarioVariable = "SENTREL_E2E_SCENARIO";
inline constexpr const char* kRootVariable = "SENTREL_E2E_ROOT";

inline std::string CurrentTestName() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return info == nullptr ? std::string() : std::string(info->test_suite_name()) + "." + info->name();
}

// True in the child made for the running test.
inline bool InScenarioProcess() {
  const char* scenario = std::getenv(kScenarioVariable);
  return scenario != nullptr && scenario == CurrentTestName();
}

inline std::filesystem::path ScenarioRoot() {
  const char* root = std::getenv(kRootVariable);
  return root != nullptr ? std::filesystem::path(root) : std::filesystem::path();
}

inline std::string ReadWholeFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs the running test again in a child, at most `limit`: a fresh network and process
// namespace (whatever the scenario started ends with it), TMPDIR and the registry
// database inside a scratch directory that is removed afterwards. The child's failure,
// exit by signal or overrun becomes this test's failure, with the child's output.
inline void RunInChildProcess(std::chrono::seconds limit = std::chrono::seconds(120)) {
  namespace fs = std::filesystem;
  const std::string name = CurrentTestName();
  std::string pattern = (fs::temp_directory_path() / "sentrel-e2e-XXXXXX").string();
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  const fs::path root = pattern;
  const fs::path output = root / "child-output.txt";
  fs::create_directories(root / "tmp");

  std::vector<std::string> arguments{SENTREL_IN_NETNS_PATH, fs::read_symlink("/proc/self/exe").string(),
                                     "--gtest_filter=" + name, "--gtest_color=no"};
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string key = text.substr(0, text.find('='));
    if (key == "SENTREL_IN_NETNS" || key == "TMPDIR" || key == "SENTREL_REGISTRY" ||
        key == "SENTREL_REGISTRY_READONLY" || key == kScenarioVariable || key == kRootVariable) {
      continue;
    }
    environment.push_back(text);
  }
  environment.push_back(std::string(kScenarioVariable) + "=" + name);
  environment.push_back(std::string(kRootVariable) + "=" + root.string());
  environment.push_back("TMPDIR=" + (root / "tmp").string());
  environment.push_back("SENTREL_REGISTRY=" + (root / "registry.db").string());

  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A group of its own, so an overrun takes unshare and the namespace's first process.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);

  int status = 0;
  bool ended = false;
  if (spawned == 0) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ended && std::chrono::steady_clock::now() < deadline) {
      ended = ::waitpid(pid, &status, WNOHANG) == pid;
      if (!ended) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!ended) {
      ::kill(-pid, SIGKILL);
      ::waitpid(pid, &status, 0);
    }
  }
  const std::string log = ReadWholeFile(output);
  std::error_code ignored;
  fs::remove_all(root, ignored);

  ASSERT_EQ(spawned, 0) << "could not start " << arguments[0];
  ASSERT_TRUE(ended) << name << " overran " << limit.count() << " s:\n" << log;
  ASSERT_TRUE(WIFEXITED(status)) << name << " ended by signal " << WTERMSIG(status) << ":\n" << log;
  ASSERT_EQ(WEXITSTATUS(status), 0) << name << " failed:\n" << log;
  // A filter that matched nothing also exits 0: the child must have run the test.
  ASSERT_NE(log.find("[       OK ] " + name), std::string::npos) << log;
}

}  // namespace sentrel::e2e

// First statement of every scenario: in the test program itself, run the scenario in its
// own child and end here; in that child, go on with the scenario.
#define SENTREL_E2E_OWN_PROCESS()                 \
  do {                                            \
    if (!::sentrel::e2e::InScenarioProcess()) {   \
      ::sentrel::e2e::RunInChildProcess();        \
      return;                                     \
    }                                             \
  } while (false)
