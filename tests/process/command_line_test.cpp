// The Windows command-line rules: splitting a line into words and joining words back.
#include "platform/process.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using sentrel::platform::JoinCommandLine;
using sentrel::platform::SplitCommandLine;
using Words = std::vector<std::string>;

// One input line and the words expected from it. The name also becomes the test's name, so it must
// be unique and made of letters and digits.
struct SplitRow {
  const char* name;
  const char* line;
  Words words;
};

// GoogleTest finds this overload through the row's namespace and prints the name in messages
// instead of the raw bytes of the struct.
void PrintTo(const SplitRow& row, std::ostream* out) { *out << row.name; }

class SplitCommandLineTest : public ::testing::TestWithParam<SplitRow> {};

TEST_P(SplitCommandLineTest, GivesTheWordsWindowsProgramsSee) {
  EXPECT_EQ(SplitCommandLine(GetParam().line), GetParam().words);
}

// Before a quote, each pair of backslashes gives one backslash, and an odd one left over makes the
// quote literal: a\\"b c" gives a\b c, but a\\\"b gives a\"b. Backslashes not followed by a quote
// stay as they are, as in C:\a\\b\. Inside quotes a doubled quote gives one literal quote, and a
// missing closing quote lets the word run to the end of the line.
INSTANTIATE_TEST_SUITE_P(
    Rows, SplitCommandLineTest,
    ::testing::Values(
        SplitRow{"Empty", "", {}},
        SplitRow{"OnlyBlanks", " \t ", {}},
        SplitRow{"PlainWords", "javaw -classpath x SentrelViewer", {"javaw", "-classpath", "x", "SentrelViewer"}},
        SplitRow{"LeadingAndRepeatedBlanks", "  a \t b   c ", {"a", "b", "c"}},
        SplitRow{"QuotedProgramWithSpace", "\"C:\\Program Files\\java\\javaw\" -v", {"C:\\Program Files\\java\\javaw", "-v"}},
        SplitRow{"ProgramBackslashesBeforeQuoteAreLiteral", "C:\\dir\\\\ x", {"C:\\dir\\\\", "x"}},
        SplitRow{"QuotedArgument", "p -classpath \"C:\\a b\\lib;C:\\c\" Main", {"p", "-classpath", "C:\\a b\\lib;C:\\c", "Main"}},
        SplitRow{"QuotesInsideAWord", "p a\"b c\"d", {"p", "ab cd"}},
        SplitRow{"EmptyQuotedArgument", "p \"\" x", {"p", "", "x"}},
        SplitRow{"EvenBackslashesBeforeQuote", "p a\\\\\"b c\"", {"p", "a\\b c"}},
        SplitRow{"OddBackslashesBeforeQuote", "p a\\\\\\\"b", {"p", "a\\\"b"}},
        SplitRow{"OneBackslashBeforeQuote", "p \\\"x\\\"", {"p", "\"x\""}},
        SplitRow{"BackslashesElsewhereLiteral", "p C:\\a\\\\b\\", {"p", "C:\\a\\\\b\\"}},
        SplitRow{"DoubledQuoteInsideQuotes", "p \"a\"\"b\"", {"p", "a\"b"}},
        SplitRow{"UnclosedQuoteRunsToTheEnd", "p \"a b", {"p", "a b"}},
        SplitRow{"TrailingBackslashInQuotes", "p \"C:\\dir\\\\\" q", {"p", "C:\\dir\\", "q"}}),
    [](const ::testing::TestParamInfo<SplitRow>& info) { return std::string(info.param.name); });

struct JoinRow {
  const char* name;
  Words words;
};

void PrintTo(const JoinRow& row, std::ostream* out) { *out << row.name; }

class JoinCommandLineTest : public ::testing::TestWithParam<JoinRow> {};

// Only the round trip is checked here, so the rows need no expected line and the join may quote as
// it likes, as long as the split undoes it.
TEST_P(JoinCommandLineTest, SplitsBackIntoTheSameWords) {
  EXPECT_EQ(SplitCommandLine(JoinCommandLine(GetParam().words)), GetParam().words);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, JoinCommandLineTest,
    ::testing::Values(JoinRow{"PlainWords", {"QRXSentrelManager", "-Service"}},
                      JoinRow{"ProgramWithSpace", {"C:\\Program Files\\x\\QRX.exe", "/RegServer"}},
                      JoinRow{"EmptyWord", {"p", ""}}, JoinRow{"BlankAndTab", {"p", "a b", "c\td"}},
                      JoinRow{"Quotes", {"p", "quote\"inside", "\"", "\\\""}},
                      JoinRow{"TrailingBackslashes", {"p", "C:\\dir with space\\", "C:\\plain\\"}},
                      JoinRow{"BackslashRuns", {"p", "back\\\\slashes\\\\", "end\\\\\""}}),
    [](const ::testing::TestParamInfo<JoinRow>& info) { return std::string(info.param.name); });

// Pins the exact text, which the round trip cannot: words without blanks stay unquoted even with
// backslashes in them, while an empty word must become "" or it would vanish from the line.
TEST(JoinCommandLine, LeavesPlainWordsAsTheyAre) {
  EXPECT_EQ(JoinCommandLine({"C:\\opt\\x.exe", "-Service"}), "C:\\opt\\x.exe -Service");
  EXPECT_EQ(JoinCommandLine({"p", "a b", ""}), "p \"a b\" \"\"");
}

}  // namespace
