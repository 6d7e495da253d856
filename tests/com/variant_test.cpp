// VARIANT: clearing what it owns, deep copies, and the type conversions.
#include "platform/com_ptr.h"
#include "counted_object.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace {

using sentrel::platform::Bstr;
using sentrel::platform::Variant;
using sentrel::testing::CountedObject;

// Checks what a VARIANT owns, both with the raw calls and through the Variant wrapper: clearing
// gives up the reference or array and leaves VT_EMPTY, while copying takes a reference or
// allocates anew. The conversions are driven by a table: each row fills the union member that its
// source type selects, converts once, and has its result code compared before the target is read.
// A last test converts a variant onto itself.
TEST(Variant, ClearReleasesInterfaceAndEmpties) {
  CountedObject object;
  object.AddRef();
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_UNKNOWN;
  v.punkVal = &object;
  EXPECT_EQ(VariantClear(&v), S_OK);
  EXPECT_EQ(v.vt, VT_EMPTY);
  // The object starts with one reference and AddRef made it two, so one left means that
  // VariantClear released exactly once.
  EXPECT_EQ(object.refs, 1u);
}

TEST(Variant, ClearFreesBstrArrayAndItsStrings) {
  Variant v;
  SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 23);
  void* raw = nullptr;
  SafeArrayAccessData(a, &raw);
  // Each of the 23 slots gets a BSTR of its own, which belongs to the array from then on. The
  // checks below see only the result and the type, so a string left behind would show only under a
  // leak checker.
  for (int i = 0; i < 23; ++i) static_cast<BSTR*>(raw)[i] = SysAllocString(OLESTR("field"));
  SafeArrayUnaccessData(a);
  v->vt = VT_ARRAY | VT_BSTR;
  v->parray = a;
  EXPECT_EQ(v.Clear(), S_OK);
  EXPECT_EQ(v.vt(), VT_EMPTY);
}

