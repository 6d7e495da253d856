// How sentrel-alerts shows journal entries: a table of the fields an operator scans, or
// the journal lines as they are.
#pragma once

#include "components/com/journal_reader.h"

#include <ostream>
#include <span>

namespace sentrel::tools {

// A trap without PET data (a generic trap such as coldStart) shows its name under EVENT
// and "-" in the PET columns. heading false: the rows only (for alerts that follow).
void PrintAlertTable(std::span<const components::JournalEntry> entries, std::ostream& out, bool heading = true);
void PrintAlertLines(std::span<const components::JournalEntry> entries, std::ostream& out);

}  // namespace sentrel::tools
