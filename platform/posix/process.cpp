// CreateProcessA, OpenProcess and GetExitCodeProcess over posix_spawn. Each child has a
// reaper thread blocked in waitpid on that child alone, so a child never stays a zombie
// whatever the process does with SIGCHLD, and its exit status is kept on its process object.
#include "platform/process.h"

#include "platform/handles.h"
#include "platform/workdir.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

// Starts children from Win32 arguments and follows them to their end. CreateProcessA turns the
// command line, environment block and flags into a posix_spawn call, then makes one ProcessObject
// that its two handles, the table of children and a detached reaper thread share. The reaper
// stores the exit status in that object and signals it, and GetExitCodeProcess reads it from
// there. OpenProcess finds the same object by process id, so it reaches only children started
// here.
extern char** environ;

namespace sentrel::platform {
namespace {

class ProcessObject final : public KernelObject {
 public:
  DWORD ExitCode() const { return exitCode_.load(); }
  // The code is stored before the signal, so a thread woken by it reads the final code and not
  // STILL_ACTIVE.
  void Finish(DWORD code) {
    exitCode_.store(code);
    Signal();
  }

 private:
  std::atomic<DWORD> exitCode_{STILL_ACTIVE};
};

// Children by process id, for OpenProcess; an entry lives while a handle or the reaper holds
// its object.
class ProcessTable {
 public:
  void Add(DWORD pid, const std::shared_ptr<ProcessObject>& process) {
    std::lock_guard<std::mutex> hold(lock_);
    // Expired entries are dropped at each addition, so the table does not grow with every child
    // ever started; an id the system has reused replaces the old entry.
    for (auto it = byId_.begin(); it != byId_.end();) {
      it = it->second.expired() ? byId_.erase(it) : std::next(it);
    }
    byId_[pid] = process;
  }
  std::shared_ptr<ProcessObject> Find(DWORD pid) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto it = byId_.find(pid);
    // lock() gives null when the object has gone but its entry has not been swept yet.
    return it == byId_.end() ? nullptr : it->second.lock();
  }

 private:
  std::mutex lock_;
  std::map<DWORD, std::weak_ptr<ProcessObject>> byId_;
};

ProcessTable& Processes() {
  static ProcessTable table;
  return table;
}

DWORD ExitCodeOf(int status) {
  if (WIFEXITED(status)) return static_cast<DWORD>(WEXITSTATUS(status));
  // A child ended by a signal gets the shell's convention: SIGKILL, 9, gives 137.
  if (WIFSIGNALED(status)) return 128u + static_cast<DWORD>(WTERMSIG(status));
  return 0;
}

void StartReaper(pid_t pid, std::shared_ptr<ProcessObject> process) {
  // The lambda owns a reference, so the object outlives closed handles until the child ends and
  // its status is stored.
  std::thread([pid, process = std::move(process)] {
    int status = 0;
    pid_t result;
    do {
      result = waitpid(pid, &status, 0);
    } while (result < 0 && errno == EINTR);
    // Reaped elsewhere (SIGCHLD ignored, say): the status is lost; the process has ended.
    process->Finish(result == pid ? ExitCodeOf(status) : 0);
  }).detach();
}

// "A=1\0B=2\0\0" as an envp array pointing into the block.
std::vector<char*> EnvironmentFromBlock(char* block) {
  std::vector<char*> envp;
  // Steps from string to string by length plus terminator; the empty string ends the block. The
  // pointers last only as long as the block.
  for (char* entry = block; *entry != '\0'; entry += std::strlen(entry) + 1) envp.push_back(entry);
  envp.push_back(nullptr);
  return envp;
}

bool HasPathSeparator(const std::string& program) {
  return program.find_first_of("\\/:") != std::string::npos;
}

DWORD ErrorFromSpawn(int error) {
  return error == EACCES || error == EPERM ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND;
}

class SpawnSetup {
 public:
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions_);
    posix_spawnattr_init(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

}  // namespace
}  // namespace sentrel::platform

using sentrel::platform::ProcessObject;

BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, void*, void*, BOOL, DWORD creationFlags,
                    void* environment, LPCSTR currentDirectory, STARTUPINFOA*,
                    PROCESS_INFORMATION* processInformation) {
  using namespace sentrel::platform;
  std::vector<std::string> words = SplitCommandLine(commandLine != nullptr ? commandLine : "");
  std::string program;
  if (applicationName != nullptr && *applicationName != '\0') {
    program = applicationName;
  } else if (!words.empty()) {
    program = words[0];
  }
  if (program.empty() || processInformation == nullptr) {
    SetLastError(program.empty() ? ERROR_FILE_NOT_FOUND : ERROR_INVALID_PARAMETER);
    return FALSE;
  }

  // Only a bare name is searched for in PATH; one with a slash, backslash or colon is taken as a
  // path.
  const bool searchPath = !HasPathSeparator(program);
  std::string executable = searchPath ? program : NativePath(program);
  if (!searchPath && executable.front() != '/' && currentDirectory != nullptr) {
    // A relative program is found from the caller's directory, not the child's.
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) executable = std::string(cwd) + "/" + executable;
  }
  if (words.empty()) words.push_back(program);
  words[0] = executable;

  std::vector<char*> argv;
  // argv points into words, so words must not change from here until the spawn.
  for (std::string& word : words) argv.push_back(word.data());
  argv.push_back(nullptr);
  std::vector<char*> envp = environment != nullptr ? EnvironmentFromBlock(static_cast<char*>(environment))
                                                   : std::vector<char*>{};

  SpawnSetup setup;
  // Handles are never inherited: the child keeps only its standard streams.
  posix_spawn_file_actions_addclosefrom_np(&setup.actions_, 3);
  std::string directory;
  if (currentDirectory != nullptr && *currentDirectory != '\0') {
    directory = NativePath(currentDirectory);
    posix_spawn_file_actions_addchdir_np(&setup.actions_, directory.c_str());
  }
  // posix_spawn ignores the mask and the default set unless their flags are set here.
  short attributeFlags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  if ((creationFlags & CREATE_NEW_PROCESS_GROUP) != 0) {
    attributeFlags |= POSIX_SPAWN_SETPGROUP;
    // Group 0 makes the child the leader of a new group whose id is its own process id.
    posix_spawnattr_setpgroup(&setup.attributes_, 0);
  }
  sigset_t noSignals;
  sigemptyset(&noSignals);
  // A blocked signal mask survives exec, so without this the child would inherit the calling
  // thread's.
  posix_spawnattr_setsigmask(&setup.attributes_, &noSignals);
  // Signals this process ignores or handles start with their default action in the child.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGPIPE, SIGCHLD, SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2}) {
    sigaddset(&defaults, signal);
  }
  posix_spawnattr_setsigdefault(&setup.attributes_, &defaults);
  posix_spawnattr_setflags(&setup.attributes_, attributeFlags);

  pid_t pid = 0;
  char** childEnvironment = environment != nullptr ? envp.data() : environ;
  const int error = searchPath
                        ? posix_spawnp(&pid, executable.c_str(), &setup.actions_, &setup.attributes_,
                                       argv.data(), childEnvironment)
                        : posix_spawn(&pid, executable.c_str(), &setup.actions_, &setup.attributes_,
                                      argv.data(), childEnvironment);
  // The spawn functions return the error number instead of setting errno.
  if (error != 0) {
    SetLastError(ErrorFromSpawn(error));
    return FALSE;
  }

  auto process = std::make_shared<ProcessObject>();
  Processes().Add(static_cast<DWORD>(pid), process);
  // There is no separate thread object: both handles stand for the process, and the thread id
  // repeats the process id.
  processInformation->hProcess = MakeHandle(process);
  processInformation->hThread = MakeHandle(process);
  processInformation->dwProcessId = static_cast<DWORD>(pid);
  processInformation->dwThreadId = static_cast<DWORD>(pid);
  StartReaper(pid, std::move(process));
  return TRUE;
}

HANDLE OpenProcess(DWORD, BOOL, DWORD processId) {
  // The table also finds an ended child while something still holds its object.
  auto process = sentrel::platform::Processes().Find(processId);
  if (process == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return sentrel::platform::MakeHandle(std::move(process));
}

BOOL GetExitCodeProcess(HANDLE handle, LPDWORD exitCode) {
  // The cast rejects handles to other kinds of object. While the child runs, the code read is
  // STILL_ACTIVE.
  auto process = std::dynamic_pointer_cast<ProcessObject>(sentrel::platform::HandleObject(handle));
  if (process == nullptr || exitCode == nullptr) {
    SetLastError(process == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *exitCode = process->ExitCode();
  return TRUE;
}
