// VARIANT: init, clear, deep copy, and the conversions between the integer types, VT_BOOL
// and VT_BSTR that the receiver's automation side needs.
#include "platform/com.h"

#include <charconv>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

namespace {

// Manages the contents of a VARIANT and converts between its integer, boolean, empty and string
// forms. Conversions pass through a signed 64-bit value: IntegerOf or ParseInteger produces it,
// and StoreInteger or TextOf turns it into the target type. VT_EMPTY counts as an integer here and
// reads as zero. VariantCopy and VariantChangeType build their result aside and clear the
// destination last, so a failure leaves the destination as it was.
bool IsInteger(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_I2:
    case VT_I4:
    case VT_I8:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
    case VT_BOOL:
    case VT_ERROR:
    case VT_EMPTY:
      return true;
    default:
      return false;
  }
}

std::int64_t IntegerOf(const VARIANT& v) {
  switch (v.vt) {
    case VT_I1:
      // bVal is unsigned, so the cast restores the sign: 0xFF becomes -1 rather than 255.
      return static_cast<std::int8_t>(v.bVal);
    case VT_I2:
      return v.iVal;
    case VT_I4:
    case VT_INT:
    case VT_ERROR:
      return v.lVal;
    case VT_I8:
      return v.llVal;
    case VT_UI1:
      return v.bVal;
    case VT_UI2:
      // The opposite case: iVal is signed, and a stored -1 must read as 65535.
      return static_cast<std::uint16_t>(v.iVal);
    case VT_UI4:
    case VT_UINT:
      return v.ulVal;
    case VT_UI8:
      return v.llVal;
    case VT_BOOL:
      return v.boolVal;
    default:
      return 0;
  }
}

// Stores n as type vt in out; DISP_E_OVERFLOW when it does not fit.
HRESULT StoreInteger(std::int64_t n, VARTYPE vt, VARIANT* out) {
  auto fits = [n](std::int64_t lo, std::int64_t hi) { return n >= lo && n <= hi; };
  // The type stays VT_EMPTY until the value has passed its range check, so a failed store leaves
  // nothing half-typed in out.
  VariantInit(out);
  switch (vt) {
    case VT_I1:
      if (!fits(INT8_MIN, INT8_MAX)) return DISP_E_OVERFLOW;
      out->bVal = static_cast<BYTE>(static_cast<std::int8_t>(n));
      break;
    case VT_I2:
      if (!fits(INT16_MIN, INT16_MAX)) return DISP_E_OVERFLOW;
      out->iVal = static_cast<SHORT>(n);
      break;
    case VT_I4:
    case VT_INT:
      if (!fits(INT32_MIN, INT32_MAX)) return DISP_E_OVERFLOW;
      out->lVal = static_cast<LONG>(n);
      break;
    case VT_I8:
      out->llVal = n;
      break;
    case VT_UI1:
      if (!fits(0, UINT8_MAX)) return DISP_E_OVERFLOW;
      out->bVal = static_cast<BYTE>(n);
      break;
    case VT_UI2:
      if (!fits(0, UINT16_MAX)) return DISP_E_OVERFLOW;
      out->iVal = static_cast<SHORT>(static_cast<std::uint16_t>(n));
      break;
    case VT_UI4:
    case VT_UINT:
      if (!fits(0, UINT32_MAX)) return DISP_E_OVERFLOW;
      out->ulVal = static_cast<ULONG>(n);
      break;
    case VT_UI8:
      if (n < 0) return DISP_E_OVERFLOW;
      out->llVal = n;
      break;
    case VT_BOOL:
      // Every nonzero number becomes VARIANT_TRUE, so 5 is stored as -1.
      out->boolVal = n != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      break;
    case VT_EMPTY:
      break;
    default:
      return DISP_E_TYPEMISMATCH;
  }
  out->vt = vt;
  return S_OK;
}

