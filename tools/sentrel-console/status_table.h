// `sentrel-console status`: the receiver's counters, read from its metrics endpoint, as a
// short table an operator reads at a glance.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace sentrel::tools {

// The samples of an exposition text by their series ("name" or "name{label="value"}").
// Comment lines and lines that are not "SERIES VALUE" are skipped.
std::map<std::string, std::string> ParseExposition(std::string_view text);

// The table: one row per counter, named in words, the value right-aligned.
std::string FormatStatusTable(std::string_view exposition);

}  // namespace sentrel::tools
