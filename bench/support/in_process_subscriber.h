// InProcessSubscriber: the IUnknown and IDispatch part of an event subscriber a benchmark
// advises in its own process. It lives on the benchmark's stack, so Release never deletes;
// the events themselves are the deriving class's.
#pragma once

#include "manager/interfaces.h"

#include <atomic>

namespace sentrel::bench {

class InProcessSubscriber : public IQRXSentrelMgrEvents {
 public:
  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IQRXSentrelMgrEvents) return E_NOINTERFACE;
    *out = static_cast<IQRXSentrelMgrEvents*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override { return --refs_; }
  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace sentrel::bench
