// NarrowToBstr against the code-page conversion it stands in for: the same string for ASCII
// of every length around its block size, and the conversion's own answer wherever a byte
// of 0x80 or above sits.
#include "components/com/narrow_text.h"

#include <gtest/gtest.h>

#include <string>

namespace sentrel::components {
namespace {

platform::OleString Units(const platform::Bstr& text) {
  return text.get() == nullptr ? platform::OleString() : platform::OleString(text.get(), SysStringLen(text.get()));
}

TEST(NarrowToBstr, MatchesTheConversionForEveryLengthAndEveryPlaceOfAHighByte) {
  for (size_t length = 0; length <= 40; ++length) {
    std::string text;
    for (size_t i = 0; i < length; ++i) text += static_cast<char>('!' + (i * 7) % 94);
    const platform::Bstr expected = platform::Bstr::Attach(platform::AnsiToBstr(text));
    EXPECT_EQ(Units(NarrowToBstr(text, &platform::AnsiToBstr)), Units(expected)) << "ASCII of " << length;
    for (size_t at = 0; at < length; ++at) {
      std::string high = text;
      high[at] = static_cast<char>(0x80);
      const platform::Bstr converted = platform::Bstr::Attach(platform::AnsiToBstr(high));
      EXPECT_EQ(Units(NarrowToBstr(high, &platform::AnsiToBstr)), Units(converted)) << length << " " << at;
    }
  }
}

TEST(NarrowToBstr, EmptyTextIsAnEmptyStringNotNull) {
  const platform::Bstr empty = NarrowToBstr({}, &platform::AnsiToBstr);
  ASSERT_NE(empty.get(), nullptr);
  EXPECT_EQ(SysStringLen(empty.get()), 0u);
}

}  // namespace
}  // namespace sentrel::components
