// IDispatch for the manager's dual interfaces, from the registered type library
// QRXSENTRELMANAGERLib 1.0. The library is loaded on the first call that needs it and kept
// for the process's life; a failed load is tried again on the next call.
#include "manager/dispatch_support.h"

#include "manager/interfaces.h"
#include "platform/com_ptr.h"
#include "platform/typelib.h"

#include <mutex>

namespace {

using sentrel::platform::ComPtr;

struct LoadedDescriptions {
  std::mutex lock;
  ComPtr<ITypeLib> library;
  ComPtr<ITypeInfo> manager;
  ComPtr<ITypeInfo> updateSettings;
};

LoadedDescriptions& Descriptions() {
  // Never destroyed: a listener thread may still dispatch while the process exits.
  static auto* descriptions = new LoadedDescriptions;
  return *descriptions;
}

// The description of iface, counted for the caller.
HRESULT TypeInfoOf(REFIID iface, ITypeInfo** out) {
  LoadedDescriptions& d = Descriptions();
  std::lock_guard lock(d.lock);
  if (!d.library) {
    RETURN_IF_FAILED(LoadRegTypeLib(LIBID_QRXSENTRELMANAGERLib, 1, 0, 0, d.library.put()));
  }
  ComPtr<ITypeInfo>& slot = iface == IID_IUpdateSettings ? d.updateSettings : d.manager;
  if (!slot) RETURN_IF_FAILED(d.library->GetTypeInfoOfGuid(iface, slot.put()));
  return slot.CopyTo(out);
}

}  // namespace

HRESULT DispatchTypeInfoCount(UINT* count) {
  RETURN_HR_IF(E_POINTER, count == nullptr);
  *count = 1;
  return S_OK;
}

HRESULT DispatchGetTypeInfo(REFIID iface, UINT index, LCID, ITypeInfo** info) {
  RETURN_HR_IF(E_POINTER, info == nullptr);
  *info = nullptr;
  RETURN_HR_IF(DISP_E_BADINDEX, index != 0);
  return TypeInfoOf(iface, info);
}

HRESULT DispatchGetIDsOfNames(REFIID iface, REFIID riid, LPOLESTR* names, UINT count, LCID,
                              DISPID* ids) {
  RETURN_HR_IF(DISP_E_UNKNOWNINTERFACE, riid != GUID_NULL);
  ComPtr<ITypeInfo> info;
  RETURN_IF_FAILED(TypeInfoOf(iface, info.put()));
  return DispGetIDsOfNames(info.get(), names, count, ids);
}

HRESULT DispatchInvoke(REFIID iface, void* thisPtr, DISPID member, REFIID riid, LCID, WORD flags,
                       DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  RETURN_HR_IF(DISP_E_UNKNOWNINTERFACE, riid != GUID_NULL);
  ComPtr<ITypeInfo> info;
  RETURN_IF_FAILED(TypeInfoOf(iface, info.put()));
  return DispInvoke(thisPtr, info.get(), member, flags, params, result, exception, argError);
}
