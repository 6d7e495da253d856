// Event sources over syslog: each source opens the log under its name and closes it again.
#include "platform/eventlog.h"

#include <syslog.h>

#include <mutex>
#include <string>

namespace {

struct EventSource {
  std::string name;
};

// openlog keeps the identifier pointer, and the log connection is process-wide: one source
// at a time holds it.
std::mutex logLock;

int PriorityOf(WORD type) {
  switch (type) {
    case EVENTLOG_ERROR_TYPE: return LOG_ERR;
    case EVENTLOG_WARNING_TYPE: return LOG_WARNING;
    default: return LOG_INFO;
  }
}

}  // namespace

HANDLE RegisterEventSourceA(LPCSTR serverName, LPCSTR sourceName) {
  if (serverName != nullptr || sourceName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return new EventSource{sourceName};
}

BOOL ReportEventA(HANDLE eventLog, WORD type, WORD, DWORD, void*, WORD numStrings, DWORD,
                  LPCSTR* strings, LPVOID) {
  auto* source = static_cast<EventSource*>(eventLog);
  if (source == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  std::string message;
  for (WORD i = 0; i < numStrings && strings != nullptr; ++i) {
    if (i > 0) message += ' ';
    if (strings[i] != nullptr) message += strings[i];
  }
  std::lock_guard<std::mutex> hold(logLock);
  openlog(source->name.c_str(), LOG_PID, LOG_DAEMON);
  syslog(PriorityOf(type), "%s", message.c_str());
  closelog();
  return TRUE;
}

BOOL DeregisterEventSource(HANDLE eventLog) {
  if (eventLog == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  delete static_cast<EventSource*>(eventLog);
  return TRUE;
}
