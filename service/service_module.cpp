// The module record, the command-line scan helper, StartModule and RunServer.
#include "service/service_module.h"

#include "manager/server_lock.h"
#include "platform/local_server.h"
#include "platform/messages.h"
#include "platform/module.h"
#include "platform/resources.h"
#include "platform/threads.h"
#include "service/metrics_server.h"
#include "service/server_security.h"
#include "service/service_control.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace sentrel::service {
namespace {

// A local server ends when its last lock goes; a service ends only on a stop request.
void EndLocalServerWhenUnlocked() {
  ServiceModule& module = Module();
  if (!module.runAsService.load()) PostThreadMessageA(module.mainThreadId.load(), WM_QUIT, 0, 0);
}

void RegisterClassObjects(ClassTableEntry* table) {
  for (ClassTableEntry* entry = table; entry != nullptr && entry->clsid != nullptr; ++entry) {
    IUnknown* object = nullptr;
    if (FAILED(entry->createClassObject(&object)) || object == nullptr) return;
    const HRESULT hr = CoRegisterClassObject(*entry->clsid, object, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
                                             REGCLS_MULTIPLEUSE, &entry->cookie);
    object->Release();
    if (FAILED(hr)) return;
  }
}

}  // namespace

ServiceModule& Module() {
  static ServiceModule* module = new ServiceModule{};  // never destroyed: other threads outlive exit
  return *module;
}

void InitModule(ClassTableEntry* classTable, HINSTANCE instance, UINT nameId) {
  ServiceModule& module = Module();
  module.classTable = classTable;
  module.instance = instance;
  module.runAsService.store(true);
  LoadStringA(instance, nameId, module.serviceName, sizeof module.serviceName);
  module.serviceStatus = SERVICE_STATUS{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, SERVICE_ACCEPT_STOP, 0, 0, 0, 0};
  module.statusHandle = nullptr;
  SetModuleUnlockedHook(&EndLocalServerWhenUnlocked);
}

LPCSTR NextSwitch(LPCSTR text, LPCSTR switches) {
  if (text == nullptr) return nullptr;
  for (LPCSTR p = text; *p != '\0'; p = CharNextA(p)) {
    for (LPCSTR s = switches; *s != '\0'; ++s) {
      if (*p == *s) return p + 1;
    }
  }
  return nullptr;
}

void StartModule() {
  ServiceModule& module = Module();
  if (module.runAsService.load()) {
    SERVICE_TABLE_ENTRYA table[] = {{module.serviceName, &ServiceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherA(table)) module.runAsService.store(false);
  }
  if (!module.runAsService.load()) RunServer();
}

void RunServer() {
  ServiceModule& module = Module();
  module.mainThreadId.store(GetCurrentThreadId());
  // Gives this thread its queue now, so a WM_QUIT posted from here on is never lost.
  MSG msg;
  PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);

  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  ServerSecurityDescriptor descriptor;
  const bool described = descriptor.Build();
  CoInitializeSecurity(described ? descriptor.get() : nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT,
                       RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  // A service's clients reach it system-wide, a local server's in the user's session.
  platform::PrepareLocalServerTransport(module.runAsService.load());
  RegisterClassObjects(module.classTable);
  StartMetricsServer();

  LogEvent("Service started");
  if (module.runAsService.load()) SetServiceState(SERVICE_RUNNING);
  if (StopRequestedEarly()) PostThreadMessageA(module.mainThreadId.load(), WM_QUIT, 0, 0);

  while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
  std::fflush(nullptr);
  std::exit(1);
}

}  // namespace sentrel::service
