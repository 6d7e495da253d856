// Service control on systemd: unit files as service entries, systemctl for enable, stop and
// disable, the dispatcher with SIGTERM as the stop request, and status over the notify socket.
#include "platform/service.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Carries the Win32 service calls over to systemd. The control side turns service handles into
// unit files in one directory and runs systemctl when that directory is the system's own and
// systemd is running. The service side is entered through StartServiceCtrlDispatcherA, which runs
// the service main on a new thread while the calling thread waits for SIGTERM or for that main to
// end. The service main registers its handler while the dispatcher is active, then reports states
// that go out as notify messages. Both sides share only the unit format: its Type=notify relies on
// the READY=1 sent for SERVICE_RUNNING.
extern char** environ;

namespace {

constexpr const char* kSystemUnitDirectory = "/etc/systemd/system";

// Stands behind both manager and service handles, told apart by isManager. A service takes its own
// copy of the directory, so it stays usable after its manager handle is closed. CloseServiceHandle
// frees either kind.
struct ServiceHandle {
  bool isManager;
  std::string unitDirectory;
  std::string name;
};

SC_HANDLE ToHandle(ServiceHandle* h) { return reinterpret_cast<SC_HANDLE>(h); }
ServiceHandle* FromHandle(SC_HANDLE h) { return reinterpret_cast<ServiceHandle*>(h); }

std::string UnitDirectory() {
  const char* configured = std::getenv("SENTREL_SYSTEMD_UNIT_DIR");
  return configured != nullptr && *configured != '\0' ? configured : kSystemUnitDirectory;
}

std::string UnitPath(const ServiceHandle& service) {
  return service.unitDirectory + "/" + service.name + ".service";
}

// systemctl is used only for the system's own unit directory on a machine that runs systemd;
// a configured directory (tests, staging) is never handed to it.
bool SystemdManages(const std::string& unitDirectory) {
  struct stat info;
  return unitDirectory == kSystemUnitDirectory && stat("/run/systemd/system", &info) == 0 &&
         S_ISDIR(info.st_mode);
}

// Waits for systemctl to end and returns its exit code, or -1 when it could not be started, waited
// for, or was ended by a signal.
int RunSystemctl(std::vector<std::string> arguments) {
  // Inserted before any pointer is taken, since growing the vector could move the strings argv
  // points into.
  arguments.insert(arguments.begin(), "systemctl");
  std::vector<char*> argv;
  for (std::string& a : arguments) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  if (posix_spawnp(&child, "systemctl", nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program path of a Windows binary-path text: the quoted first word, or up to a blank.
std::string ProgramOfBinaryPath(const char* binaryPath) {
  std::string_view text = binaryPath;
  if (!text.empty() && text.front() == '"') {
    text.remove_prefix(1);
    // Without a closing quote, find returns npos and the whole remainder is the path. For "/opt/a
    // b/x" -s, quotes included, the result is /opt/a b/x.
    return std::string(text.substr(0, text.find('"')));
  }
  return std::string(text.substr(0, text.find(' ')));
}

// A word of a unit file's command line: double-quoted, with the escapes systemd reads back
// (backslash, quote) and its specifier and variable signs doubled.
std::string QuoteForUnit(const std::string& word) {
  std::string quoted = "\"";
  for (char c : word) {
    // For example, a%b"c comes out as a%%b\"c inside the outer quotes.
    if (c == '\\' || c == '"') quoted += '\\';
    if (c == '%' || c == '$') quoted += c;
    quoted += c;
  }
  return quoted + "\"";
}

std::string UnitOfDependency(std::string_view name) {
  // The size test makes this a whole-name match; strncasecmp alone would also accept a prefix such
  // as RPC.
  if (strncasecmp(name.data(), "RPCSS", name.size()) == 0 && name.size() == 5) return "dbus.service";
  return std::string(name) + ".service";
}

std::string UnitText(const char* displayName, DWORD startType, const char* binaryPath,
                     const char* dependencies) {
  std::string text = "[Unit]\nDescription=";
  text += displayName;
  text += "\n";
  // The dependencies are a Win32 multi-string: each name ends in a null and an empty name ends the
  // list, so A, null, B, null, null gives two units. Requires pulls a unit in but does not order
  // it, hence the After beside it.
  for (const char* d = dependencies; d != nullptr && *d != '\0'; d += std::strlen(d) + 1) {
    const std::string unit = UnitOfDependency(d);
    text += "Requires=" + unit + "\nAfter=" + unit + "\n";
  }
  // With Type=notify, systemd holds the start as unfinished until READY=1 arrives, and
  // NotifyAccess=main makes it accept that only from the main process.
  text += "\n[Service]\nType=notify\nNotifyAccess=main\nExecStart=";
  text += QuoteForUnit(ProgramOfBinaryPath(binaryPath));
  text += "\n";
  // Other start types get no [Install] section, and CreateServiceA does not enable them.
  if (startType == SERVICE_AUTO_START) text += "\n[Install]\nWantedBy=multi-user.target\n";
  return text;
}

// Written beside its final name and renamed over it, so a reader never sees half a unit.
bool WriteFileAtomically(const std::string& path, const std::string& text) {
  const std::string temporary = path + ".tmp";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so that a crash does not leave the final name on a file
  // whose contents never reached the disk.
  const bool written = done == text.size() && fsync(fd) == 0;
  close(fd);
  if (!written || rename(temporary.c_str(), path.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

// Everything but a missing path becomes ERROR_ACCESS_DENIED, a full disk included.
DWORD ErrorOfErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    default: return ERROR_ACCESS_DENIED;
  }
}

// The one service this process dispatches.
struct Dispatcher {
  // Guards active and serviceName. The handler is atomic instead because the signal loop reads it
  // without the lock, so the handler itself runs with no lock held.
  std::mutex lock;
  bool active = false;
  std::string serviceName;
  std::atomic<LPHANDLER_FUNCTION> handler{nullptr};
};

Dispatcher& TheDispatcher() {
  static Dispatcher* dispatcher = new Dispatcher;  // never destroyed: threads may outlive exit
  return *dispatcher;
}

// A fixed non-null marker that is compared and never dereferenced; RegisterServiceCtrlHandlerA
// returns it and SetServiceStatus accepts nothing else.
SERVICE_STATUS_HANDLE const kStatusHandle =
    reinterpret_cast<SERVICE_STATUS_HANDLE>(static_cast<ULONG_PTR>(0x5E5));

// READY=1 and STOPPING=1 are what systemd acts on; the STATUS texts are only shown to people.
const char* NotifyMessage(DWORD state) {
  switch (state) {
    case SERVICE_START_PENDING: return "STATUS=Starting";
    case SERVICE_RUNNING: return "READY=1\nSTATUS=Running";
    case SERVICE_STOP_PENDING: return "STOPPING=1\nSTATUS=Stopping";
    case SERVICE_STOPPED: return "STATUS=Stopped";
    case SERVICE_PAUSED: return "STATUS=Paused";
    default: return "STATUS=Pending";
  }
}

// One datagram to $NOTIFY_SOCKET: a path, or an abstract name when it starts with '@'.
bool SendNotify(const char* message) {
  const char* socketName = std::getenv("NOTIFY_SOCKET");
  if (socketName == nullptr || socketName[0] == '\0') return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t length = std::strlen(socketName);
  // Leaves at least one zero byte after the name, so a path in the zeroed address stays
  // terminated.
  if (length >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, socketName, length);
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';
  // The length must leave out the bytes after the name, because in an abstract address every
  // counted byte belongs to the name. For @ab the name takes 3 bytes, the leading null included,
  // and on Linux the address 2 + 3 = 5.
  const auto addressLength = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + length);
  const int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const ssize_t sent = sendto(fd, message, std::strlen(message), MSG_NOSIGNAL,
                              reinterpret_cast<const sockaddr*>(&address), addressLength);
  close(fd);
  return sent == static_cast<ssize_t>(std::strlen(message));
}

}  // namespace

// The directory is read from the environment once, here, and passed on to the services opened
// through this handle. Any access beyond SC_MANAGER_CONNECT needs a directory this process can
// write to.
SC_HANDLE OpenSCManagerA(LPCSTR, LPCSTR, DWORD desiredAccess) {
  const std::string directory = UnitDirectory();
  struct stat info;
  if (stat(directory.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  if ((desiredAccess & ~SC_MANAGER_CONNECT) != 0 && access(directory.c_str(), W_OK | X_OK) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return ToHandle(new ServiceHandle{true, directory, {}});
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD) {
  ServiceHandle* scm = FromHandle(manager);
  if (scm == nullptr || !scm->isManager || serviceName == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto* service = new ServiceHandle{false, scm->unitDirectory, serviceName};
  struct stat info;
  // A service exists exactly when its unit file does; whether it is running plays no part.
  if (stat(UnitPath(*service).c_str(), &info) != 0) {
    delete service;
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  return ToHandle(service);
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName, DWORD, DWORD,
                         DWORD startType, DWORD, LPCSTR binaryPathName, LPCSTR, LPDWORD,
                         LPCSTR dependencies, LPCSTR, LPCSTR) {
  ServiceHandle* scm = FromHandle(manager);
  if (scm == nullptr || !scm->isManager || serviceName == nullptr || binaryPathName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* service = new ServiceHandle{false, scm->unitDirectory, serviceName};
  const std::string path = UnitPath(*service);
  struct stat info;
  // Checked first because WriteFileAtomically renames over its target and would replace an
  // existing unit.
  if (stat(path.c_str(), &info) == 0) {
    delete service;
    SetLastError(ERROR_SERVICE_EXISTS);
    return nullptr;
  }
  const std::string text =
      UnitText(displayName != nullptr ? displayName : serviceName, startType, binaryPathName, dependencies);
  if (!WriteFileAtomically(path, text)) {
    const int error = errno;
    delete service;
    SetLastError(ErrorOfErrno(error));
    return nullptr;
  }
  if (SystemdManages(scm->unitDirectory)) {
    // The reload comes first so that systemd knows the new unit before it is enabled. The results
    // are not checked: a returned handle means the unit file was written.
    RunSystemctl({"daemon-reload"});
    if (startType == SERVICE_AUTO_START) RunSystemctl({"enable", "--quiet", service->name + ".service"});
  }
  return ToHandle(service);
}

// Handles the stop request only; other controls fail with ERROR_INVALID_PARAMETER.
BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  ServiceHandle* entry = FromHandle(service);
  if (entry == nullptr || entry->isManager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Filled in before the control is examined, so the caller finds SERVICE_STOPPED there even when
  // the call fails.
  if (status != nullptr) *status = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 0, 0, 0, 0, 0};
  if (control != SERVICE_CONTROL_STOP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!SystemdManages(entry->unitDirectory) ||
      RunSystemctl({"stop", "--no-block", entry->name + ".service"}) != 0) {
    SetLastError(ERROR_SERVICE_NOT_ACTIVE);
    return FALSE;
  }
  if (status != nullptr) status->dwCurrentState = SERVICE_STOP_PENDING;
  return TRUE;
}

// Removes the unit file but neither stops a running service nor frees the handle, which still
// needs CloseServiceHandle.
BOOL DeleteService(SC_HANDLE service) {
  ServiceHandle* entry = FromHandle(service);
  if (entry == nullptr || entry->isManager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const bool managed = SystemdManages(entry->unitDirectory);
  // Disabled while the unit file still exists, so systemctl can find the unit and remove its
  // links; the reload after unlink makes systemd forget the definition.
  if (managed) RunSystemctl({"disable", "--quiet", entry->name + ".service"});
  if (unlink(UnitPath(*entry).c_str()) != 0) {
    SetLastError(ErrorOfErrno(errno));
    return FALSE;
  }
  if (managed) RunSystemctl({"daemon-reload"});
  return TRUE;
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  if (handle == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete FromHandle(handle);
  return TRUE;
}

// Blocks until the service main returns. Only the first table entry is used, as one process
// dispatches one service.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceTable) {
  if (serviceTable == nullptr || serviceTable[0].lpServiceName == nullptr ||
      serviceTable[0].lpServiceProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // systemd sets both variables for a notify service. Without them the process was started another
  // way, and this error is the usual Win32 cue for a program to run as a console program.
  const char* notifySocket = std::getenv("NOTIFY_SOCKET");
  const char* invocation = std::getenv("INVOCATION_ID");
  if (notifySocket == nullptr || *notifySocket == '\0' || invocation == nullptr || *invocation == '\0') {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  Dispatcher& dispatcher = TheDispatcher();
  {
    std::lock_guard<std::mutex> hold(dispatcher.lock);
    if (dispatcher.active) {
      SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
      return FALSE;
    }
    dispatcher.active = true;
    dispatcher.serviceName = serviceTable[0].lpServiceName;
  }

  // Blocked before the service thread exists, so every thread made from here on inherits
  // the mask and SIGTERM is taken only by the signalfd below.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  const int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);
  const int finishedFd = eventfd(0, EFD_CLOEXEC);
  if (signalFd < 0 || finishedFd < 0) {
    if (signalFd >= 0) close(signalFd);
    if (finishedFd >= 0) close(finishedFd);
    // Clearing active lets a later call try again.
    std::lock_guard<std::mutex> hold(dispatcher.lock);
    dispatcher.active = false;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }

  std::string name = serviceTable[0].lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA serviceMain = serviceTable[0].lpServiceProc;
  // Capturing name by reference is sound because the thread is joined before this function
  // returns.
  std::thread serviceThread([&name, serviceMain, finishedFd] {
    char* argv[] = {name.data(), nullptr};
    serviceMain(1, argv);
    // A nonzero counter makes the eventfd readable, which wakes the poll loop. Nothing reads it
    // back, so it stays readable.
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(finishedFd, &one, sizeof one);
  });

  for (;;) {
    pollfd fds[2] = {{signalFd, POLLIN, 0}, {finishedFd, POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // Tested before the signal, so a stop request that arrives together with the end of the
    // service main does not reach the handler.
    if ((fds[1].revents & POLLIN) != 0) break;
    if ((fds[0].revents & POLLIN) != 0) {
      signalfd_siginfo info;
      // Reading takes the signal off the descriptor; otherwise poll would report the same one
      // again at once.
      if (read(signalFd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
        // The handler runs on the dispatcher's thread, and the loop does not poll again until it
        // returns.
        if (LPHANDLER_FUNCTION handler = dispatcher.handler.load()) handler(SERVICE_CONTROL_STOP);
      }
    }
  }
  // Joined before the descriptors are closed, since the thread writes to finishedFd as its last
  // act and a closed number could already belong to another file.
  serviceThread.join();
  close(signalFd);
  close(finishedFd);
  std::lock_guard<std::mutex> hold(dispatcher.lock);
  dispatcher.active = false;
  // Cleared so that a later dispatch does not call a handler left from this one.
  dispatcher.handler.store(nullptr);
  return TRUE;
}

// Succeeds only while the dispatcher is active and for the name it was started with, ignoring
// case. A second registration replaces the first handler.
SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR serviceName, LPHANDLER_FUNCTION handler) {
  Dispatcher& dispatcher = TheDispatcher();
  std::lock_guard<std::mutex> hold(dispatcher.lock);
  if (!dispatcher.active || serviceName == nullptr || handler == nullptr ||
      strcasecmp(serviceName, dispatcher.serviceName.c_str()) != 0) {
    SetLastError(ERROR_SERVICE_NOT_IN_EXE);
    return nullptr;
  }
  dispatcher.handler.store(handler);
  return kStatusHandle;
}

// Only dwCurrentState is passed on; the other fields are not used. FALSE also means that the
// notify message could not be sent.
BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
  if (handle != kStatusHandle || status == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!SendNotify(NotifyMessage(status->dwCurrentState))) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  return TRUE;
}
