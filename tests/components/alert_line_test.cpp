// The journal line writer at its worst: texts whose every unit takes the most bytes, in a
// buffer of exactly the size AlertLineBound promises (the sanitizer build catches a write
// past it).
#include "components/com/alert_json.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>

namespace sentrel::components {
namespace {

// Fills every field of an alert with 700 copies of one unit, writes the line into a heap buffer of
// exactly the bound, and compares it with a line built separately from the field names and the
// unit's expected form. A second test appends a line to a string that already holds text.
struct WorstRow {
  const char* name;
  sentrel::platform::OleString unit;   // repeated to fill every field
  std::string written;   // what one repetition becomes in the line
};

void PrintTo(const WorstRow& row, std::ostream* out) { *out << row.name; }

class AlertLineBoundTable : public ::testing::TestWithParam<WorstRow> {};

TEST_P(AlertLineBoundTable, HoldsTheWholeLine) {
  sentrel::platform::OleString text;
  for (int i = 0; i < 700; ++i) text += GetParam().unit;
  AlertTexts fields;
  fields.fill(text);
  const size_t bound = AlertLineBound(fields);
  auto buffer = std::make_unique<char[]>(bound);
  // A default time_point is the clock's epoch, which gives the fixed receivedAt in the expected
  // line.
  const char* end = PutAlertLine(buffer.get(), std::chrono::system_clock::time_point{}, fields);
  ASSERT_LE(end - buffer.get(), static_cast<std::ptrdiff_t>(bound));
  const std::string line(buffer.get(), static_cast<size_t>(end - buffer.get()));

  // All fields hold the same text, so one quoted value serves for each. For Control it is 700 * 6
  // = 4200 bytes between the quotes.
  std::string value = "\"";
  for (int i = 0; i < 700; ++i) value += GetParam().written;
  value += "\"";
  std::string expected = "{\"receivedAt\":\"1970-01-01T00:00:00.000Z\"";
  for (std::string_view name : AlertFieldNames()) expected += ",\"" + std::string(name) + "\":" + value;
  expected += "}\n";
  EXPECT_EQ(line, expected);
}

// The cost per UTF-16 unit differs: the control character takes 6 bytes, the quote 2, the euro
// sign 3, and a surrogate pair 4 for its two units. A lone surrogate has no UTF-8 form and becomes
// the 3 bytes of U+FFFD.
INSTANTIATE_TEST_SUITE_P(
    Units, AlertLineBoundTable,
    ::testing::Values(WorstRow{"Control", sentrel::platform::OleString(OLESTR("\x1f")), "\\u001f"},
                      WorstRow{"Quote", OLESTR("\""), "\\\""},
                      WorstRow{"LoneHighSurrogate", sentrel::platform::OleString(1, OLECHAR{0xD800}), "\xEF\xBF\xBD"},
                      WorstRow{"LoneLowSurrogate", sentrel::platform::OleString(1, OLECHAR{0xDC00}), "\xEF\xBF\xBD"},
                      WorstRow{"ThreeByteCharacter", OLESTR("\u20ac"), "\xE2\x82\xAC"},
                      WorstRow{"SurrogatePair", OLESTR("\U0001F600"), "\xF0\x9F\x98\x80"},
                      WorstRow{"Plain", OLESTR("a"), "a"}),
    [](const ::testing::TestParamInfo<WorstRow>& info) { return std::string(info.param.name); });

TEST(AlertLine, AppendKeepsWhatWasThereAndAddsOnlyTheLine) {
  std::string line = "kept";
  // All elements are null BSTRs, which are written as empty strings.
  BSTR none[kAlertRecordFields] = {};
  AppendAlertLine(line, std::chrono::system_clock::time_point{}, none);
  EXPECT_EQ(line.rfind("kept{\"receivedAt\":\"1970-01-01T00:00:00.000Z\",\"version\":\"\",", 0), 0u);
  EXPECT_EQ(line.back(), '\n');
  // Had the string been grown to the bound and not cut back to the line's end, the spare room
  // would show as NULs.
  EXPECT_EQ(line.find('\0'), std::string::npos);
}

}  // namespace
}  // namespace sentrel::components
