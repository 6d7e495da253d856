// Service entry install/uninstall, ServiceMain, the control handler, status reports and
// the event-log routine.
#include "service/service_control.h"

#include "platform/eventlog.h"
#include "platform/messages.h"
#include "platform/module.h"
#include "platform/prompt.h"
#include "platform/service.h"
#include "service/service_module.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace sentrel::service {
namespace {

void Show(const char* text) { platform::ShowMessageBox(text, Module().serviceName, MB_OK); }

// The dispatcher's thread and the service thread both report through the one record.
std::mutex statusLock;

// A stop that came before the main thread had its queue: RunServer sees it.
std::atomic<bool> stopRequested{false};

}  // namespace

// The flag is set by every stop request and not cleared again. RunServer reads it once its message
// queue exists and then posts itself the WM_QUIT.
bool StopRequestedEarly() { return stopRequested.load(); }

bool IsServiceInstalled() {
  platform::UniqueScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  // False also covers a manager that could not be opened, for instance without administrator
  // rights. InstallService then makes its own attempt and shows the failure.
  if (!manager) return false;
  platform::UniqueScHandle service(OpenServiceA(manager.get(), Module().serviceName, SERVICE_QUERY_CONFIG));
  return static_cast<bool>(service);
}

bool InstallService() {
  if (IsServiceInstalled()) return true;
  platform::UniqueScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    Show("Couldn't open service manager");
    return false;
  }
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  // Quoted because the path may hold blanks, as in C:\Program Files, which would otherwise be
  // split in an ambiguous way.
  const std::string binaryPath = std::string("\"") + path + "\"";
  // The dependency list ends with an empty name, so the written \0 and the literal's own NUL are
  // both needed. RPCSS must run first because the server depends on COM.
  platform::UniqueScHandle service(CreateServiceA(manager.get(), Module().serviceName, Module().serviceName, SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                  binaryPath.c_str(), nullptr, nullptr, "RPCSS\0", nullptr, nullptr));
  if (!service) {
    Show("Couldn't create service");
    return false;
  }
  return true;
}

bool UninstallService() {
  if (!IsServiceInstalled()) return true;
  platform::UniqueScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
  if (!manager) {
    Show("Couldn't open service manager");
    return false;
  }
  platform::UniqueScHandle service(OpenServiceA(manager.get(), Module().serviceName, SERVICE_STOP | DELETE));
  if (!service) {
    Show("Couldn't open service");
    return false;
  }
  SERVICE_STATUS status;
  // The result is ignored: a service that is not running cannot be stopped, and its entry is to be
  // deleted all the same.
  ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
  const bool deleted = DeleteService(service.get()) != FALSE;
  if (!deleted) Show("Service could not be deleted");
  return deleted;
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
  ServiceModule& module = Module();
  {
    std::lock_guard<std::mutex> hold(statusLock);
    module.serviceStatus.dwCurrentState = SERVICE_START_PENDING;
  }
  // The handle returned here is what SetServiceStatus needs, so no state can be reported before
  // this call, nor after it fails.
  module.statusHandle = RegisterServiceCtrlHandlerA(module.serviceName, &ServiceControlHandler);
  if (module.statusHandle == nullptr) {
    LogEvent("Handler not installed");
    return;
  }
  SetServiceState(SERVICE_START_PENDING);
  {
    std::lock_guard<std::mutex> hold(statusLock);
    module.serviceStatus.dwWin32ExitCode = 0;
    module.serviceStatus.dwCheckPoint = 0;
    module.serviceStatus.dwWaitHint = 0;
  }
  // Runs the message loop on this thread and ends the process with exit, so nothing placed after
  // it would run.
  RunServer();
}

void WINAPI ServiceControlHandler(DWORD control) {
  switch (control) {
    case SERVICE_CONTROL_STOP: {
      SetServiceState(SERVICE_STOP_PENDING);
      // The flag is set before the thread id is read, while RunServer stores the id before it
      // reads the flag. Whichever comes first, one side sees the other, so a stop during startup
      // is not lost; seeing both merely posts WM_QUIT twice.
      stopRequested.store(true);
      const DWORD mainThread = Module().mainThreadId.load();
      if (mainThread != 0) PostThreadMessageA(mainThread, WM_QUIT, 0, 0);
      break;
    }
    // Listed so that they are not logged as bad requests. InitModule accepts only
    // SERVICE_ACCEPT_STOP.
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE:
    case SERVICE_CONTROL_INTERROGATE:
    case SERVICE_CONTROL_SHUTDOWN:
      break;
    default:
      LogEvent("Bad service request");
  }
}

void SetServiceState(DWORD state) {
  ServiceModule& module = Module();
  // Held across the change and the report, so that states reach the service manager in the order
  // they were set. The mutex is not recursive: release it before calling this, as ServiceMain
  // does.
  std::lock_guard<std::mutex> hold(statusLock);
  module.serviceStatus.dwCurrentState = state;
  SetServiceStatus(module.statusHandle, &module.serviceStatus);
}

void LogEvent(const char* format, ...) {
  char message[256];
  va_list arguments;
  va_start(arguments, format);
  // Cuts a longer message to 255 characters and the NUL.
  std::vsnprintf(message, sizeof message, format, arguments);
  va_end(arguments);

  ServiceModule& module = Module();
  // InitModule sets this to true and StartModule clears it when the dispatcher cannot start, so
  // messages logged before that go to the event log.
  if (module.runAsService.load()) {
    HANDLE source = RegisterEventSourceA(nullptr, module.serviceName);
    if (source == nullptr) return;
    LPCSTR strings[] = {message};
    ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(source);
    return;
  }
  std::fputs(message, stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

}  // namespace sentrel::service
