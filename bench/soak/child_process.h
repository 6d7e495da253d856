// ChildProcess: a program the harness starts with pipes on its standard input and output
// and its standard error in a file, read line by line with a deadline, ended with SIGKILL
// when it is let go. Every wait is bounded.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace sentrel::soak {

class ChildProcess {
 public:
  // environment: variables set (or replaced) in the child on top of the harness's own.
  // stdoutPath: standard output into that file instead of the pipe (a child that logs a
  // lot must never block on a pipe nobody reads).
  ChildProcess(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
               const std::string& stderrPath, const std::string& stdoutPath = {});
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess();

  bool started() const { return pid_ > 0 || exit_.has_value(); }
  pid_t pid() const { return pid_; }

  // The next line of standard output; nothing when none came before the deadline or the
  // stream ended.
  std::optional<std::string> ReadLine(std::chrono::milliseconds timeout);
  // The first line starting with prefix, skipping the others.
  std::optional<std::string> ReadLineStartingWith(const std::string& prefix, std::chrono::milliseconds timeout);
  // Every line that is already waiting or arrives within timeout of the last one.
  std::vector<std::string> DrainLines(std::chrono::milliseconds quiet);

  void Write(const std::string& text);
  void CloseStdin();
  void Signal(int signal);
  // The exit status, 128 + the signal for a signalled end; nothing when it did not end in time.
  std::optional<int> Wait(std::chrono::milliseconds timeout);
  // Still running (not reaped)?
  bool Running();
  void Kill();

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string buffer_;
  std::optional<int> exit_;
};

}  // namespace sentrel::soak
