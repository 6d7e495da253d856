// SAFEARRAY: a descriptor with the element type kept just before it (as Windows keeps it,
// FADF_HAVEVARTYPE), and the element block in an allocation of its own. The leftmost
// index varies fastest in the element block.
#include "platform/com.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace {

// Builds, locks, indexes, copies and destroys automation arrays. SafeArrayCreate makes a prefixed
// descriptor and a zeroed element block, and SafeArrayDestroy releases the elements before freeing
// both. Callers give bounds and indices leftmost first while rgsabound holds them in reverse, so
// code that maps a dimension counts back from cDims. Puts, gets and whole-array copies go through
// CopyElement, which picks the ownership handling from fFeatures. A nonzero cLocks makes
// SafeArrayDestroy refuse.
constexpr std::size_t kPrefix = 8;  // keeps the descriptor 8-aligned; the VARTYPE sits at -4

// Zero marks a type that cannot be an element, and SafeArrayCreate turns it into a null result. A
// vt carrying VT_ARRAY or VT_BYREF matches no case and ends there too.
ULONG ElementSize(VARTYPE vt) {
  switch (vt) {
    case VT_I1:
    case VT_UI1:
      return 1;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return 2;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_R4:
    case VT_ERROR:
      return 4;
    case VT_I8:
    case VT_UI8:
    case VT_R8:
    case VT_DATE:
      return 8;
    case VT_BSTR:
      return sizeof(BSTR);
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return sizeof(IUnknown*);
    case VT_VARIANT:
      return sizeof(VARIANT);
    default:
      return 0;
  }
}

// The ownership bit set here decides how ReleaseElements and CopyElement treat a cell. An owning
// type without its bit would be copied as raw bytes and never released.
USHORT FeaturesFor(VARTYPE vt) {
  switch (vt) {
    case VT_BSTR:
      return FADF_BSTR | FADF_HAVEVARTYPE;
    case VT_UNKNOWN:
      return FADF_UNKNOWN | FADF_HAVEVARTYPE;
    case VT_DISPATCH:
      return FADF_DISPATCH | FADF_HAVEVARTYPE;
    case VT_VARIANT:
      return FADF_VARIANT | FADF_HAVEVARTYPE;
    default:
      return FADF_HAVEVARTYPE;
  }
}

// Gives back the address calloc returned, which is the one free needs for the descriptor.
unsigned char* BlockOf(SAFEARRAY* array) { return reinterpret_cast<unsigned char*>(array) - kPrefix; }

// Reads the same four bytes SafeArrayCreate wrote, so the width and the offset must change in both
// places together.
VARTYPE StoredVartype(SAFEARRAY* array) {
  std::uint32_t vt;
  std::memcpy(&vt, reinterpret_cast<unsigned char*>(array) - 4, sizeof vt);
  return static_cast<VARTYPE>(vt);
}

// Elements in all dimensions; false on overflow of the byte size.
bool CellCount(SAFEARRAY* array, ULONG* cells) {
  std::size_t n = 1;
  for (USHORT d = 0; d < array->cDims; ++d) {
    const std::size_t e = array->rgsabound[d].cElements;
    // Dividing first keeps the product within 32 bits. A dimension with no elements skips the
    // division and makes the whole count zero.
    if (e != 0 && n > std::numeric_limits<std::uint32_t>::max() / e) return false;
    n *= e;
  }
  // The limit is on bytes, not just cells: with 4-byte elements 0x3FFFFFFF cells pass and
  // 0x40000000 fail.
  if (array->cbElements != 0 && n > std::numeric_limits<std::uint32_t>::max() / array->cbElements) {
    return false;
  }
  *cells = static_cast<ULONG>(n);
  return true;
}

ULONG TotalCells(SAFEARRAY* array) {
  ULONG cells = 0;
  // The result can be ignored because SafeArrayCreate refuses any bounds that fail this check.
  CellCount(array, &cells);
  return cells;
}

// Frees, clears or releases every element, leaving the block zeroed.
void ReleaseElements(SAFEARRAY* array) {
  if (array->pvData == nullptr) return;
  const ULONG cells = TotalCells(array);
  if (array->fFeatures & FADF_BSTR) {
    auto* strings = static_cast<BSTR*>(array->pvData);
    for (ULONG i = 0; i < cells; ++i) SysFreeString(std::exchange(strings[i], nullptr));
  } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    auto* objects = static_cast<IUnknown**>(array->pvData);
    for (ULONG i = 0; i < cells; ++i) {
      // The slot is emptied before Release, so code run by the object's destruction finds no stale
      // pointer in the array.
      if (IUnknown* o = std::exchange(objects[i], nullptr)) o->Release();
    }
  } else if (array->fFeatures & FADF_VARIANT) {
    auto* variants = static_cast<VARIANT*>(array->pvData);
    for (ULONG i = 0; i < cells; ++i) VariantClear(&variants[i]);
  }
}

