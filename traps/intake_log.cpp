// The intake's log lines, under the receiver's event source.
#include "traps/intake_log.h"

#include "platform/eventlog.h"

#include <cstdarg>
#include <cstdio>

// Formats the message once, cut to 511 characters if longer, then writes that same text to
// standard error and, when the event source opens, as a warning event.
void LogIntake(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  std::fprintf(stderr, "QRXSentrelManager: %s\n", text);
  if (HANDLE log = RegisterEventSourceA(nullptr, "QRXSentrelManager")) {
    LPCSTR strings[] = {text};
    ReportEventA(log, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(log);
  }
}