TEST(Variant, ClearOfLockedArrayFailsAndKeepsIt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_ARRAY | VT_I4;
  v.parray = SafeArrayCreateVector(VT_I4, 0, 1);
  void* raw = nullptr;
  // Accessing the data locks the array, and a locked array cannot be destroyed. The failed clear
  // must leave type and pointer in place, or the unlock and the second clear would have nothing to
  // work on.
  SafeArrayAccessData(v.parray, &raw);
  EXPECT_EQ(VariantClear(&v), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(v.vt, VT_ARRAY | VT_I4);
  SafeArrayUnaccessData(v.parray);
  EXPECT_EQ(VariantClear(&v), S_OK);
}

TEST(Variant, CopyIsDeepForStringsArraysAndInterfaces) {
  CountedObject object;
  Variant unknown;
  unknown->vt = VT_UNKNOWN;
  unknown->punkVal = &object;
  // Setting punkVal directly adds no reference, so the variant's own one is taken by hand; the
  // count is now 2.
  object.AddRef();
  {
    Variant copy = unknown;
    EXPECT_EQ(object.refs, 3u);
  }
  EXPECT_EQ(object.refs, 2u);

  // The text has a NUL in the middle and an explicit length of 3. A copy that stopped at the NUL
  // would have length 1.
  Variant text(Bstr(sentrel::platform::OleStringView(OLESTR("a\0b"), 3)));
  Variant textCopy = text;
  EXPECT_NE(textCopy->bstrVal, text->bstrVal);
  EXPECT_EQ(SysStringLen(textCopy->bstrVal), 3u);

  Variant array;
  array->vt = VT_ARRAY | VT_BSTR;
  array->parray = SafeArrayCreateVector(VT_BSTR, 0, 1);
  Variant arrayCopy = array;
  EXPECT_NE(arrayCopy->parray, array->parray);
  EXPECT_EQ(arrayCopy.vt(), VT_ARRAY | VT_BSTR);
}

// One conversion and its outcome. The type on each side selects whether the number or the text is
// used, and the other is 0 or nullptr. When expected is a failure, toNumber and toText are not
// read.
struct ChangeRow {
  const char* name;
  VARTYPE fromType;
  LONG fromNumber;       // when fromType is not VT_BSTR
  const OLECHAR* fromText;
  VARTYPE toType;
  HRESULT expected;
  LONG toNumber;         // when toType is not VT_BSTR
  const OLECHAR* toText;
};

// GoogleTest finds this overload through the argument's namespace and prints the row's name
// instead of its raw bytes.
void PrintTo(const ChangeRow& row, std::ostream* out) { *out << row.name; }

class VariantChange : public ::testing::TestWithParam<ChangeRow> {};

TEST_P(VariantChange, Converts) {
  const ChangeRow& row = GetParam();
  Variant source;
  source->vt = row.fromType;
  if (row.fromType == VT_BSTR) {
    source->bstrVal = SysAllocString(row.fromText);
  } else if (row.fromType == VT_BOOL) {
    source->boolVal = static_cast<VARIANT_BOOL>(row.fromNumber);
  } else if (row.fromType == VT_I2) {
    source->iVal = static_cast<SHORT>(row.fromNumber);
  } else if (row.fromType == VT_UI1) {
    source->bVal = static_cast<BYTE>(row.fromNumber);
  } else {
    // VT_EMPTY rows end up here too; their lVal of 0 means nothing under that type.
    source->lVal = row.fromNumber;
  }
  Variant target;
  ASSERT_EQ(VariantChangeType(target.get(), source.get(), 0, row.toType), row.expected);
  if (FAILED(row.expected)) return;
  ASSERT_EQ(target.vt(), row.toType);
  if (row.toType == VT_BSTR) {
    EXPECT_EQ(sentrel::platform::OleString(target->bstrVal, SysStringLen(target->bstrVal)), row.toText);
  } else if (row.toType == VT_I4) {
    EXPECT_EQ(target->lVal, row.toNumber);
  } else if (row.toType == VT_BOOL) {
    EXPECT_EQ(target->boolVal, row.toNumber);
  } else if (row.toType == VT_UI1) {
    EXPECT_EQ(target->bVal, row.toNumber);
  }
}

// Limits are tried from both sides: 255 fits VT_UI1 and 256 overflows, -2147483648 fits VT_I4 and
// 2147483648 is one too many. VARIANT_TRUE is -1, so true becomes -1 as a number, and 9 becomes
// VARIANT_TRUE, not 1.
INSTANTIATE_TEST_SUITE_P(
    Rows, VariantChange,
    ::testing::Values(
        ChangeRow{"i4ToText", VT_I4, -42, nullptr, VT_BSTR, S_OK, 0, OLESTR("-42")},
        ChangeRow{"textToI4", VT_BSTR, 0, OLESTR(" 1234 "), VT_I4, S_OK, 1234, nullptr},
        ChangeRow{"plusSign", VT_BSTR, 0, OLESTR("+7"), VT_I4, S_OK, 7, nullptr},
        ChangeRow{"notANumber", VT_BSTR, 0, OLESTR("12a"), VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        ChangeRow{"emptyText", VT_BSTR, 0, OLESTR(""), VT_I4, DISP_E_TYPEMISMATCH, 0, nullptr},
        ChangeRow{"tooBigForI4", VT_BSTR, 0, OLESTR("2147483648"), VT_I4, DISP_E_OVERFLOW, 0, nullptr},
        ChangeRow{"smallestI4", VT_BSTR, 0, OLESTR("-2147483648"), VT_I4, S_OK, INT32_MIN, nullptr},
        ChangeRow{"tooBigForUi1", VT_I4, 256, nullptr, VT_UI1, DISP_E_OVERFLOW, 0, nullptr},
        ChangeRow{"i4ToUi1", VT_I4, 255, nullptr, VT_UI1, S_OK, 255, nullptr},
        ChangeRow{"i2ToI4", VT_I2, -5, nullptr, VT_I4, S_OK, -5, nullptr},
        ChangeRow{"emptyToI4", VT_EMPTY, 0, nullptr, VT_I4, S_OK, 0, nullptr},
        ChangeRow{"emptyToText", VT_EMPTY, 0, nullptr, VT_BSTR, S_OK, 0, OLESTR("")},
        ChangeRow{"boolToI4", VT_BOOL, VARIANT_TRUE, nullptr, VT_I4, S_OK, -1, nullptr},
        ChangeRow{"i4ToBool", VT_I4, 9, nullptr, VT_BOOL, S_OK, VARIANT_TRUE, nullptr},
        ChangeRow{"textToBool", VT_BSTR, 0, OLESTR("True"), VT_BOOL, S_OK, VARIANT_TRUE, nullptr},
        ChangeRow{"textToText", VT_BSTR, 0, OLESTR("same"), VT_BSTR, S_OK, 0, OLESTR("same")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Variant, ChangeTypeInPlace) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(OLESTR("81"));
  // Source and target are the same variant, so the number takes the place of the string pointer in
  // the union; the string has to be read before it is freed.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 81);
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
  EXPECT_EQ(sentrel::platform::OleString(v.bstrVal), OLESTR("81"));
  VariantClear(&v);
}

}  // namespace
