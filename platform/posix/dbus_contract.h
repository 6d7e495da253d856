// Internal to the D-Bus transport: the contract's interfaces as the wire sees them (names,
// DISPIDs, D-Bus signatures, parameter names) and the call of each method on a real object.
// The one place that knows the receiver's interfaces; proxies and stubs are driven by it.
#pragma once

#include "platform/com.h"
#include "platform/com_ptr.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace sentrel::platform::dbus {

// One argument on the wire: 'i' (LONG, SERVER_HEALTH) or 's' (BSTR as UTF-8).
using WireArg = std::variant<std::int32_t, std::string>;
using WireArgs = std::vector<WireArg>;

struct ContractMethod {
  const char* name;
  DISPID dispid;
  const char* signature;                   // one of 'i' or 's' per parameter, in order
  std::array<const char*, 3> paramNames;   // as many as the signature has characters
  // Calls the method on object (QueryInterface for the method's interface first).
  HRESULT (*call)(IUnknown* object, const WireArgs& args);
};

struct ContractInterface {
  const char* name;
  const IID* iid;
  std::span<const ContractMethod> methods;
};

// The incoming interfaces an instance may have, then the source interface.
std::span<const ContractInterface> IncomingInterfaces();
const ContractInterface& EventInterface();
const ContractInterface* FindInterface(REFIID iid);
const ContractMethod* FindMethod(const ContractInterface& contract, DISPID dispid);

// "<busName>.<interface name>".
std::string WireInterfaceName(const std::string& busName, const char* interfaceName);

// VARIANT arguments of IDispatch::Invoke (last argument first) as the method's wire
// arguments; DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH (argErr set) or S_OK.
HRESULT WireArgsFromDispParams(const ContractMethod& method, const DISPPARAMS* params, WireArgs* out,
                               UINT* argErr);
// The DISPID of a method name (ASCII, any case); DISPID_UNKNOWN when none.
DISPID DispidOfName(const ContractInterface& contract, const OLECHAR* name);

}  // namespace sentrel::platform::dbus

namespace sentrel::platform::dbus {

// IDispatch on a proxy: Invoke of a contract method by DISPID, carried out by call with
// the method's wire arguments. DISP_E_MEMBERNOTFOUND for an unknown DISPID or a flag other
// than DISPATCH_METHOD.
template <class Call>
HRESULT InvokeByDispid(const ContractInterface& contract, DISPID dispid, WORD flags, DISPPARAMS* params,
                       VARIANT* result, UINT* argErr, Call&& call) {
  const ContractMethod* method = FindMethod(contract, dispid);
  RETURN_HR_IF(DISP_E_MEMBERNOTFOUND, method == nullptr || (flags & DISPATCH_METHOD) == 0);
  WireArgs args;
  RETURN_IF_FAILED(WireArgsFromDispParams(*method, params, &args, argErr));
  if (result != nullptr) VariantInit(result);
  return call(*method, args);
}

// GetIDsOfNames on a proxy: the method name only (named arguments are not supported).
HRESULT IdsOfNames(const ContractInterface& contract, LPOLESTR* names, UINT count, DISPID* ids);

}  // namespace sentrel::platform::dbus
