// How sentrel-alerts shows journal entries: a table of the fields an operator scans, or
// the journal lines as they are.
#pragma once

#include "components/com/journal_reader.h"

#include <ostream>
#include <span>

namespace sentrel::tools {

void PrintAlertTable(std::span<const components::JournalEntry> entries, std::ostream& out);
void PrintAlertLines(std::span<const components::JournalEntry> entries, std::ostream& out);

}  // namespace sentrel::tools
