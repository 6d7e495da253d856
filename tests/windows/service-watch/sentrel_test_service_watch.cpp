// sentrel-test-service-watch.exe NAME [SECONDS [stop]]: watches a running service until its
// process ends. Prints "running pid=<n>" once the service reports SERVICE_RUNNING and
// "exit <n>" with the exit code of the service's process when that ends (at most SECONDS,
// default 30). With "stop" it sends the stop request itself once the service runs and
// prints "stop answered state <n>": the state the service's control handler had reported
// when ControlService came back, which a poll could miss, since the process ends a moment
// later. Exit 0 when the process ended within the time, 1 otherwise.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

class ScHandle {
 public:
  explicit ScHandle(SC_HANDLE handle) : handle_(handle) {}
  ScHandle(const ScHandle&) = delete;
  ScHandle& operator=(const ScHandle&) = delete;
  ~ScHandle() {
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  SC_HANDLE get() const { return handle_; }

 private:
  SC_HANDLE handle_;
};

class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

bool Query(SC_HANDLE service, SERVICE_STATUS_PROCESS* status) {
  DWORD needed = 0;
  return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(status), sizeof *status,
                              &needed) != FALSE;
}

void Say(const char* format, unsigned long value) {
  std::printf(format, value);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const DWORD seconds = argc > 2 ? static_cast<DWORD>(std::atol(argv[2])) : 30;
  ScHandle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (manager.get() == nullptr) return 1;
  const bool sendStop = argc > 3 && std::strcmp(argv[3], "stop") == 0;
  ScHandle service(OpenServiceA(manager.get(), argv[1], SERVICE_QUERY_STATUS | SERVICE_STOP));
  if (service.get() == nullptr) return 1;

  SERVICE_STATUS_PROCESS status{};
  const DWORD deadline = GetTickCount() + seconds * 1000;
  while (!(Query(service.get(), &status) && status.dwCurrentState == SERVICE_RUNNING)) {
    if (static_cast<LONG>(GetTickCount() - deadline) > 0) return 1;
    Sleep(20);
  }
  Say("running pid=%lu\n", status.dwProcessId);
  OwnedHandle process(OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, status.dwProcessId));
  if (process.get() == nullptr) return 1;

  if (sendStop) {
    SERVICE_STATUS answered{};
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &answered)) return 1;
    Say("stop answered state %lu\n", answered.dwCurrentState);
  }
  if (WaitForSingleObject(process.get(), seconds * 1000) != WAIT_OBJECT_0) return 1;
  DWORD exitCode = 0;
  GetExitCodeProcess(process.get(), &exitCode);
  Say("exit %lu\n", exitCode);
  return 0;
}
