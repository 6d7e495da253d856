// The table and JSON forms of sentrel-alerts' output.
#include "tools/sentrel-alerts/alert_listing.h"

#include "components/codec/pet_decoder.h"
#include "components/com/alert_json.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace sentrel::tools {
namespace {

// Positions of the decoder's fields the table shows (see components/codec/pet_decoder.h).
constexpr size_t kSeverityField = 6;
constexpr size_t kSensorTypeField = 15;
// Not a column of its own: PrintAlertTable falls back on this field when the event offset is
// empty.
constexpr size_t kEventTypeField = 16;
constexpr size_t kEventOffsetField = 17;
// These two count the table's columns, not the decoder's fields: 3 is SEVERITY and 5 is EVENT in
// TableColumns, and they must move with any change of order there.
constexpr size_t kSeverityColumn = 3;
constexpr size_t kEventColumn = 5;

struct Column {
  std::string_view heading;
  std::string_view member;
};

std::array<Column, 6> TableColumns() {
  const auto& pet = PetFieldNames();
  return {{{"TIME", components::kJournalTimeField},
           {"SOURCE", "sourceAddress"},
           {"ENTERPRISE", "enterprise"},
           {"SEVERITY", pet[kSeverityField]},
           {"SENSOR TYPE", pet[kSensorTypeField]},
           {"EVENT", pet[kEventOffsetField]}}};
}

// Characters on screen, counting each UTF-8 sequence once.
size_t DisplayWidth(std::string_view text) {
  // A UTF-8 continuation byte has the form 10xxxxxx, so masking with 0xC0 gives 0x80 and it is not
  // counted: the two bytes C3 A9 count as one character.
  return static_cast<size_t>(std::count_if(text.begin(), text.end(),
                                           [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Table cells stay on one line whatever the strings hold.
std::string Cell(const std::string* value) {
  if (value == nullptr) return {};
  std::string cell = *value;
  // Tabs and line breaks become spaces, one for one. The cast keeps bytes from 0x80 up, parts of
  // UTF-8 sequences, from comparing as negative and being replaced.
  std::replace_if(cell.begin(), cell.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; }, ' ');
  return cell;
}

}  // namespace

// Builds all rows before printing any, since a column's width is known only after its last cell.
// Widths start from the headings even when heading is false.
void PrintAlertTable(std::span<const components::JournalEntry> entries, std::ostream& out, bool heading) {
  const auto columns = TableColumns();
  std::vector<std::array<std::string, 6>> rows;
  rows.reserve(entries.size());
  std::array<size_t, 6> widths{};
  for (size_t c = 0; c < columns.size(); ++c) widths[c] = DisplayWidth(columns[c].heading);
  for (const auto& entry : entries) {
    auto& row = rows.emplace_back();
    for (size_t c = 0; c < columns.size(); ++c) row[c] = Cell(entry.record.Find(columns[c].member));
    // A generic trap carries no PET data: the decoder names the trap in its event type only.
    if (row[kEventColumn].empty()) {
      std::string name = Cell(entry.record.Find(PetFieldNames()[kEventTypeField]));
      if (!name.empty()) {
        row[kEventColumn] = std::move(name);
        // Covers SEVERITY and SENSOR TYPE, the PET columns before EVENT. A cell that has a value
        // keeps it.
        for (size_t c = kSeverityColumn; c < kEventColumn; ++c) {
          if (row[c].empty()) row[c].push_back('-');
        }
      }
    }
    for (size_t c = 0; c < columns.size(); ++c) widths[c] = std::max(widths[c], DisplayWidth(row[c]));
  }
  auto printRow = [&](auto cellText) {
    std::string line;
    for (size_t c = 0; c < columns.size(); ++c) {
      std::string_view text = cellText(c);
      line.append(text);
      // Pads to the column width plus two spaces: "TIME" in a column 24 wide gets 22. The
      // subtraction cannot go below zero, as widths[c] is at least the width of each text printed
      // there. The last column gets no trailing spaces.
      if (c + 1 < columns.size()) line.append(widths[c] - DisplayWidth(text) + 2, ' ');
    }
    out << line << '\n';
  };
  if (heading) printRow([&](size_t c) { return columns[c].heading; });
  for (const auto& row : rows) printRow([&](size_t c) { return std::string_view(row[c]); });
}

void PrintAlertLines(std::span<const components::JournalEntry> entries, std::ostream& out) {
  for (const auto& entry : entries) out << entry.line << '\n';
}

}  // namespace sentrel::tools
