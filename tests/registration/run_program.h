// Starts a built program as a real child process with extra environment, its output kept in
// files, and waits for it with a time limit (a child that overstays is killed).
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sentrel::testing {

inline std::string BuiltProgram(const char* name) {
  const char* dir = std::getenv("SENTREL_BINARY_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/bin/" + name;
}

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ChildProcess {
 public:
  // argv[0] is the program path itself; env entries are "NAME=value" added to ours.
  ChildProcess(const std::string& program, const std::vector<std::string>& arguments,
               const std::vector<std::string>& env = {}) {
    char pattern[] = "/tmp/sentrel-child-XXXXXX";
    outputDir_ = ::mkdtemp(pattern);
    std::vector<std::string> argv{program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    pid_ = ::fork();
    if (pid_ == 0) {
      for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
      const int out = ::open((outputDir_ + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open((outputDir_ + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(err, 2);
      const int null = ::open("/dev/null", O_RDONLY);
      ::dup2(null, 0);
      std::vector<char*> raw;
      for (std::string& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      ::execv(program.c_str(), raw.data());
      ::_exit(127);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (running()) {
      ::kill(pid_, SIGKILL);
      Wait(5000);
    }
    std::error_code ignored;
    std::filesystem::remove_all(outputDir_, ignored);
  }

  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0 && !exited_; }

  // The exit status, or -1 when the child was still running after `milliseconds` (it is
  // then killed) or ended by a signal.
  int Wait(int milliseconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!exited_) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        exited_ = true;
        code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        exited_ = true;
        code_ = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return code_;
  }

  std::string Stdout() const { return ReadWholeFile(outputDir_ + "/stdout"); }
  std::string Stderr() const { return ReadWholeFile(outputDir_ + "/stderr"); }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
  int code_ = -1;
  std::string outputDir_;
};

// Runs the program to its end (at most `milliseconds`) and gives its exit status.
inline int RunToEnd(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& env = {}, int milliseconds = 30000) {
  ChildProcess child(program, arguments, env);
  return child.Wait(milliseconds);
}

}  // namespace sentrel::testing
