// CreateProcessA, OpenProcess and GetExitCodeProcess with real child processes.
#include "platform/handles.h"
#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace fs = std::filesystem;

namespace {

// A temporary directory holding a script that reports what its process was given.
class ChildFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sentrel-process-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    script_ = dir_ / "report.sh";
    // The script takes its first argument as the output file and shifts it away, then prints each
    // remaining one in brackets, so that empty words and blanks show. Field 5 of /proc/PID/stat is
    // the process group. The stream is a temporary that closes at the end of the statement, which
    // matters because Linux refuses to execute a file still open for writing.
    std::ofstream(script_) << "#!/bin/sh\n"
                              "out=\"$1\"; shift\n"
                              "{\n"
                              "  for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done\n"
                              "  echo \"pgrp=$(cut -d' ' -f5 /proc/$$/stat) pid=$$\"\n"
                              "  echo \"cwd=$(pwd)\"\n"
                              "  echo \"mark=$SENTREL_TEST_MARK\"\n"
                              "  for fd in /proc/$$/fd/*; do echo \"fd=$(readlink $fd)\"; done\n"
                              "} > \"$out\"\n";
    // The execute bit is needed because the script is started directly as a program, through its
    // #! line.
    fs::permissions(script_, fs::perms::owner_all);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The script's path as a Windows path on drive C.
  std::string WindowsPath(const fs::path& path) const {
    std::string text = "C:" + path.string();
    for (char& c : text) c = c == '/' ? '\\' : c;
    return text;
  }

  // Starts the command line, waits for it to end with exit code 0 and returns the child's process
  // id, or 0 after recording a failure. The line is taken by value because CreateProcessA wants a
  // writable buffer. A null environment or directory means the child gets ours.
  static DWORD Run(std::string commandLine, void* environment = nullptr, const char* directory = nullptr) {
    PROCESS_INFORMATION info{};
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS, environment, directory, &startup, &info)) {
      ADD_FAILURE() << "CreateProcessA failed: " << GetLastError();
      return 0;
    }
    // The wait has to come before the exit code is read, since a running process reports
    // STILL_ACTIVE. It also guarantees that the report file is complete when Run returns.
    EXPECT_EQ(WaitForSingleObject(info.hProcess, 20000), WAIT_OBJECT_0);
    // Starts at a value the script never exits with, so a call that leaves it unwritten cannot
    // pass for exit code 0.
    DWORD code = 1234;
    EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return info.dwProcessId;
  }

  // Meant to be called after Run, when the script has finished writing. If there is no file the
  // text is simply empty, and the searches in the tests then fail.
  std::string Report() const {
    std::ifstream in(dir_ / "out.txt");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
  fs::path script_;
};

