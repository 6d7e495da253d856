// SAFEARRAY: creation, bounds, locking, element ownership and copies.
#include "platform/com_ptr.h"
#include "counted_object.h"

#include <gtest/gtest.h>

namespace {

using sentrel::platform::Bstr;
using sentrel::platform::SafeArray;
using sentrel::platform::SafeArrayData;
using sentrel::testing::CountedObject;

// Creates arrays of numbers, strings, interfaces and variants, then checks their bounds, their
// lock count and who owns the elements. An element that is put into an array or read from it is a
// copy or an added reference, so the caller still releases its own and destroying the array
// releases the array's. Accessing the data locks the array, and each access needs a matching
// unaccess before the array can be destroyed.
TEST(SafeArray, VectorOfBstrHasItsBoundsAndType) {
  SafeArray a(SafeArrayCreateVector(VT_BSTR, 0, 23));
  ASSERT_TRUE(a);
  EXPECT_EQ(SafeArrayGetDim(a.get()), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(a.get()), sizeof(BSTR));
  // Preset to -1 so that a lower bound of 0 has to be written by the call.
  LONG lower = -1, upper = -1;
  EXPECT_EQ(SafeArrayGetLBound(a.get(), 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(a.get(), 1, &upper), S_OK);
  EXPECT_EQ(lower, 0);
  // The upper bound is inclusive: 0 + 23 - 1 = 22.
  EXPECT_EQ(upper, 22);
  // Dimensions are numbered from 1, so this one-dimensional array has no dimension 2.
  EXPECT_EQ(SafeArrayGetLBound(a.get(), 2, &lower), DISP_E_BADINDEX);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(a.get(), &vt), S_OK);
  EXPECT_EQ(vt, VT_BSTR);
  EXPECT_TRUE(a.get()->fFeatures & FADF_BSTR);
  SafeArrayData<BSTR> data(a.get());
  ASSERT_NE(data.data(), nullptr);
  for (int i = 0; i < 23; ++i) EXPECT_EQ(data[i], nullptr);
}

TEST(SafeArray, DestroyFreesBstrElements) {
  // Leak checking (ASan) is what shows the strings were freed.
  SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 3);
  ASSERT_NE(a, nullptr);
  void* raw = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, &raw), S_OK);
  auto* strings = static_cast<BSTR*>(raw);
  // Element 1 is left null, so destroying the array also has to cope with an unset string between
  // two set ones.
  strings[0] = SysAllocString(OLESTR("one"));
  strings[2] = SysAllocString(OLESTR("three"));
  ASSERT_EQ(SafeArrayUnaccessData(a), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArray, LockedArrayIsNotDestroyed) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_I4, 0, 2);
  void* raw = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, &raw), S_OK);
  ASSERT_EQ(SafeArrayAccessData(a, &raw), S_OK);
  EXPECT_EQ(a->cLocks, 2u);
  // A refused destroy leaves the array intact and its locks in place. After one unaccess a lock
  // still remains, so the second attempt is refused too.
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
  // The count is already zero, and an extra unaccess is an error rather than a wrap below zero.
  EXPECT_EQ(SafeArrayUnaccessData(a), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArray, InterfaceElementsAreReleasedOnDestroy) {
  CountedObject object;
  SAFEARRAY* a = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
  LONG index = 1;
  // The array adds its own reference, from 1 to 2. Reading the element adds a third for the
  // caller, and after that is released, destroying the array brings the count back to 1.
  ASSERT_EQ(SafeArrayPutElement(a, &index, &object), S_OK);
  EXPECT_EQ(object.refs, 2u);
  IUnknown* out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(a, &index, &out), S_OK);
  EXPECT_EQ(out, &object);
  EXPECT_EQ(object.refs, 3u);
  out->Release();
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
  EXPECT_EQ(object.refs, 1u);
}

TEST(SafeArray, VariantElementsAreClearedOnDestroy) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_VARIANT, 1, 2);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(OLESTR("kept"));
  LONG index = 2;
  ASSERT_EQ(SafeArrayPutElement(a, &index, &v), S_OK);
  // The array holds its own copy, so clearing this variant leaves the stored string in place, as
  // the read below confirms.
  VariantClear(&v);
  index = 0;
  // Valid indices run from 1 to 2, so 0 lies below the lower bound.
  EXPECT_EQ(SafeArrayPutElement(a, &index, &v), DISP_E_BADINDEX);
  index = 2;
  VARIANT got;
  ASSERT_EQ(SafeArrayGetElement(a, &index, &got), S_OK);
  EXPECT_EQ(got.vt, VT_BSTR);
  EXPECT_EQ(sentrel::platform::OleString(got.bstrVal), OLESTR("kept"));
  VariantClear(&got);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArray, TwoDimensionsIndexLeftmostFastest) {
  SAFEARRAYBOUND bounds[2] = {{2, 0}, {3, 10}};  // leftmost: 2 elements from 0; then 3 from 10
  SafeArray a(SafeArrayCreate(VT_I4, 2, bounds));
  ASSERT_TRUE(a);
  LONG upper = 0;
  EXPECT_EQ(SafeArrayGetUBound(a.get(), 1, &upper), S_OK);
  EXPECT_EQ(upper, 1);
  EXPECT_EQ(SafeArrayGetUBound(a.get(), 2, &upper), S_OK);
  EXPECT_EQ(upper, 12);
  for (LONG j = 10; j < 13; ++j) {
    for (LONG i = 0; i < 2; ++i) {
      // Indices are given leftmost dimension first, in the same order as the bounds.
      LONG idx[2] = {i, j};
      LONG value = i * 100 + j;
      ASSERT_EQ(SafeArrayPutElement(a.get(), idx, &value), S_OK);
    }
  }
  // The offset is i + 2 * (j - 10). Position 5 is therefore i = 1, j = 12, which was stored as 1 *
  // 100 + 12 = 112.
  SafeArrayData<LONG> data(a.get());
  EXPECT_EQ(data[0], 10);
  EXPECT_EQ(data[1], 110);
  EXPECT_EQ(data[2], 11);
  EXPECT_EQ(data[5], 112);
}

TEST(SafeArray, CopyIsDeep) {
  SafeArray a(SafeArrayCreateVector(VT_BSTR, 0, 2));
  LONG index = 0;
  Bstr text(OLESTR("deep"));
  // For strings the BSTR itself is passed, not its address as with the LONG values above. The
  // array stores a copy, and the wrapper still frees its own string.
  ASSERT_EQ(SafeArrayPutElement(a.get(), &index, text.get()), S_OK);
  SafeArray copy;
  ASSERT_EQ(SafeArrayCopy(a.get(), copy.put()), S_OK);
  SafeArrayData<BSTR> from(a.get());
  SafeArrayData<BSTR> to(copy.get());
  // Separate pointers mean that each array can free its own string; a shared one would be freed
  // twice.
  EXPECT_NE(from[0], to[0]);
  EXPECT_EQ(sentrel::platform::OleString(to[0]), OLESTR("deep"));
  EXPECT_EQ(to[1], nullptr);
}

TEST(SafeArray, UnsupportedTypeAndNoDimensionsFail) {
  SAFEARRAYBOUND bound{1, 0};
  EXPECT_EQ(SafeArrayCreate(VT_EMPTY, 1, &bound), nullptr);
  EXPECT_EQ(SafeArrayCreate(VT_I4, 0, &bound), nullptr);
  // Destroying a null array succeeds and does nothing.
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

}  // namespace
