// Owning wrappers for COM references, BSTRs, VARIANTs and SAFEARRAYs, the flat-flow
// HRESULT macros, and GUID text. Every wrapper frees what it holds in its destructor.
#pragma once

#include "platform/com.h"

#include <string>
#include <string_view>
#include <utility>

// Returns the HRESULT of expr from the enclosing function when it is a failure.
#define RETURN_IF_FAILED(expr)                     \
  do {                                             \
    const HRESULT sentrel_hr_ = (expr);            \
    if (FAILED(sentrel_hr_)) return sentrel_hr_;   \
  } while (false)

// Returns hr from the enclosing function when cond holds.
#define RETURN_HR_IF(hr, cond)        \
  do {                                \
    if (cond) return (hr);            \
  } while (false)

namespace sentrel::platform {

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper case.
std::string GuidToString(const GUID& guid);
// The braced or bare form, any case; false (and *guid untouched) on anything else.
bool GuidFromString(std::string_view text, GUID* guid);

// A counted interface reference: one reference held, released on destruction.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  // Takes a new reference on p.
  explicit ComPtr(T* p) : p_(p) {
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ComPtr& operator=(const ComPtr& other) {
    if (this != &other) ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    if (this != &other) ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ~ComPtr() { Reset(); }

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

  // For an out parameter that hands over a reference; releases what was held first.
  T** put() {
    Reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }

  void Reset() {
    if (T* p = std::exchange(p_, nullptr)) p->Release();
  }
  // Takes over a reference the caller owns, without AddRef.
  void Attach(T* p) {
    Reset();
    p_ = p;
  }
  // Hands the reference to the caller, without Release.
  T* Detach() { return std::exchange(p_, nullptr); }
  // A new reference for an out parameter.
  HRESULT CopyTo(T** out) const {
    if (out == nullptr) return E_POINTER;
    *out = p_;
    if (p_ != nullptr) p_->AddRef();
    return S_OK;
  }

  template <class U>
  HRESULT As(REFIID iid, ComPtr<U>* out) const {
    if (out == nullptr) return E_POINTER;
    if (p_ == nullptr) return E_POINTER;
    return p_->QueryInterface(iid, out->put_void());
  }
  // Empty when the object does not answer iid.
  template <class U>
  ComPtr<U> As(REFIID iid) const {
    ComPtr<U> out;
    As(iid, &out);
    return out;
  }

  void Swap(ComPtr& other) noexcept { std::swap(p_, other.p_); }

 private:
  T* p_ = nullptr;
};

// An owned BSTR. Null is the empty string.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const OLECHAR* text) : s_(SysAllocString(text)) {}
  explicit Bstr(OleStringView text)
      : s_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  // Single-byte text in the system code page.
  static Bstr FromAnsi(std::string_view text);
  static Bstr FromUtf8(std::string_view text);
  // Takes over a BSTR the caller owns.
  static Bstr Attach(BSTR s) {
    Bstr b;
    b.s_ = s;
    return b;
  }
  Bstr(const Bstr& other) : s_(other.copy()) {}
  Bstr(Bstr&& other) noexcept : s_(std::exchange(other.s_, nullptr)) {}
  Bstr& operator=(const Bstr& other) {
    if (this != &other) reset(other.copy());
    return *this;
  }
  Bstr& operator=(Bstr&& other) noexcept {
    if (this != &other) reset(std::exchange(other.s_, nullptr));
    return *this;
  }
  ~Bstr() { reset(); }

  BSTR get() const { return s_; }
  // For an out parameter; frees what was held first.
  BSTR* put() {
    reset();
    return &s_;
  }
  BSTR release() { return std::exchange(s_, nullptr); }
  void reset(BSTR s = nullptr) {
    SysFreeString(s_);
    s_ = s;
  }
  // A fresh copy the caller owns (embedded NULs kept); null for null.
  BSTR copy() const {
    return s_ == nullptr ? nullptr
                         : SysAllocStringByteLen(reinterpret_cast<const char*>(s_), SysStringByteLen(s_));
  }
  UINT length() const { return SysStringLen(s_); }
  bool empty() const { return length() == 0; }
  OleStringView view() const {
    return s_ == nullptr ? OleStringView() : OleStringView(s_, SysStringLen(s_));
  }
  std::string ToAnsi() const;
  std::string ToUtf8() const;

 private:
  BSTR s_ = nullptr;
};

// An owned VARIANT, cleared on destruction.
class Variant {
 public:
  Variant() { VariantInit(&v_); }
  explicit Variant(LONG value) {
    VariantInit(&v_);
    v_.vt = VT_I4;
    v_.lVal = value;
  }
  // Takes over the string.
  explicit Variant(Bstr&& text) {
    VariantInit(&v_);
    v_.vt = VT_BSTR;
    v_.bstrVal = text.release();
  }
  Variant(const Variant& other) {
    VariantInit(&v_);
    VariantCopy(&v_, Source(other));
  }
  Variant(Variant&& other) noexcept : v_(other.v_) { VariantInit(&other.v_); }
  Variant& operator=(const Variant& other) {
    if (this != &other) VariantCopy(&v_, Source(other));
    return *this;
  }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) {
      VariantClear(&v_);
      v_ = other.v_;
      VariantInit(&other.v_);
    }
    return *this;
  }
  ~Variant() { VariantClear(&v_); }

  VARIANT* get() { return &v_; }
  const VARIANT* get() const { return &v_; }
  VARIANT* operator->() { return &v_; }
  const VARIANT* operator->() const { return &v_; }
  VARTYPE vt() const { return v_.vt; }
  // For an out parameter; clears what was held first.
  VARIANT* put() {
    VariantClear(&v_);
    return &v_;
  }
  // Hands the contents to the caller, who clears them; leaves this empty.
  VARIANT release() {
    VARIANT out = v_;
    VariantInit(&v_);
    return out;
  }
  // Takes over a VARIANT the caller owned.
  void Attach(VARIANT v) {
    VariantClear(&v_);
    v_ = v;
  }
  HRESULT Clear() { return VariantClear(&v_); }

 private:
  // VariantCopy only reads its source, though some SDKs declare it without const.
  static VARIANT* Source(const Variant& other) { return const_cast<VARIANT*>(&other.v_); }

  VARIANT v_;
};

