// The service side of the host: the service entry (install, uninstall, query), the service
// entry point and control handler, status reports, and LogEvent.
#pragma once

#include "platform/wintypes.h"

namespace sentrel::service {

bool IsServiceInstalled();
// True on success or when the entry already exists; failures are shown in a message box.
bool InstallService();
// True on success or when there is no entry; failures are shown in a message box.
bool UninstallService();

void WINAPI ServiceMain(DWORD argc, LPSTR* argv);
void WINAPI ServiceControlHandler(DWORD control);
void SetServiceState(DWORD state);
// True once a stop request came; RunServer honours one that came before its loop.
bool StopRequestedEarly();

// printf-style; the message must fit 256 bytes. The event log as a service, else stdout.
void LogEvent(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace sentrel::service