TEST_F(ChildFixture, ChildGetsTheWindowsWordsItsOwnGroupAndOurDirectoryAndEnvironment) {
  ::setenv("SENTREL_TEST_MARK", "inherited", 1);
  const std::string out = (dir_ / "out.txt").string();
  const DWORD pid = Run(WindowsPath(script_) + " " + out + " plain \"two words\" a\\\"b C:\\x\\\\ \"\"");
  ::unsetenv("SENTREL_TEST_MARK");
  const std::string report = Report();
  EXPECT_NE(report.find("[plain]\n[two words]\n[a\"b]\n[C:\\x\\\\]\n[]\n"), std::string::npos) << report;
  // Run asks for a new process group, so the child must lead it: its group id equals its own id,
  // which is also the id CreateProcessA reported.
  EXPECT_NE(report.find("pgrp=" + std::to_string(pid) + " pid=" + std::to_string(pid)), std::string::npos) << report;
  EXPECT_NE(report.find("cwd=" + fs::current_path().string() + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("mark=inherited\n"), std::string::npos) << report;
}

TEST_F(ChildFixture, HandlesAreNotInherited) {
  const fs::path held = dir_ / "held-open";
  std::ofstream(held) << "x";
  const int fd = ::open(held.c_str(), O_RDONLY);  // no O_CLOEXEC: exec alone would pass it on
  // A number of 3 or more shows that the file did not land on one of the standard streams, which a
  // child does receive.
  ASSERT_GE(fd, 3);
  Run(WindowsPath(script_) + " " + (dir_ / "out.txt").string());
  ::close(fd);
  const std::string report = Report();
  // Finding the script's own output file first proves that the listing of descriptors works. Only
  // then does the absence of held-open mean anything.
  EXPECT_NE(report.find("fd=" + (dir_ / "out.txt").string() + "\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("fd=" + held.string() + "\n"), std::string::npos) << report;
}

TEST_F(ChildFixture, GivenDirectoryAndEnvironmentBlockReplaceOurs) {
  // An environment block is a run of null-ended NAME=value strings closed by one more null. The
  // last null written here ends OTHER=1, and the one the compiler adds to the literal closes the
  // block.
  char environment[] = "SENTREL_TEST_MARK=from block\0OTHER=1\0";
  Run(script_.string() + " " + (dir_ / "out.txt").string(), environment, WindowsPath(dir_).c_str());
  const std::string report = Report();
  EXPECT_NE(report.find("cwd=" + dir_.string() + "\n"), std::string::npos) << report;
  EXPECT_NE(report.find("mark=from block\n"), std::string::npos) << report;
}

TEST_F(ChildFixture, ProgramWithoutSeparatorIsSearchedInPath) {
  // Only the bare name sh is looked up in PATH. The script is then an ordinary argument to it,
  // followed by the report file and the word to look for.
  Run("sh " + script_.string() + " " + (dir_ / "out.txt").string() + " via-path");
  EXPECT_NE(Report().find("[via-path]\n"), std::string::npos);
}

// The failure must come from CreateProcessA itself, not later as the exit code of a child that
// could not start. Blank lines and unknown programs count as not found, while a file that exists
// without execute permission is access denied.
TEST_F(ChildFixture, ProgramThatCannotRunFailsAtOnce) {
  struct Row {
    std::string commandLine;
    DWORD error;
  };
  const fs::path notExecutable = dir_ / "plain.txt";
  std::ofstream(notExecutable) << "text\n";
  const Row rows[] = {
      {"", ERROR_FILE_NOT_FOUND},
      {"   ", ERROR_FILE_NOT_FOUND},
      {WindowsPath(dir_ / "missing") + " x", ERROR_FILE_NOT_FOUND},
      {"sentrel-no-such-program-anywhere", ERROR_FILE_NOT_FOUND},
      {notExecutable.string(), ERROR_ACCESS_DENIED},
  };
  for (const Row& row : rows) {
    // A fresh copy for each row, because the command line is passed as a writable buffer and the
    // row's own text is still needed for the messages.
    std::string line = row.commandLine;
    PROCESS_INFORMATION info{};
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    // Clears the code left by the previous row, so that an equal error from an earlier call cannot
    // satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
        << row.commandLine;
    EXPECT_EQ(GetLastError(), row.error) << row.commandLine;
  }
}

// The state letter in the stat line follows the program name in parentheses. The name may itself
// contain a parenthesis, so the last one is searched for, and the state is two characters on: in
// "12 (sh) Z" the parenthesis is at 6 and the Z at 8. A file that cannot be opened counts as gone.
bool IsZombieOrGone(DWORD pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(Process, ExitCodeIsStillActiveWhileRunningThenTheStatusAndTheChildIsReaped) {
  // The shell blocks in read until its input ends, and only then exits with 7. This lets the test
  // decide when the child stops.
  std::string line = "sh -c \"read x; exit 7\"";
  int input[2];
  ASSERT_EQ(::pipe(input), 0);
  // The child's standard input is the pipe's read end, so it runs until the write end closes.
  const int savedInput = ::dup(0);
  ::dup2(input[0], 0);
  PROCESS_INFORMATION info{};
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  // The result is kept and asserted only after standard input has been put back. An assertion here
  // would leave the function with the test process still reading from the pipe.
  const BOOL started = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP,
                                      nullptr, nullptr, &startup, &info);
  ::dup2(savedInput, 0);
  ::close(savedInput);
  ::close(input[0]);
  ASSERT_TRUE(started);

  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  // A short wait that must time out confirms that the child is really running, not merely reported
  // as such.
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 50), WAIT_TIMEOUT);
  // The second handle is opened by id while the child still runs. Later both handles have to give
  // the same exit code, so the status belongs to the process and not to the handle that started
  // it.
  HANDLE opened = OpenProcess(PROCESS_ALL_ACCESS, FALSE, info.dwProcessId);
  ASSERT_NE(opened, nullptr);
  ::close(input[1]);

  // Closing the write end made the child's read hit end of file. That works only if the child
  // holds no copy of the write end itself, or it would wait for ever and this wait would run out.
  EXPECT_EQ(WaitForSingleObject(opened, 20000), WAIT_OBJECT_0);
  ASSERT_TRUE(GetExitCodeProcess(opened, &code));
  EXPECT_EQ(code, 7u);
  ASSERT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 7u);

  // The wait on the handle can return before the process's entry in /proc has changed, so the test
  // polls with a limit instead of looking once.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!IsZombieOrGone(info.dwProcessId) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The reaper collected it: no entry at all, not even a zombie.
  const auto gone = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (fs::exists("/proc/" + std::to_string(info.dwProcessId)) && std::chrono::steady_clock::now() < gone) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_FALSE(fs::exists("/proc/" + std::to_string(info.dwProcessId)));

  CloseHandle(opened);
  CloseHandle(info.hThread);
  CloseHandle(info.hProcess);
  // With every handle closed and the process ended, its id names nothing any more. The
  // reaper thread lets go of the process object just after signalling it, so allow it a
  // moment to do so.
  HANDLE again = nullptr;
  const auto released = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  do {
    // A handle obtained in the last round is closed before the next attempt, since the object can
    // only go away once no handle refers to it.
    if (again != nullptr) CloseHandle(again);
    // Reset in each round, so the error checked after the loop comes from the last OpenProcess
    // call.
    SetLastError(0);
    again = OpenProcess(PROCESS_ALL_ACCESS, FALSE, info.dwProcessId);
    if (again != nullptr) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  } while (again != nullptr && std::chrono::steady_clock::now() < released);
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(Process, ExitCodeOfSomethingElseFails) {
  DWORD code = 0;
  EXPECT_FALSE(GetExitCodeProcess(nullptr, &code));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  // The test's own process is alive, yet it cannot be opened: a valid system process id is not
  // enough for OpenProcess to succeed.
  EXPECT_EQ(OpenProcess(PROCESS_ALL_ACCESS, FALSE, static_cast<DWORD>(::getpid())), nullptr);
}

}  // namespace