// The element at indices (leftmost first), or DISP_E_BADINDEX.
HRESULT ElementAt(SAFEARRAY* array, const LONG* indices, unsigned char** element) {
  // With bounds of 3 elements from 0 and 4 elements from 1, indices {2, 3} give offsets 2 and 2
  // and strides 1 and 3, so the cell is 2 + 2 * 3 = 8.
  std::size_t cell = 0;
  std::size_t stride = 1;
  for (USHORT i = 0; i < array->cDims; ++i) {
    const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - 1 - i];
    // Widened to 64 bits because the difference may not fit a LONG: index 2147483647 with lower
    // bound -1 is offset 2147483648.
    const std::int64_t offset = static_cast<std::int64_t>(indices[i]) - b.lLbound;
    if (offset < 0 || offset >= static_cast<std::int64_t>(b.cElements)) return DISP_E_BADINDEX;
    cell += static_cast<std::size_t>(offset) * stride;
    stride *= b.cElements;
  }
  *element = static_cast<unsigned char*>(array->pvData) + cell * array->cbElements;
  return S_OK;
}

// Replaces what the target holds and releases the old value, so the target must be a valid element
// or zeroed storage. Both pointers address a cell, even when the element is itself a pointer.
HRESULT CopyElement(SAFEARRAY* array, const void* from, void* to) {
  if (array->fFeatures & FADF_BSTR) {
    const BSTR source = *static_cast<const BSTR*>(from);
    BSTR copy = nullptr;
    if (source != nullptr) {
      // Copying by byte length keeps embedded nulls and odd byte counts.
      copy = SysAllocStringByteLen(reinterpret_cast<const char*>(source), SysStringByteLen(source));
      if (copy == nullptr) return E_OUTOFMEMORY;
    }
    // The old string goes only after the copy exists, so a failed allocation leaves the target
    // unchanged.
    SysFreeString(*static_cast<BSTR*>(to));
    *static_cast<BSTR*>(to) = copy;
  } else if (array->fFeatures & (FADF_UNKNOWN | FADF_DISPATCH)) {
    IUnknown* source = *static_cast<IUnknown* const*>(from);
    // The new reference is taken before the old one is dropped; if both are the same object, its
    // count cannot reach zero in between.
    if (source != nullptr) source->AddRef();
    if (IUnknown* old = std::exchange(*static_cast<IUnknown**>(to), source)) old->Release();
  } else if (array->fFeatures & FADF_VARIANT) {
    return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
  } else {
    std::memcpy(to, from, array->cbElements);
  }
  return S_OK;
}

// cLocks is a plain descriptor field, so each access goes through this wrapper to be atomic.
std::atomic_ref<ULONG> LockCount(SAFEARRAY* array) { return std::atomic_ref<ULONG>(array->cLocks); }

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE vt, UINT dims, SAFEARRAYBOUND* bounds) {
  const ULONG size = ElementSize(vt);
  if (size == 0 || dims == 0 || dims > 0xFFFF || bounds == nullptr) return nullptr;
  // SAFEARRAY already contains one bound, so three dimensions need room for two more.
  const std::size_t descriptor = sizeof(SAFEARRAY) + (dims - 1) * sizeof(SAFEARRAYBOUND);
  auto* block = static_cast<unsigned char*>(std::calloc(1, kPrefix + descriptor));
  if (block == nullptr) return nullptr;
  const std::uint32_t storedVt = vt;
  std::memcpy(block + kPrefix - 4, &storedVt, sizeof storedVt);
  auto* array = reinterpret_cast<SAFEARRAY*>(block + kPrefix);
  array->cDims = static_cast<USHORT>(dims);
  array->fFeatures = FeaturesFor(vt);
  array->cbElements = size;
  // Reversed here: the caller's leftmost bound lands in the last slot, where ElementAt looks for
  // it first.
  for (UINT d = 0; d < dims; ++d) array->rgsabound[d] = bounds[dims - 1 - d];
  ULONG cells = 0;
  if (!CellCount(array, &cells)) {
    std::free(block);
    return nullptr;
  }
  // An empty array still gets one cell, since calloc of zero bytes may return null and look like a
  // failed allocation. Zeroed cells also let CopyElement and ReleaseElements treat unset elements
  // as holding nothing.
  array->pvData = std::calloc(cells == 0 ? 1 : cells, size);
  if (array->pvData == nullptr) {
    std::free(block);
    return nullptr;
  }
  return array;
}

SAFEARRAY* SafeArrayCreateVector(VARTYPE vt, LONG lowerBound, ULONG elements) {
  SAFEARRAYBOUND bound{elements, lowerBound};
  return SafeArrayCreate(vt, 1, &bound);
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
  if (array == nullptr) return S_OK;
  // Someone may still hold the pointer from SafeArrayAccessData, so a locked array is left whole.
  if (LockCount(array).load() > 0) return DISP_E_ARRAYISLOCKED;
  ReleaseElements(array);
  std::free(array->pvData);
  std::free(BlockOf(array));
  return S_OK;
}

