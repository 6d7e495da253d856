// The entry routine: the command-line scan, the registration switches, and the mode
// decision from the AppID key.
#include "manager/interfaces.h"
#include "platform/messages.h"
#include "platform/module.h"
#include "platform/notices.h"
#include "platform/registry.h"
#include "service/registration.h"
#include "service/service_control.h"
#include "service/service_module.h"
#include "traps/arrived_message.h"

namespace sentrel::service {
namespace {

void LogNotice(const char* text) { LogEvent("%s", text); }

}  // namespace

int SentrelMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // Before the first registry call: a damaged or replaced registry is told in the event log.
  platform::SetNoticeSink(&LogNotice);
  LPCSTR commandLine = GetCommandLineA();
  InitModule(ServerClassTable(), instance, 100);

  // Each comparison takes the whole rest of the line: a switch matches only as its last word.
  for (LPCSTR p = NextSwitch(commandLine, "-/"); p != nullptr; p = NextSwitch(p, "-/")) {
    if (lstrcmpiA(p, "UnregServer") == 0) return static_cast<int>(UnregisterServer());
    if (lstrcmpiA(p, "RegServer") == 0) return static_cast<int>(RegisterServer(false));
    if (lstrcmpiA(p, "Service") == 0) return static_cast<int>(RegisterServer(true));
  }

  SetArrivedMessageId(RegisterWindowMessageA(kArrivedMessageName));

  platform::UniqueHkey appIds;
  LONG result = RegOpenKeyExA(HKEY_CLASSES_ROOT, "AppID", 0, KEY_READ, appIds.put());
  if (result != ERROR_SUCCESS) return static_cast<int>(result);
  platform::UniqueHkey appId;
  result = RegOpenKeyExA(appIds.get(), SENTREL_APPID_TEXT, 0, KEY_READ, appId.put());
  if (result != ERROR_SUCCESS) return static_cast<int>(result);

  BYTE localService[260];
  DWORD size = sizeof localService;
  Module().runAsService.store(RegQueryValueExA(appId.get(), "LocalService", nullptr, nullptr, localService, &size) ==
                              ERROR_SUCCESS);
  StartModule();
  return static_cast<int>(Module().serviceStatus.dwWin32ExitCode);
}

}  // namespace sentrel::service
