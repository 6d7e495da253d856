// Formatting of watched events: UTC timestamps, escaped server names, text and JSON lines.
#include "tools/sentrel-console/event_line.h"

#include <cstdio>
#include <ctime>

namespace {

// Turns one ConsoleEvent into one line, either as space-separated fields or as a JSON object. Both
// formatters start from Timestamp and then branch on the kind, where anything other than
// kAlertTrigger is written as ServerHealth. The server name goes through TextEscaped or
// JsonEscaped, which pass bytes from 0x80 up unchanged, so UTF-8 names stay readable. The result
// carries no line end; the caller adds it.
std::string Timestamp(std::chrono::system_clock::time_point time) {
  const auto since = time.time_since_epoch();
  const std::time_t seconds = static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(since).count());
  // The whole count modulo 1000 leaves the part below a second: 1500 ms gives seconds 1 and millis
  // 500.
  const int millis = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000);
  // Events arrive on one thread at a time, so the shared result of gmtime is safe here.
  const std::tm utc = *std::gmtime(&seconds);
  char text[96];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, millis);
  return text;
}

std::string Hex(unsigned char c, const char* format) {
  char text[8];
  std::snprintf(text, sizeof text, format, c);
  return text;
}

std::string TextEscaped(const std::string& text) {
  std::string out;
  // Unsigned, because a signed char would make UTF-8 bytes negative and the test below would
  // escape them.
  for (unsigned char c : text) {
    // The backslash is escaped too, so a name that really contains "\x20" differs from one with a
    // space.
    if (c <= 0x20 || c == 0x7F || c == '\\') {
      out += Hex(c, "\\x%02X");
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string JsonEscaped(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c == 0x7F) {
      out += Hex(c, "\\u%04X");
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

}  // namespace

std::string HealthName(std::int32_t health) {
  switch (health) {
    case 0:
      return "normal";
    case 1:
      return "warning";
    case 2:
      return "critical";
    case 3:
      return "unknown";
    // A value outside the known range keeps its number: 7 gives "health-7".
    default:
      return "health-" + std::to_string(health);
  }
}

std::string FormatEventText(const ConsoleEvent& event) {
  std::string line = Timestamp(event.time);
  if (event.kind == ConsoleEvent::Kind::kAlertTrigger) {
    line += " AlertTrigger server=" + TextEscaped(event.server) + " count=" + std::to_string(event.value) +
            " statusbar=" + std::to_string(event.statusBar);
  } else {
    line += " ServerHealth server=" + TextEscaped(event.server) + " health=" + HealthName(event.value) + "(" +
            std::to_string(event.value) + ")";
  }
  return line;
}

std::string FormatEventJson(const ConsoleEvent& event) {
  std::string line = "{\"time\":\"" + Timestamp(event.time) + "\",\"event\":";
  if (event.kind == ConsoleEvent::Kind::kAlertTrigger) {
    line += "\"AlertTrigger\",\"server\":\"" + JsonEscaped(event.server) + "\",\"count\":" +
            std::to_string(event.value) + ",\"statusBar\":" + std::to_string(event.statusBar) + "}";
  } else {
    line += "\"ServerHealth\",\"server\":\"" + JsonEscaped(event.server) + "\",\"health\":\"" +
            HealthName(event.value) + "\",\"healthValue\":" + std::to_string(event.value) + "}";
  }
  return line;
}
