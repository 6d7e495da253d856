// The building blocks of the manager's interface tables: each routes its IUnknown
// operations to the manager's one implementation (the connection point answering
// QueryInterface for itself), and each dual interface its IDispatch operations to the type
// description of that interface.
#pragma once

#include "manager/dispatch_support.h"
#include "manager/server_lock.h"
#include "platform/com.h"

// One interface table of the manager. AddRef and Release are server locks: the manager
// keeps no count of its own and is never destroyed by a Release.
template <class I>
class ManagerInterface : public I {
 public:
  STDMETHOD(QueryInterface)(REFIID iid, void** out) final { return ManagerQueryInterface(iid, out); }
  STDMETHOD_(ULONG, AddRef)() final { return static_cast<ULONG>(LockModule()); }
  STDMETHOD_(ULONG, Release)() final { return static_cast<ULONG>(UnlockModule()); }

 protected:
  virtual HRESULT ManagerQueryInterface(REFIID iid, void** out) = 0;
  ~ManagerInterface() = default;
};

// A dual interface of the manager: its IDispatch side is served from the type library,
// from the description of the interface kIid names.
template <class I, const IID& kIid>
class ManagerDualInterface : public ManagerInterface<I> {
 public:
  STDMETHOD(GetTypeInfoCount)(UINT* count) final { return DispatchTypeInfoCount(count); }
  STDMETHOD(GetTypeInfo)(UINT index, LCID lcid, ITypeInfo** info) final {
    return DispatchGetTypeInfo(kIid, index, lcid, info);
  }
  STDMETHOD(GetIDsOfNames)(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) final {
    return DispatchGetIDsOfNames(kIid, riid, names, count, lcid, ids);
  }
  STDMETHOD(Invoke)(DISPID member, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params,
                    VARIANT* result, EXCEPINFO* exception, UINT* argError) final {
    return DispatchInvoke(kIid, static_cast<I*>(this), member, riid, lcid, flags, params, result,
                          exception, argError);
  }

 protected:
  ~ManagerDualInterface() = default;
};

// The connection point's table: reached only through the container, it answers IUnknown
// and IConnectionPoint with itself and nothing else.
class ManagerConnectionPointInterface : public IConnectionPoint {
 public:
  STDMETHOD(QueryInterface)(REFIID iid, void** out) final {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IConnectionPoint) return E_NOINTERFACE;
    *out = static_cast<IConnectionPoint*>(this);
    LockModule();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() final { return static_cast<ULONG>(LockModule()); }
  STDMETHOD_(ULONG, Release)() final { return static_cast<ULONG>(UnlockModule()); }

 protected:
  ~ManagerConnectionPointInterface() = default;
};
