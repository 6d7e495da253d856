// Reading the alert journal back: splits its text into records, skipping lines that are
// not whole records (a line cut short by a power loss) with a warning for each. No I/O.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sentrel::components {

// One journal object: its members in file order, names and values as UTF-8.
struct JournalRecord {
  std::vector<std::pair<std::string, std::string>> members;

  // The value of the member called name, or null.
  const std::string* Find(std::string_view name) const;
};

// A flat JSON object whose members are all strings; nullopt for anything else, including
// text after the closing brace.
std::optional<JournalRecord> ParseJournalLine(std::string_view line);

struct JournalEntry {
  std::string_view line;  // the line as it is in the file, newline excluded
  JournalRecord record;
};

struct JournalContents {
  std::vector<JournalEntry> entries;  // oldest first
  std::vector<std::string> warnings;  // one per skipped line, naming its line number
};

// Views into contents stay valid as long as contents does.
JournalContents ReadJournalText(std::string_view contents);

}  // namespace sentrel::components
