// The IDispatch side of the manager's dual interfaces, served from the receiver's type
// library (version 1.0, found through its registration), loaded on first use and kept.
#pragma once

#include "platform/com.h"

// Always 1.
HRESULT DispatchTypeInfoCount(UINT* count);
// The description of interface iface; DISP_E_BADINDEX for an index other than 0.
HRESULT DispatchGetTypeInfo(REFIID iface, UINT index, LCID lcid, ITypeInfo** info);
// riid must be IID_NULL (DISP_E_UNKNOWNINTERFACE otherwise), as for every IDispatch.
HRESULT DispatchGetIDsOfNames(REFIID iface, REFIID riid, LPOLESTR* names, UINT count, LCID lcid,
                              DISPID* ids);
// Calls the operation through the vtable of thisPtr, an interface pointer of type iface.
HRESULT DispatchInvoke(REFIID iface, void* thisPtr, DISPID member, REFIID riid, LCID lcid,
                       WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                       UINT* argError);
