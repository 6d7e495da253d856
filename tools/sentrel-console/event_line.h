// One line per receiver event, as text or as a JSON object, for `sentrel-console watch`.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

struct ConsoleEvent {
  std::chrono::system_clock::time_point time;
  enum class Kind { kAlertTrigger, kServerHealth } kind;
  std::string server;   // UTF-8, as the receiver sent it
  std::int32_t value;   // the alert count, or the health
  std::int32_t statusBar;  // AlertTrigger only
};

// "2026-01-02T03:04:05.678Z AlertTrigger server=NAME count=N statusbar=B" or
// "... ServerHealth server=NAME health=critical(2)"; the server name with control characters
// and spaces escaped (\xNN), so one event is always one line.
std::string FormatEventText(const ConsoleEvent& event);
// {"time":"...","event":"AlertTrigger","server":"...","count":N,"statusBar":B} or
// {"time":"...","event":"ServerHealth","server":"...","health":"critical","healthValue":2}
std::string FormatEventJson(const ConsoleEvent& event);
// "normal", "warning", "critical", "unknown", else "health-N".
std::string HealthName(std::int32_t health);
