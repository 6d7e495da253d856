// LoadStringA over the program's string table.
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// A string id with the exact text the table must return for it, line breaks included.
struct StringRow {
  UINT id;
  const char* text;
};

TEST(StringTable, HoldsTheLauncherAndServiceTexts) {
  const StringRow rows[] = {
      {100, "QRXSentrelManager"},
      {658, "Java Runtime Environment and Java Help paths are not found in the registry."},
      {659, "QRXSentrelManager"},
      {660, "Failed to find installation of the Brennick Tarrowline."},
      {661, "Could not find the Java Runtime Environment.\nIt can be installed from $JRE.\nDo you want to install it now?"},
  };
  for (const StringRow& row : rows) {
    // Larger than the longest text in the rows, so nothing is cut here and the returned length is
    // the full one, without the NUL.
    char buffer[512];
    const int length = LoadStringA(nullptr, row.id, buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), row.text) << row.id;
    EXPECT_EQ(length, static_cast<int>(std::string(row.text).size())) << row.id;
  }
}

// Eight bytes hold seven characters and the NUL, so "QRXSentrelManager" is cut to "QRXSent" and 7
// is returned. A size of 1 leaves room for the NUL alone.
TEST(StringTable, CutsToTheBufferAndReportsMissingStrings) {
  char buffer[8] = "xxxxxxx";
  EXPECT_EQ(LoadStringA(nullptr, 100, buffer, 8), 7);
  EXPECT_STREQ(buffer, "QRXSent");
  EXPECT_EQ(LoadStringA(nullptr, 100, buffer, 1), 0);
  EXPECT_STREQ(buffer, "");
  // Old text in the buffer shows that a missing id empties it rather than leaving it untouched.
  std::strcpy(buffer, "old");
  EXPECT_EQ(LoadStringA(nullptr, 657, buffer, 8), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(LoadStringA(nullptr, 100, nullptr, 8), 0);
  EXPECT_EQ(LoadStringA(nullptr, 100, buffer, 0), 0);
}

}  // namespace
