// The list file's reading rules and the matching of OID texts against the table.
#include "traps/enterprise_oid_list.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// The file text is a std::string rather than a C string so that a row can hold a NUL byte in the
// middle.
struct ParseRow {
  const char* name;
  std::string file;
  std::vector<std::string> entries;
};

void PrintTo(const ParseRow& row, std::ostream* out) { *out << row.name; }

std::string Repeat(char c, std::size_t count) { return std::string(count, c); }

// Each line ends in a line feed, the last one too: Lines(2) is ".1.0\n.1.1\n", which parses to two
// entries and a trailing empty one unless the table is already full.
std::string Lines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += ".1." + std::to_string(i) + "\n";
  return text;
}

// Gives the texts of Lines(count) without line ends and without the trailing empty entry.
std::vector<std::string> LineEntries(int count) {
  std::vector<std::string> entries;
  for (int i = 0; i < count; ++i) entries.push_back(".1." + std::to_string(i));
  return entries;
}

class ParseEnterpriseOidListTest : public testing::TestWithParam<ParseRow> {};

TEST_P(ParseEnterpriseOidListTest, GivesTheEntries) {
  EXPECT_EQ(ParseEnterpriseOidList(GetParam().file), GetParam().entries);
}

// An entry holds at most 99 characters, and the rest of a longer line starts the next entry: 250
// characters give 99, 99 and 52. A line of exactly 99 is cut before its line end is read, so that
// line end yields an empty entry of its own, while 98 leaves none. The table stops at 100 entries,
// which drops the trailing empty one of Lines(100). The NUL row passes the length 7 because a
// plain literal would stop at the NUL, and "\x1a" is split from the text after it because a
// following "b" or "c" would be read as part of the hex escape.
INSTANTIATE_TEST_SUITE_P(
    Rows, ParseEnterpriseOidListTest,
    testing::Values(
        ParseRow{"EmptyFileIsOneEmptyEntry", "", {""}},
        ParseRow{"LastLineWithoutLineEnd", "a\nb", {"a", "b"}},
        ParseRow{"TrailingLineEndGivesEmptyEntry", "a\nb\n", {"a", "b", ""}},
        ParseRow{"EmptyLinesAreEmptyEntries", "\n\na\n", {"", "", "a", ""}},
        ParseRow{"CrBeforeLfIsNotPartOfTheLine", "a\r\nb\r\n", {"a", "b", ""}},
        ParseRow{"LoneCrStays", "a\rb\n\r", {"a\rb", "\r"}},
        ParseRow{"SpacesAndTabsStay", " a \t\n", {" a \t", ""}},
        ParseRow{"CtrlZEndsTheFile", "a\nb\x1a" "c\nd\n", {"a", "b"}},
        ParseRow{"CtrlZRightAfterLineEnd", "a\n\x1a" "b", {"a", ""}},
        ParseRow{"Line98Fits", Repeat('x', 98) + "\nb", {Repeat('x', 98), "b"}},
        ParseRow{"Line99IsFollowedByEmptyEntry", Repeat('x', 99) + "\nb", {Repeat('x', 99), "", "b"}},
        ParseRow{"Line99AtEndOfFile", Repeat('x', 99), {Repeat('x', 99), ""}},
        ParseRow{"Line99WithCrLf", Repeat('x', 99) + "\r\nb", {Repeat('x', 99), "", "b"}},
        ParseRow{"Line98WithCrLf", Repeat('x', 98) + "\r\nb", {Repeat('x', 98), "b"}},
        ParseRow{"LongLineRestIsNextEntry", Repeat('x', 99) + "yz\nb", {Repeat('x', 99), "yz", "b"}},
        ParseRow{"VeryLongLineCutRepeatedly", Repeat('x', 250) + "\n",
                 {Repeat('x', 99), Repeat('x', 99), Repeat('x', 52), ""}},
        ParseRow{"NulEndsTheEntryText", std::string("ab\0cd\ne", 7), {"ab", "e"}},
        ParseRow{"HundredLinesAndTheTrailingEmptyIsCut", Lines(100), LineEntries(100)},
        ParseRow{"HundredFiftyLinesGiveHundredEntries", Lines(150), LineEntries(100)}),
    [](const testing::TestParamInfo<ParseRow>& info) { return std::string(info.param.name); });

TEST(EnterpriseOidList, MatchesWholeTextIgnoringCase) {
  EnterpriseOidList list;
  // The third line is blank and the text ends in a line feed, so the table holds empty entries
  // when the empty text is tried below.
  list.Load(".iso.org.dod.internet.private.enterprises.3183.1.1\n.1.3.6.1.4.1.9 \n\n.ISO.org.dod.internet.x\n");
  struct Row {
    const char* text;
    bool matches;
  } rows[] = {
      {".iso.org.dod.internet.private.enterprises.3183.1.1", true},
      {".ISO.ORG.DOD.INTERNET.PRIVATE.ENTERPRISES.3183.1.1", true},
      {".iso.org.dod.internet.private.enterprises.3183.1", false},
      {".iso.org.dod.internet.private.enterprises.3183.1.1.0", false},
      {".1.3.6.1.4.1.9", false},  // the entry has a trailing space
      {".1.3.6.1.4.1.9 ", true},
      {".iso.org.dod.internet.X", true},
      {"", false},  // empty entries never match
  };
  // The quotes in the message make a trailing space visible when a row fails.
  for (const Row& row : rows) EXPECT_EQ(list.Matches(row.text), row.matches) << '"' << row.text << '"';
}

TEST(EnterpriseOidList, EmptyFirstEntryTakesTheDefaultAndKeepsTheRest) {
  EnterpriseOidList list;
  // Three entries result: an empty one, the OID, and an empty one after the last line end.
  list.Load("\n.1.3.6.1.4.1.9\n");
  EXPECT_FALSE(list.Matches(kDefaultEnterpriseOid));
  list.DefaultIfFirstEmpty();
  EXPECT_STREQ(list.entry(0), kDefaultEnterpriseOid);
  EXPECT_TRUE(list.Matches(".1.3.6.1.4.1.9"));
  // Only the first entry is replaced; the later empty one stays, and the index after it gives null
  // rather than an empty text.
  EXPECT_STREQ(list.entry(2), "");
  EXPECT_EQ(list.entry(3), nullptr);
}

TEST(EnterpriseOidList, PresentFirstEntryIsKept) {
  EnterpriseOidList list;
  // The first entry has text, so DefaultIfFirstEmpty changes nothing and the default OID does not
  // match.
  list.Load(".1.3.6.1.4.1.9");
  list.DefaultIfFirstEmpty();
  EXPECT_STREQ(list.entry(0), ".1.3.6.1.4.1.9");
  EXPECT_FALSE(list.Matches(kDefaultEnterpriseOid));
}

TEST(EnterpriseOidList, EmptyTableHasOnlyTheDefaultAfterSetDefault) {
  EnterpriseOidList list;
  // Nothing has been loaded, so even the default OID finds no match until SetDefault puts it in as
  // the sole entry.
  EXPECT_FALSE(list.Matches(kDefaultEnterpriseOid));
  list.SetDefault();
  EXPECT_TRUE(list.Matches(kDefaultEnterpriseOid));
  EXPECT_EQ(list.entry(1), nullptr);
}

}  // namespace
