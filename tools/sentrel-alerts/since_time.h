// The --since argument of sentrel-alerts: a UTC time in the journal's own form, or a span
// back from now, turned into a receivedAt text that orders like the journal's.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace sentrel::tools {

// Accepts "2026-12-20", "2026-12-20T02:46", "2026-12-20T02:46:47", "2026-12-20 02:46:47.167",
// each with an optional trailing "Z" (all UTC), and "90s", "10m", "2h", "1d" (that long
// before now). Gives "YYYY-MM-DDTHH:MM:SS.mmmZ", or nullopt for anything else.
std::optional<std::string> ParseSinceTime(std::string_view text, std::chrono::system_clock::time_point now);

// The journal's receivedAt text of a time point.
std::string JournalTimeText(std::chrono::system_clock::time_point time);

}  // namespace sentrel::tools
