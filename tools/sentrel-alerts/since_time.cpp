// Reading --since: absolute UTC times in the journal's form, or spans before now.
#include "tools/sentrel-alerts/since_time.h"

#include <cstdio>
#include <ctime>

namespace sentrel::tools {
namespace {

// Turns a --since argument into text of one fixed form, such as 2026-12-20T14:05:00.000Z, so that
// it can be compared with journal times as a string. ParseSinceTime first offers the text to
// SpanBefore, which counts back from now and formats through JournalTimeText. If that refuses, the
// fields are read at their fixed positions by Digits, which fails when they would run past the
// end. Both ways must write the same form, or the comparison would no longer follow time.
bool Digits(std::string_view text, size_t at, size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + (text[i] - '0');
  }
  return true;
}

std::optional<std::string> SpanBefore(std::string_view text, std::chrono::system_clock::time_point now) {
  // At least one digit and a unit. "10m" gives count 10 and 600 seconds; nullopt just means the
  // text is no span.
  if (text.size() < 2 || text.size() > 10) return std::nullopt;
  long long count = 0;
  for (char c : text.substr(0, text.size() - 1)) {
    if (c < '0' || c > '9') return std::nullopt;
    count = count * 10 + (c - '0');
  }
  long long seconds = 0;
  switch (text.back()) {
    case 's': seconds = count; break;
    case 'm': seconds = count * 60; break;
    case 'h': seconds = count * 3600; break;
    case 'd': seconds = count * 86400; break;
    default: return std::nullopt;
  }
  return JournalTimeText(now - std::chrono::seconds(seconds));
}

}  // namespace

std::string JournalTimeText(std::chrono::system_clock::time_point time) {
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
  // Seconds and milliseconds come from one count, so they belong together: 1500 gives second 1 and
  // ".500".
  const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis % 1000));
  return text;
}

std::optional<std::string> ParseSinceTime(std::string_view text, std::chrono::system_clock::time_point now) {
  // A date cannot be taken for a span, as it has dashes and ends in no unit letter.
  if (auto span = SpanBefore(text, now)) return span;
  if (!text.empty() && text.back() == 'Z') text.remove_suffix(1);
  int year, month, day, hour = 0, minute = 0, second = 0, millis = 0;
  // The order matters: the size is checked before text[4] and text[7] are read.
  if (!Digits(text, 0, 4, year) || text.size() < 10 || text[4] != '-' || !Digits(text, 5, 2, month) ||
      text[7] != '-' || !Digits(text, 8, 2, day)) {
    return std::nullopt;
  }
  size_t at = 10;
  if (at < text.size()) {
    if ((text[at] != 'T' && text[at] != ' ') || !Digits(text, at + 1, 2, hour) || at + 3 >= text.size() ||
        text[at + 3] != ':' || !Digits(text, at + 4, 2, minute)) {
      return std::nullopt;
    }
    // Past "T14:05", from 10 to 16; seconds take at to 19 and milliseconds to 23.
    at += 6;
    if (at < text.size()) {
      if (text[at] != ':' || !Digits(text, at + 1, 2, second)) return std::nullopt;
      at += 3;
      if (at < text.size()) {
        if (text[at] != '.' || !Digits(text, at + 1, 3, millis) || at + 4 != text.size()) return std::nullopt;
        at += 4;
      }
    }
  }
  // Second 60 is let through, as a leap second is written that way.
  if (at != text.size() || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59 || second > 60) {
    return std::nullopt;
  }
  char canonical[64];
  // Parts left out are 0, so "2026-12-20" becomes 2026-12-20T00:00:00.000Z and takes in the whole
  // day.
  std::snprintf(canonical, sizeof canonical, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", year, month, day, hour, minute,
                second, millis);
  return canonical;
}

}  // namespace sentrel::tools