// An owned SAFEARRAY, destroyed on destruction (with its elements).
class SafeArray {
 public:
  SafeArray() = default;
  explicit SafeArray(SAFEARRAY* array) : a_(array) {}
  SafeArray(const SafeArray&) = delete;
  SafeArray& operator=(const SafeArray&) = delete;
  SafeArray(SafeArray&& other) noexcept : a_(std::exchange(other.a_, nullptr)) {}
  SafeArray& operator=(SafeArray&& other) noexcept {
    if (this != &other) reset(std::exchange(other.a_, nullptr));
    return *this;
  }
  ~SafeArray() { reset(); }

  SAFEARRAY* get() const { return a_; }
  explicit operator bool() const { return a_ != nullptr; }
  SAFEARRAY** put() {
    reset();
    return &a_;
  }
  SAFEARRAY* release() { return std::exchange(a_, nullptr); }
  void reset(SAFEARRAY* array = nullptr) {
    if (a_ != nullptr) SafeArrayDestroy(a_);
    a_ = array;
  }
  // Elements of a one-dimensional array (the product of all dimensions otherwise).
  ULONG count() const {
    if (a_ == nullptr) return 0;
    ULONG n = 1;
    for (USHORT d = 0; d < a_->cDims; ++d) n *= a_->rgsabound[d].cElements;
    return n;
  }

 private:
  SAFEARRAY* a_ = nullptr;
};

// Holds SafeArrayAccessData for a scope; data() is null when the access failed.
template <class T>
class SafeArrayData {
 public:
  explicit SafeArrayData(SAFEARRAY* array) : a_(array) {
    void* data = nullptr;
    hr_ = a_ == nullptr ? E_INVALIDARG : SafeArrayAccessData(a_, &data);
    if (SUCCEEDED(hr_)) data_ = static_cast<T*>(data);
  }
  SafeArrayData(const SafeArrayData&) = delete;
  SafeArrayData& operator=(const SafeArrayData&) = delete;
  ~SafeArrayData() {
    if (data_ != nullptr) SafeArrayUnaccessData(a_);
  }
  HRESULT hr() const { return hr_; }
  T* data() const { return data_; }
  T& operator[](std::size_t i) const { return data_[i]; }

 private:
  SAFEARRAY* a_;
  T* data_ = nullptr;
  HRESULT hr_;
};

}  // namespace sentrel::platform
