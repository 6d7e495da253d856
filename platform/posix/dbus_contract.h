// Internal to the D-Bus transport: an interface as the wire sees it (names, DISPIDs, D-Bus
// signatures, parameter names, vtable slots), read from its type information the way the
// system's universal marshaller reads it, and the calls in and out of a vtable that follow
// from it. The transport knows no interface of its own: whatever dual interface a type
// library the process can reach describes, it carries.
#pragma once

#include "platform/com.h"
#include "platform/com_ptr.h"
#include "platform/typelib.h"

#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace sentrel::platform::dbus {

// One argument on the wire: 'i' (a 32-bit integer or an enumeration) or 's' (a BSTR, as
// UTF-8).
using WireArg = std::variant<std::int32_t, std::string>;
using WireArgs = std::vector<WireArg>;

struct CallShape;  // how a call through the method's vtable slot passes its arguments

struct ContractMethod {
  std::string name;
  DISPID dispid;
  std::string signature;                // one 'i' or 's' per parameter, in order
  std::vector<std::string> paramNames;  // one per parameter
  UINT slot;                            // the method's place in the interface's vtable
  std::shared_ptr<const CallShape> shape;
};

struct ContractInterface {
  std::string name;
  IID iid;
  std::vector<ContractMethod> methods;
};

// What a class's objects offer: the interfaces they answer (the default one first) and
// the source interface their connection point serves (null when none).
struct ClassContract {
  std::vector<const ContractInterface*> incoming;
  const ContractInterface* events = nullptr;
};

// The interface iid as the type library that describes it says: the one the registry
// names for it (HKCR\Interface\{iid}\TypeLib), else the program's own. Null when neither
// describes it as a dual interface whose methods take [in] 32-bit integers, enumerations
// and BSTRs and answer an HRESULT. Read once per process.
const ContractInterface* FindInterface(REFIID iid);
// The class clsid as its coclass says (the library HKCR\CLSID\{clsid}\TypeLib names, else
// the program's own); empty when neither describes it.
const ClassContract& FindClassContract(REFCLSID clsid);
const ContractMethod* FindMethod(const ContractInterface& contract, DISPID dispid);

// "<busName>.<interface name>".
std::string WireInterfaceName(const std::string& busName, const std::string& interfaceName);

// Calls the method on object through its vtable (QueryInterface for the method's interface
// first) and answers the method's HRESULT.
HRESULT CallObjectMethod(IUnknown* object, const ContractInterface& contract, const ContractMethod& method,
                         const WireArgs& args);

// VARIANT arguments of IDispatch::Invoke (last argument first) as the method's wire
// arguments; DISP_E_BADPARAMCOUNT, DISP_E_TYPEMISMATCH (argErr set) or S_OK.
HRESULT WireArgsFromDispParams(const ContractMethod& method, const DISPPARAMS* params, WireArgs* out,
                               UINT* argErr);
// The DISPID of a method name (ASCII, any case); DISPID_UNKNOWN when none.
DISPID DispidOfName(const ContractInterface& contract, const OLECHAR* name);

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

// What a proxy's interface carries out: each method of the vtable the transport builds for
// it comes here with its wire arguments.
class ProxyOwner {
 public:
  virtual HRESULT ProxyQueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG ProxyAddRef() = 0;
  virtual ULONG ProxyRelease() = 0;
  virtual HRESULT ProxyCall(const ContractInterface& contract, const ContractMethod& method, const WireArgs& args) = 0;

 protected:
  ~ProxyOwner() = default;
};

// One interface of a proxy: a COM interface pointer whose vtable is built at run time from
// the interface's contract. IUnknown goes to the owner; IDispatch is served from the
// contract; every method slot becomes a ProxyCall.
class ProxyInterface {
 public:
  ProxyInterface(ProxyOwner* owner, const ContractInterface& contract);
  ProxyInterface(const ProxyInterface&) = delete;
  ProxyInterface& operator=(const ProxyInterface&) = delete;

  // The interface pointer (no reference added).
  void* pointer() { return this; }
  const ContractInterface& contract() const { return contract_; }
  ProxyOwner* owner() const { return owner_; }

 private:
  void* const* vtable_;  // first, where a COM interface pointer finds its vtable
  ProxyOwner* owner_;
  const ContractInterface& contract_;
};

}  // namespace sentrel::platform::dbus
