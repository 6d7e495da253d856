// The event log in the Win32 shape: an event source, information/warning/error records with
// insertion strings. On POSIX a record is one line in the system log under the source's name.
#pragma once

#include "platform/wintypes.h"

#ifndef _WIN32

inline constexpr WORD EVENTLOG_SUCCESS = 0x0000;
inline constexpr WORD EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr WORD EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr WORD EVENTLOG_INFORMATION_TYPE = 0x0004;

// Opens the system log with the source name as its identifier; the source holds its own
// copy of the name. The server name must be null (the local computer).
HANDLE RegisterEventSourceA(LPCSTR serverName, LPCSTR sourceName);
// One log record per call: the insertion strings joined by blanks, at the priority of the
// event type (information: LOG_INFO). Raw data and the user SID are not kept.
BOOL ReportEventA(HANDLE eventLog, WORD type, WORD category, DWORD eventId, void* userSid,
                  WORD numStrings, DWORD dataSize, LPCSTR* strings, LPVOID rawData);
// Closes the system log again.
BOOL DeregisterEventSource(HANDLE eventLog);

#endif  // !_WIN32
