// GUID text both ways, and the published values of the standard interface identifiers.
#include "platform/com_ptr.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using sentrel::platform::GuidFromString;
using sentrel::platform::GuidToString;

// Formats one sample identifier as text and parses it back, through the platform helpers and
// through the Win32-style calls, which differ in what they accept. The last eight bytes are
// printed in order and split two and six, so 9F A1 forms the fourth group and the rest the fifth.
// Refused text and short buffers are checked too, and the standard identifiers are compared in
// text form.
constexpr GUID kSample = {0x0207441B, 0xE32C, 0x4F15, {0x9F, 0xA1, 0x4C, 0x0B, 0x40, 0xE3, 0xF0, 0x47}};

TEST(GuidText, BracedUpperCaseRoundTrip) {
  EXPECT_EQ(GuidToString(kSample), "{0207441B-E32C-4F15-9FA1-4C0B40E3F047}");
  GUID back{};
  // Lower-case digits are accepted on input although output is upper case. The call further down
  // shows that the braces may be left out as well.
  ASSERT_TRUE(GuidFromString("{0207441b-e32c-4f15-9fa1-4c0b40e3f047}", &back));
  EXPECT_EQ(back, kSample);
  ASSERT_TRUE(GuidFromString("0207441B-E32C-4F15-9FA1-4C0B40E3F047", &back));
  EXPECT_EQ(back, kSample);
}

TEST(GuidText, MalformedTextIsRefused) {
  const char* rows[] = {
      "",
      "{0207441B-E32C-4F15-9FA1-4C0B40E3F047",    // no closing brace
      "{0207441B-E32C-4F15-9FA1-4C0B40E3F04}",    // one digit short
      "{0207441B-E32C-4F15-9FA1-4C0B40E3F0477}",  // one digit long
      "{0207441B+E32C-4F15-9FA1-4C0B40E3F047}",   // wrong separator
      "{0207441G-E32C-4F15-9FA1-4C0B40E3F047}",   // not hex
      "(0207441B-E32C-4F15-9FA1-4C0B40E3F047)",   // wrong brackets
  };
  for (const char* row : rows) {
    // Starts as the null GUID and must still be null after the refusal, so no partly parsed fields
    // reach the caller.
    GUID g = GUID_NULL;
    EXPECT_FALSE(GuidFromString(row, &g)) << row;
    EXPECT_EQ(g, GUID_NULL) << row;
  }
}

TEST(GuidText, Win32ShapedCalls) {
  // 32 digits, 4 hyphens and 2 braces make 38 characters, and the NUL makes 39. A buffer of 38 is
  // therefore refused with 0, and success returns 39 with the NUL counted.
  OLECHAR buffer[39];
  EXPECT_EQ(StringFromGUID2(kSample, buffer, 38), 0);
  ASSERT_EQ(StringFromGUID2(kSample, buffer, 39), 39);
  EXPECT_EQ(sentrel::platform::OleString(buffer), OLESTR("{0207441B-E32C-4F15-9FA1-4C0B40E3F047}"));
  CLSID back{};
  EXPECT_EQ(CLSIDFromString(buffer, &back), S_OK);
  EXPECT_EQ(back, kSample);
  // Stricter than GuidFromString: the same text without braces is refused here.
  EXPECT_EQ(CLSIDFromString(OLESTR("0207441B-E32C-4F15-9FA1-4C0B40E3F047"), &back), CO_E_CLASSSTRING);
  LPOLESTR text = nullptr;
  // The callee allocates this string and the caller must free it with CoTaskMemFree.
  ASSERT_EQ(StringFromCLSID(kSample, &text), S_OK);
  EXPECT_EQ(sentrel::platform::OleString(text), OLESTR("{0207441B-E32C-4F15-9FA1-4C0B40E3F047}"));
  CoTaskMemFree(text);
}

// These values are fixed by COM itself. One wrong digit would make an object refuse an interface
// it does support.
TEST(GuidText, StandardInterfaceIdentifiers) {
  EXPECT_EQ(GuidToString(IID_IUnknown), "{00000000-0000-0000-C000-000000000046}");
  EXPECT_EQ(GuidToString(IID_IClassFactory), "{00000001-0000-0000-C000-000000000046}");
  EXPECT_EQ(GuidToString(IID_IDispatch), "{00020400-0000-0000-C000-000000000046}");
  EXPECT_EQ(GuidToString(IID_ITypeInfo), "{00020401-0000-0000-C000-000000000046}");
  EXPECT_EQ(GuidToString(IID_ITypeLib), "{00020402-0000-0000-C000-000000000046}");
  EXPECT_EQ(GuidToString(IID_IConnectionPointContainer), "{B196B284-BAB4-101A-B69C-00AA00341D07}");
  EXPECT_EQ(GuidToString(IID_IEnumConnectionPoints), "{B196B285-BAB4-101A-B69C-00AA00341D07}");
  EXPECT_EQ(GuidToString(IID_IConnectionPoint), "{B196B286-BAB4-101A-B69C-00AA00341D07}");
  EXPECT_EQ(GuidToString(IID_IEnumConnections), "{B196B287-BAB4-101A-B69C-00AA00341D07}");
  EXPECT_EQ(GuidToString(IID_ISupportErrorInfo), "{DF0B3D60-548F-101B-8E65-08002B2BD119}");
}

}  // namespace
