// EventsSinkBase: the IUnknown and IDispatch part of an IQRXSentrelMgrEvents subscriber a
// client advises, and AdviseEvents, the subscription itself. AlertTrigger and ServerHealth
// are the deriving class's.
#pragma once

#include "manager/interfaces.h"
#include "platform/com_ptr.h"

#include <atomic>

// The subscriber lives on its owner's stack (or as a member) for as long as it is advised, so
// its count starts at the owner's one reference and a Release never deletes. Events arrive as
// early-bound calls; the IDispatch side describes nothing and invokes nothing.
class EventsSinkBase : public IQRXSentrelMgrEvents {
 public:
  EventsSinkBase() = default;
  EventsSinkBase(const EventsSinkBase&) = delete;
  EventsSinkBase& operator=(const EventsSinkBase&) = delete;

  STDMETHOD(QueryInterface)(REFIID iid, void** object) override {
    RETURN_HR_IF(E_POINTER, object == nullptr);
    *object = nullptr;
    RETURN_HR_IF(E_NOINTERFACE, iid != IID_IUnknown && iid != IID_IDispatch && iid != IID_IQRXSentrelMgrEvents);
    *object = static_cast<IQRXSentrelMgrEvents*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override { return --refs_; }
  STDMETHOD(GetTypeInfoCount)(UINT* count) override {
    RETURN_HR_IF(E_POINTER, count == nullptr);
    *count = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 protected:
  ~EventsSinkBase() = default;

 private:
  std::atomic<ULONG> refs_{1};
};

// Advises sink on the manager's IQRXSentrelMgrEvents connection point. On success point holds
// that connection point and cookie the subscription's, for the caller's Unadvise.
inline HRESULT AdviseEvents(const sentrel::platform::ComPtr<IQRXSentrelMgr>& manager, IQRXSentrelMgrEvents* sink,
                            sentrel::platform::ComPtr<IConnectionPoint>& point, DWORD& cookie) {
  sentrel::platform::ComPtr<IConnectionPointContainer> container;
  HRESULT hr = manager.As(IID_IConnectionPointContainer, &container);
  if (FAILED(hr)) return hr;
  hr = container->FindConnectionPoint(IID_IQRXSentrelMgrEvents, point.put());
  if (FAILED(hr)) return hr;
  return point->Advise(sink, &cookie);
}
