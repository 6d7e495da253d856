// BSTR allocation: lengths, embedded NULs, the null string, and the owning Bstr.
#include "platform/com_ptr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>

namespace {

using sentrel::platform::Bstr;

// Allocates strings from NUL-terminated text, from counted text and from raw bytes, then checks
// the stored length, the terminator and the rule that a null pointer counts as an empty string.
// Each raw string is freed by the test that made it, while the wrapper tests leave that to Bstr
// and check who owns the string after a copy, release, attach or move.
TEST(Bstr, NullIsTheEmptyString) {
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
}

struct LengthRow {
  const char* name;
  sentrel::platform::OleString text;
};

void PrintTo(const LengthRow& row, std::ostream* out) { *out << row.name; }

class BstrLength : public ::testing::TestWithParam<LengthRow> {};

TEST_P(BstrLength, KeepsEveryUnitAndEndsOnNul) {
  const sentrel::platform::OleString& text = GetParam().text;
  BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), text.size());
  EXPECT_EQ(SysStringByteLen(s), text.size() * 2);
  // The length is passed explicitly; without it the copy would stop at the first embedded NUL.
  EXPECT_EQ(sentrel::platform::OleString(s, SysStringLen(s)), text);
  // The terminator lies just past the counted units and is not part of the length.
  EXPECT_EQ(s[text.size()], u'\0');
  // The byte count sits in the four bytes just before the text.
  std::uint32_t prefix;
  std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
  EXPECT_EQ(prefix, text.size() * 2);
  SysFreeString(s);
}

// Rows with a NUL inside give their length, because building from the bare literal would stop at
// that NUL: "ab\0cd" would shrink from 5 units to 2.
INSTANTIATE_TEST_SUITE_P(
    Rows, BstrLength,
    ::testing::Values(LengthRow{"empty", OLESTR("")}, LengthRow{"one", OLESTR("a")},
                      LengthRow{"ascii", OLESTR("10.0.0.1")},
                      LengthRow{"embeddedNul", sentrel::platform::OleString(OLESTR("ab\0cd"), 5)},
                      LengthRow{"trailingNul", sentrel::platform::OleString(OLESTR("ab\0"), 3)},
                      LengthRow{"nonLatin", OLESTR("\u20AC\u00E9\u4E2D")},
                      LengthRow{"long", sentrel::platform::OleString(5000, u'x')}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Bstr, SysAllocStringStopsAtTheFirstNul) {
  BSTR s = SysAllocString(OLESTR("ab\0cd"));
  EXPECT_EQ(SysStringLen(s), 2u);
  SysFreeString(s);
}

TEST(Bstr, EmptyStringIsNotNull) {
  BSTR s = SysAllocString(OLESTR(""));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 0u);
  SysFreeString(s);
}

TEST(Bstr, ByteLengthKeepsOddCountsAndEndsOnAWholeNul) {
  BSTR s = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringByteLen(s), 3u);
  // Three bytes hold one whole unit, since 3 / 2 rounds down to 1.
  EXPECT_EQ(SysStringLen(s), 1u);
  // Compares the three data bytes and the two zero bytes of a full terminating unit, which here
  // starts at an odd offset.
  EXPECT_EQ(std::memcmp(s, "abc\0\0", 5), 0);
  SysFreeString(s);
}

TEST(Bstr, NullSourceWithLengthGivesZeroedUnits) {
  BSTR s = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 4u);
  // Five rounds for four units: the last one checks the terminator.
  for (int i = 0; i < 5; ++i) EXPECT_EQ(s[i], u'\0');
  SysFreeString(s);
}

TEST(Bstr, AbsurdLengthFailsInsteadOfWrapping) {
  // 0x80000000 units of two bytes are 0x100000000 bytes, which would wrap to 0 in 32 bits. In the
  // next call, adding the four prefix bytes alone would wrap to 3.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(BstrWrapper, OwnsCopiesAndReleases) {
  Bstr a(OLESTR("server"));
  Bstr b = a;
  // Different pointers show that the copy has its own allocation, so each wrapper can free its
  // string.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(b.view(), OLESTR("server"));
  // The caller now owns the string. Attach adopts that same pointer below, so it is still freed
  // exactly once.
  BSTR raw = b.release();
  EXPECT_EQ(b.get(), nullptr);
  Bstr c = Bstr::Attach(raw);
  EXPECT_EQ(c.length(), 6u);
  *c.put() = SysAllocString(OLESTR("x"));
  EXPECT_EQ(c.view(), OLESTR("x"));
  Bstr moved = std::move(c);
  EXPECT_EQ(c.get(), nullptr);
  EXPECT_EQ(moved.view(), OLESTR("x"));
}

TEST(BstrWrapper, CopyKeepsEmbeddedNuls) {
  // The view carries its length of 3; a copy that looked for the NUL would keep only "a".
  Bstr a(sentrel::platform::OleStringView(OLESTR("a\0b"), 3));
  Bstr b = a;
  EXPECT_EQ(b.length(), 3u);
  EXPECT_EQ(b.view(), sentrel::platform::OleStringView(OLESTR("a\0b"), 3));
}

}  // namespace