// Decimal text with optional surrounding blanks and sign; "True"/"False" for booleans.
HRESULT ParseInteger(BSTR text, VARTYPE target, std::int64_t* n) {
  std::string narrow;
  const UINT length = SysStringLen(text);
  for (UINT i = 0; i < length; ++i) {
    // Rejecting other characters first makes the narrowing cast below lossless.
    if (text[i] > 0x7F) return DISP_E_TYPEMISMATCH;
    narrow += static_cast<char>(text[i]);
  }
  const auto first = narrow.find_first_not_of(" \t");
  // Null, empty and blank text all stop here, which also guarantees a first character for the sign
  // test below.
  if (first == std::string::npos) return DISP_E_TYPEMISMATCH;
  narrow = narrow.substr(first, narrow.find_last_not_of(" \t") - first + 1);
  // The words count only for a boolean target; "True" converted to VT_I4 is a type mismatch.
  if (target == VT_BOOL) {
    std::string lower;
    for (char c : narrow) lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (lower == "true") return *n = -1, S_OK;
    if (lower == "false") return *n = 0, S_OK;
  }
  const char* begin = narrow.data();
  // from_chars accepts a minus sign but not a plus, so the plus is skipped by hand.
  if (*begin == '+') ++begin;
  const char* end = narrow.data() + narrow.size();
  const auto [ptr, ec] = std::from_chars(begin, end, *n);
  if (ec == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
  // The whole text must be used up: "12a" stops at the letter and is refused.
  if (ec != std::errc() || ptr != end) return DISP_E_TYPEMISMATCH;
  return S_OK;
}

// Without VARIANT_ALPHABOOL a boolean is written as its number, so true gives "-1". VT_EMPTY gives
// an empty string, and null means the allocation failed.
BSTR TextOf(std::int64_t n, VARTYPE from, USHORT flags) {
  std::string text;
  if (from == VT_BOOL && (flags & VARIANT_ALPHABOOL)) {
    text = n != 0 ? "True" : "False";
  } else if (from != VT_EMPTY) {
    text = std::to_string(n);
  }
  sentrel::platform::OleString wide(text.begin(), text.end());
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

}  // namespace

// Overwrites without releasing, so it is for fresh storage; a VARIANT that owns something needs
// VariantClear.
void VariantInit(VARIANT* v) {
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (v == nullptr) return E_INVALIDARG;
  // A by-reference value belongs to someone else, so just the type is reset and nothing is freed.
  if (v->vt & VT_BYREF) {
    v->vt = VT_EMPTY;
    return S_OK;
  }
  if (v->vt & VT_ARRAY) {
    const HRESULT hr = SafeArrayDestroy(v->parray);
    // A locked array cannot be destroyed, and the VARIANT keeps it so that the caller can unlock
    // and try again.
    if (FAILED(hr)) return hr;
  } else {
    switch (v->vt) {
      case VT_BSTR:
        SysFreeString(v->bstrVal);
        break;
      case VT_UNKNOWN:
        if (v->punkVal != nullptr) v->punkVal->Release();
        break;
      case VT_DISPATCH:
        if (v->pdispVal != nullptr) v->pdispVal->Release();
        break;
      default:
        break;
    }
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* src) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  // Copying onto itself is already done and needs no second allocation.
  if (dest == src) return S_OK;
  // The bitwise copy is enough for plain values and by-reference pointers; the branches below
  // replace or add a reference to what is owned.
  VARIANT copy = *src;
  if ((src->vt & VT_BYREF) == 0) {
    if (src->vt & VT_ARRAY) {
      const HRESULT hr = SafeArrayCopy(src->parray, &copy.parray);
      if (FAILED(hr)) return hr;
    } else if (src->vt == VT_BSTR && src->bstrVal != nullptr) {
      copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                           SysStringByteLen(src->bstrVal));
      if (copy.bstrVal == nullptr) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal != nullptr) {
      // punkVal serves VT_DISPATCH too, as both pointers share the union and IDispatch derives
      // from IUnknown.
      src->punkVal->AddRef();
    }
  }
  // Cleared only after the copy is complete, because src may live inside something dest owns, such
  // as an element of its array.
  const HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

// dest and src may be the same VARIANT, since src is fully read into result before dest is
// cleared.
HRESULT VariantChangeType(VARIANT* dest, const VARIANT* src, USHORT flags, VARTYPE vt) {
  if (dest == nullptr || src == nullptr) return E_INVALIDARG;
  VARIANT result;
  VariantInit(&result);
  if (src->vt == vt) {
    const HRESULT hr = VariantCopy(&result, src);
    if (FAILED(hr)) return hr;
  } else if (vt == VT_BSTR && IsInteger(src->vt)) {
    result.bstrVal = TextOf(IntegerOf(*src), src->vt, flags);
    if (result.bstrVal == nullptr) return E_OUTOFMEMORY;
    result.vt = VT_BSTR;
  } else if (src->vt == VT_BSTR && IsInteger(vt)) {
    std::int64_t n = 0;
    HRESULT hr = ParseInteger(src->bstrVal, vt, &n);
    if (FAILED(hr)) return hr;
    hr = StoreInteger(n, vt, &result);
    if (FAILED(hr)) return hr;
  } else if (IsInteger(src->vt) && IsInteger(vt)) {
    // Range is checked against the target: VT_I4 300 to VT_UI1 gives DISP_E_OVERFLOW, and so does
    // -1 to any unsigned type.
    const HRESULT hr = StoreInteger(IntegerOf(*src), vt, &result);
    if (FAILED(hr)) return hr;
  } else {
    return DISP_E_TYPEMISMATCH;
  }
  const HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    // dest may hold a locked array and refuse to clear; the converted value has no owner then and
    // must be freed here.
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}
