// The system code page (Windows-1252) and UTF-8 against UTF-16.
#include "platform/codepage.h"
#include "platform/com_ptr.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using sentrel::platform::Bstr;

// Converts text from narrow to wide and back, through the Bstr wrapper, the platform helpers and
// the Win32-style calls, and compares the results unit by unit. Code page 1252 gives one unit per
// byte, while UTF-8 sequences vary in length. Input that cannot be converted does not fail the
// call: it becomes '?' in the code page and U+FFFD when UTF-8 is decoded. The Win32-style calls do
// fail, with 0 and a last-error code, on a short buffer or an unknown code page.
TEST(CodePage, EveryByteRoundTrips) {
  std::string all;
  // Starts at 1 to leave out NUL, which gives 255 bytes and so 255 units.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  Bstr wide = Bstr::FromAnsi(all);
  ASSERT_EQ(wide.length(), all.size());
  EXPECT_EQ(wide.ToAnsi(), all);
}

struct MappingRow {
  const char* name;
  unsigned char byte;
  OLECHAR unit;
};

void PrintTo(const MappingRow& row, std::ostream* out) { *out << row.name; }

class CodePageMapping : public ::testing::TestWithParam<MappingRow> {};

TEST_P(CodePageMapping, ByteAndUnitCorrespond) {
  const MappingRow& row = GetParam();
  const std::string narrow(1, static_cast<char>(row.byte));
  Bstr wide = Bstr::Attach(sentrel::platform::AnsiToBstr(narrow));
  ASSERT_EQ(wide.length(), 1u);
  EXPECT_EQ(wide.get()[0], row.unit);
  // A plain array has no length prefix, so the zero unit marks where the text ends.
  const OLECHAR unit[2] = {row.unit, 0};
  EXPECT_EQ(sentrel::platform::BstrToAnsi(unit), narrow);
}

// Bytes 0x80 to 0x9F are where this code page departs from Latin-1, as 0x80 giving U+20AC shows.
// The unassigned 0x81 and 0x9D keep their own value so that they survive a round trip, and from
// 0xA0 up byte and unit are equal.
INSTANTIATE_TEST_SUITE_P(Rows, CodePageMapping,
                         ::testing::Values(MappingRow{"euro", 0x80, 0x20AC},
                                           MappingRow{"lowQuote", 0x82, 0x201A},
                                           MappingRow{"trademark", 0x99, 0x2122},
                                           MappingRow{"yDiaeresis", 0x9F, 0x0178},
                                           MappingRow{"openByte81", 0x81, 0x0081},
                                           MappingRow{"openByte9D", 0x9D, 0x009D},
                                           MappingRow{"nbsp", 0xA0, 0x00A0},
                                           MappingRow{"eAcute", 0xE9, 0x00E9},
                                           MappingRow{"ascii", 'A', u'A'}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CodePage, UnmappableBecomesQuestionMark) {
  EXPECT_EQ(sentrel::platform::BstrToAnsi(OLESTR("a\u4E2Db")), "a?b");
  // A surrogate pair is one character, so one '?'.
  EXPECT_EQ(sentrel::platform::BstrToAnsi(OLESTR("x\U0001F600y")), "x?y");
  // A null string converts like an empty one.
  EXPECT_EQ(sentrel::platform::BstrToAnsi(nullptr), "");
}

TEST(CodePage, EmptyTextGivesEmptyNonNullBstr) {
  BSTR s = sentrel::platform::AnsiToBstr("");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 0u);
  SysFreeString(s);
}

TEST(CodePage, Win32ShapedSizingAndTerminator) {
  // -1: NUL-terminated, the NUL counted.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\x80uro", -1, nullptr, 0), 5);
  // Exactly the size reported by the sizing call: four characters and the NUL.
  OLECHAR buffer[5];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\x80uro", -1, buffer, 5), 5);
  EXPECT_EQ(buffer[0], 0x20AC);
  EXPECT_EQ(buffer[4], 0);
  // Cleared so that the code read below must come from the next call.
  SetLastError(0);
  // One unit short makes the whole call return 0 rather than a truncated count.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "\x80uro", -1, buffer, 4), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MultiByteToWideChar(12345, 0, "a", 1, buffer, 5), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

  char narrow[4];
  BOOL usedDefault = FALSE;
  // With an explicit length of 2 no terminator is counted, so the result is 2.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, OLESTR("\u20AC\u4E2D"), 2, narrow, 4, nullptr, &usedDefault), 2);
  EXPECT_EQ(narrow[0], '\x80');
  EXPECT_EQ(narrow[1], '?');
  // Set because the second character has no byte in the code page and was replaced.
  EXPECT_TRUE(usedDefault);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, OLESTR("abc"), 3, narrow, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
}

TEST(CodePage, Utf8RoundTripAndMalformedInput) {
  // Sequences of three, two and four bytes with two spaces, 11 bytes in all. The last one needs a
  // surrogate pair, so the wide text has 6 units.
  const std::string text = "\xE2\x82\xAC \xC3\xA9 \xF0\x9F\x98\x80";
  Bstr wide = Bstr::FromUtf8(text);
  EXPECT_EQ(wide.view(), OLESTR("\u20AC \u00E9 \U0001F600"));
  EXPECT_EQ(wide.ToUtf8(), text);
  // A truncated sequence and a stray continuation byte each become U+FFFD.
  EXPECT_EQ(Bstr::FromUtf8("a\xE2\x82").view(), OLESTR("a\uFFFD\uFFFD"));
  // Decoding resumes right after the bad byte, so the 'z' is kept.
  EXPECT_EQ(Bstr::FromUtf8("\x80z").view(), OLESTR("\uFFFDz"));
  // An overlong form is refused.
  EXPECT_EQ(Bstr::FromUtf8("\xC0\xAF").view(), OLESTR("\uFFFD\uFFFD"));
}

}  // namespace
