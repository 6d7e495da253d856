// The process-wide module record of the service host, its class table, and the steps of
// the process: the command-line scan, the mode decision, and the server's run loop.
#pragma once

#include "platform/com.h"
#include "platform/service.h"

#include <atomic>

namespace sentrel::service {

// One server class: its registration procedure (the class script) and its class-object
// creator. A null clsid ends the table.
struct ClassTableEntry {
  const CLSID* clsid;
  HRESULT (*updateRegistry)(bool registering);
  HRESULT (*createClassObject)(IUnknown** out);
  DWORD cookie;
};

struct ServiceModule {
  char serviceName[256];
  SERVICE_STATUS_HANDLE statusHandle;
  SERVICE_STATUS serviceStatus;
  // Read on COM threads (the unlock hook) and by the control handler.
  std::atomic<DWORD> mainThreadId;
  std::atomic<bool> runAsService;
  ClassTableEntry* classTable;
  HINSTANCE instance;
};

// The one instance, in place before the entry routine runs and never destroyed.
ServiceModule& Module();

// Fills the module: runAsService true, the service name from string resource nameId, the
// initial service status; and makes the last server lock end a local server.
void InitModule(ClassTableEntry* classTable, HINSTANCE instance, UINT nameId);

// The position just after the first character of text that is one of switches, or null
// at the end of the text (or for no text).
LPCSTR NextSwitch(LPCSTR text, LPCSTR switches);

// Hands the process to the service dispatcher, or runs the server on this thread when the
// program is not a service or the dispatcher cannot be reached.
void StartModule();

// COM set-up, class objects, "Service started", the message loop; ends the process with
// status 1 when the loop ends.
[[noreturn]] void RunServer();

// The program's entry routine: returns the process exit code.
int SentrelMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show);

// The server's class table: the alert manager, then the end mark.
ClassTableEntry* ServerClassTable();

}  // namespace sentrel::service
