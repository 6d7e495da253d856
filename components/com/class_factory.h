// One class object per component class: makes instances, never aggregates.
#pragma once

#include "components/com/module_count.h"
#include "platform/com.h"

#include <new>

namespace sentrel::components {

// Makes a new object and asks it for iid; *object is null on every failure.
using CreateComponentFn = HRESULT (*)(REFIID iid, void** object);

// A class object lives as long as the library; its references count as library locks, so
// DllCanUnloadNow says no while a client holds one.
class ComponentClassFactory final : public IClassFactory {
 public:
  explicit constexpr ComponentClassFactory(CreateComponentFn create) : create_(create) {}

  STDMETHOD(QueryInterface)(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override {
    LockLibrary();
    return 2;
  }
  STDMETHOD_(ULONG, Release)() override {
    UnlockLibrary();
    return 1;
  }
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    return create_(iid, object);
  }
  STDMETHOD(LockServer)(BOOL lock) override {
    if (lock) {
      LockLibrary();
    } else {
      UnlockLibrary();
    }
    return S_OK;
  }

 private:
  CreateComponentFn create_;
};

// Gives a new object of type T (constructed from args) as iid, with one reference.
template <typename T, typename... Args>
HRESULT CreateComponent(REFIID iid, void** object, Args&&... args) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  T* instance = new (std::nothrow) T(static_cast<Args&&>(args)...);
  if (instance == nullptr) return E_OUTOFMEMORY;
  HRESULT hr = instance->QueryInterface(iid, object);
  instance->Release();
  return hr;
}

}  // namespace sentrel::components
