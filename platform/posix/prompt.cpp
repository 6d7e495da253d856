// Message boxes on a host without a desktop: standard error, the system log, and the
// default answer at once.
#include "platform/prompt.h"

#include <syslog.h>

#include <cstdio>

int MessageBoxA(HWND, LPCSTR text, LPCSTR caption, UINT type) {
  const char* shownText = text ? text : "";
  const char* shownCaption = caption ? caption : "Error";
  if (auto responder = sentrel::platform::CurrentPromptResponder()) {
    return responder(shownText, shownCaption, type);
  }
  std::fprintf(stderr, "%s: %s\n", shownCaption, shownText);
  std::fflush(stderr);
  openlog(shownCaption, LOG_PID, LOG_USER);
  syslog(LOG_WARNING, "%s", shownText);
  closelog();
  return sentrel::platform::DefaultPromptAnswer(type);
}

int sentrel::platform::SystemMessageBox(const char* text, const char* caption, UINT type) {
  return MessageBoxA(nullptr, text, caption, type);
}