HRESULT SafeArrayLock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  LockCount(array).fetch_add(1);
  return S_OK;
}

HRESULT SafeArrayUnlock(SAFEARRAY* array) {
  if (array == nullptr) return E_INVALIDARG;
  auto count = LockCount(array);
  ULONG current = count.load();
  // A failed exchange reloads current, so zero is tested again on each try and the count cannot
  // wrap below zero when threads unlock together.
  do {
    if (current == 0) return E_UNEXPECTED;
  } while (!count.compare_exchange_weak(current, current - 1));
  return S_OK;
}

// The lock taken here lasts until SafeArrayUnaccessData, so each successful call needs its match
// before the array can be destroyed.
HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
  if (array == nullptr || data == nullptr) return E_INVALIDARG;
  SafeArrayLock(array);
  *data = array->pvData;
  return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) { return SafeArrayUnlock(array); }

HRESULT SafeArrayGetLBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
  *bound = array->rgsabound[array->cDims - dim].lLbound;
  return S_OK;
}

// The bound is inclusive: 5 elements from 1 give 5, and an empty vector from 0 gives -1.
HRESULT SafeArrayGetUBound(SAFEARRAY* array, UINT dim, LONG* bound) {
  if (array == nullptr || bound == nullptr) return E_INVALIDARG;
  if (dim == 0 || dim > array->cDims) return DISP_E_BADINDEX;
  const SAFEARRAYBOUND& b = array->rgsabound[array->cDims - dim];
  *bound = static_cast<LONG>(static_cast<std::int64_t>(b.lLbound) + b.cElements - 1);
  return S_OK;
}

UINT SafeArrayGetDim(SAFEARRAY* array) { return array == nullptr ? 0 : array->cDims; }

UINT SafeArrayGetElemsize(SAFEARRAY* array) { return array == nullptr ? 0 : array->cbElements; }

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* vt) {
  if (array == nullptr || vt == nullptr) return E_INVALIDARG;
  *vt = StoredVartype(array);
  return S_OK;
}

// Stores a copy or a new reference, so the caller still owns what it passed. A null BSTR or
// interface is accepted and empties the cell.
HRESULT SafeArrayPutElement(SAFEARRAY* array, LONG* indices, void* element) {
  if (array == nullptr || indices == nullptr) return E_INVALIDARG;
  unsigned char* at = nullptr;
  const HRESULT hr = ElementAt(array, indices, &at);
  if (FAILED(hr)) return hr;
  // A BSTR or an interface is passed as the pointer itself, the rest by address.
  if (array->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) {
    // The address of the parameter is passed because CopyElement expects a pointer to the cell
    // value, here the pointer itself.
    return CopyElement(array, &element, at);
  }
  if (element == nullptr) return E_INVALIDARG;
  return CopyElement(array, element, at);
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, LONG* indices, void* element) {
  if (array == nullptr || indices == nullptr || element == nullptr) return E_INVALIDARG;
  unsigned char* at = nullptr;
  const HRESULT hr = ElementAt(array, indices, &at);
  if (FAILED(hr)) return hr;
  // The target is the caller's fresh storage: nothing in it to free first.
  if (array->fFeatures & (FADF_BSTR | FADF_UNKNOWN | FADF_DISPATCH)) {
    *static_cast<void**>(element) = nullptr;
  } else if (array->fFeatures & FADF_VARIANT) {
    VariantInit(static_cast<VARIANT*>(element));
  }
  // The caller receives its own string, reference or VARIANT contents and must release them.
  return CopyElement(array, at, element);
}

HRESULT SafeArrayCopy(SAFEARRAY* array, SAFEARRAY** copy) {
  if (copy == nullptr) return E_INVALIDARG;
  *copy = nullptr;
  if (array == nullptr) return S_OK;
  SAFEARRAYBOUND bounds[64];
  if (array->cDims > 64) return E_INVALIDARG;
  // Turned back to leftmost first because SafeArrayCreate reverses the bounds again.
  for (USHORT d = 0; d < array->cDims; ++d) bounds[d] = array->rgsabound[array->cDims - 1 - d];
  SAFEARRAY* out = SafeArrayCreate(StoredVartype(array), array->cDims, bounds);
  if (out == nullptr) return E_OUTOFMEMORY;
  const ULONG cells = TotalCells(array);
  auto* from = static_cast<unsigned char*>(array->pvData);
  auto* to = static_cast<unsigned char*>(out->pvData);
  for (ULONG i = 0; i < cells; ++i) {
    const HRESULT hr = CopyElement(out, from + i * array->cbElements, to + i * out->cbElements);
    if (FAILED(hr)) {
      // Cells not reached yet are still zero, so destroying the partial copy releases just what
      // was copied.
      SafeArrayDestroy(out);
      return hr;
    }
  }
  *copy = out;
  return S_OK;
}
