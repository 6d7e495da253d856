// LoggedChildProcess: a program a test starts (found on PATH) with its standard output and
// error appended to a file; asked to end (SIGTERM, then SIGKILL) when the test lets it go.
// Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace sentrel::testing {

class LoggedChildProcess {
 public:
  // extraEnvironment: "NAME=value" entries placed before the test's own environment.
  LoggedChildProcess(const std::vector<std::string>& arguments, const std::string& outputPath,
                     const std::vector<std::string>& extraEnvironment = {}) {
    std::vector<std::string> words(arguments);
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment(extraEnvironment);
    for (char** entry = environ; *entry != nullptr; ++entry) environment.emplace_back(*entry);
    std::vector<char*> envp;
    for (std::string& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  LoggedChildProcess(const LoggedChildProcess&) = delete;
  LoggedChildProcess& operator=(const LoggedChildProcess&) = delete;
  ~LoggedChildProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    if (!Wait(std::chrono::seconds(5))) {
      ::kill(pid_, SIGKILL);
      Wait(std::chrono::seconds(5));
    }
  }

  bool started() const { return pid_ > 0; }

  // True, with the wait status, once it ended within `limit`.
  bool Wait(std::chrono::milliseconds limit, int* status = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
      int result = 0;
      const pid_t done = ::waitpid(pid_, &result, WNOHANG);
      if (done == pid_ || done < 0) {
        pid_ = -1;
        if (status != nullptr) *status = result;
        return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace sentrel::testing
