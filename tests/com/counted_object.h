// A reference-counted test object that reports how many references it holds.
#pragma once

#include "platform/com.h"

#include <atomic>

namespace sentrel::testing {

class CountedObject final : public IUnknown {
 public:
  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown) return E_NOINTERFACE;
    *out = this;
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  STDMETHOD_(ULONG, Release)() override { return --refs; }

  std::atomic<ULONG> refs{1};
};

}  // namespace sentrel::testing
