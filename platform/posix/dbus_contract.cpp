// The receiver's contract for the D-Bus transport: IQRXSentrelMgr, IUpdateSettings and the
// source interface IQRXSentrelMgrEvents, with the call of each method on a real object.
#include "platform/posix/dbus_contract.h"

#include "manager/interfaces.h"
#include "platform/codepage.h"
#include "platform/com_ptr.h"
#include "platform/typelib.h"

#include <cstring>

namespace sentrel::platform::dbus {
namespace {

template <class I>
HRESULT As(IUnknown* object, REFIID iid, ComPtr<I>* out) {
  return object->QueryInterface(iid, out->put_void());
}

LONG Long(const WireArgs& args, std::size_t i) { return std::get<std::int32_t>(args.at(i)); }
Bstr Text(const WireArgs& args, std::size_t i) { return Bstr::FromUtf8(std::get<std::string>(args.at(i))); }

template <HRESULT (STDMETHODCALLTYPE IQRXSentrelMgr::*Method)()>
HRESULT CallManager(IUnknown* object, const WireArgs&) {
  ComPtr<IQRXSentrelMgr> manager;
  RETURN_IF_FAILED(As(object, IID_IQRXSentrelMgr, &manager));
  return (manager.get()->*Method)();
}

template <HRESULT (STDMETHODCALLTYPE IQRXSentrelMgr::*Method)(LONG)>
HRESULT CallManagerShow(IUnknown* object, const WireArgs& args) {
  ComPtr<IQRXSentrelMgr> manager;
  RETURN_IF_FAILED(As(object, IID_IQRXSentrelMgr, &manager));
  return (manager.get()->*Method)(Long(args, 0));
}

HRESULT CallReloadSettings(IUnknown* object, const WireArgs&) {
  ComPtr<IUpdateSettings> settings;
  RETURN_IF_FAILED(As(object, IID_IUpdateSettings, &settings));
  return settings->ReloadSettings();
}

HRESULT CallAlertTrigger(IUnknown* object, const WireArgs& args) {
  ComPtr<IQRXSentrelMgrEvents> events;
  RETURN_IF_FAILED(As(object, IID_IQRXSentrelMgrEvents, &events));
  Bstr server = Text(args, 1);
  return events->AlertTrigger(Long(args, 0), server.get(), Long(args, 2));
}

HRESULT CallServerHealth(IUnknown* object, const WireArgs& args) {
  ComPtr<IQRXSentrelMgrEvents> events;
  RETURN_IF_FAILED(As(object, IID_IQRXSentrelMgrEvents, &events));
  Bstr server = Text(args, 0);
  return events->ServerHealth(server.get(), static_cast<SERVER_HEALTH>(Long(args, 1)));
}

constexpr ContractMethod kManagerMethods[] = {
    {"Init", DISPID_Init, "", {}, &CallManager<&IQRXSentrelMgr::Init>},
    {"Stop", DISPID_Stop, "", {}, &CallManager<&IQRXSentrelMgr::Stop>},
    {"LoadSTDisplay", DISPID_LoadSTDisplay, "i", {"bShow"}, &CallManagerShow<&IQRXSentrelMgr::LoadSTDisplay>},
    {"LoadOptions", DISPID_LoadOptions, "i", {"bShow"}, &CallManagerShow<&IQRXSentrelMgr::LoadOptions>},
};

constexpr ContractMethod kSettingsMethods[] = {
    {"ReloadSettings", DISPID_ReloadSettings, "", {}, &CallReloadSettings},
};

constexpr ContractMethod kEventMethods[] = {
    {"AlertTrigger", DISPID_AlertTrigger, "isi", {"lAlertCount", "bstrServer", "bStatusBar"}, &CallAlertTrigger},
    {"ServerHealth", DISPID_ServerHealth, "si", {"bstrServer", "enumServerHealth"}, &CallServerHealth},
};

const ContractInterface kIncoming[] = {
    {"IQRXSentrelMgr", &IID_IQRXSentrelMgr, kManagerMethods},
    {"IUpdateSettings", &IID_IUpdateSettings, kSettingsMethods},
};

const ContractInterface kEvents = {"IQRXSentrelMgrEvents", &IID_IQRXSentrelMgrEvents, kEventMethods};

char LowerAscii(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char>(c - u'A' + 'a') : static_cast<char>(c); }

bool SameNameIgnoringCase(const char* name, const OLECHAR* candidate) {
  std::size_t i = 0;
  for (; name[i] != '\0'; ++i) {
    if (candidate[i] == 0 || candidate[i] > 0x7F) return false;
    if (LowerAscii(static_cast<char16_t>(name[i])) != LowerAscii(candidate[i])) return false;
  }
  return candidate[i] == 0;
}

}  // namespace

std::span<const ContractInterface> IncomingInterfaces() { return kIncoming; }
const ContractInterface& EventInterface() { return kEvents; }

const ContractInterface* FindInterface(REFIID iid) {
  for (const ContractInterface& contract : kIncoming) {
    if (*contract.iid == iid) return &contract;
  }
  return iid == *kEvents.iid ? &kEvents : nullptr;
}

const ContractMethod* FindMethod(const ContractInterface& contract, DISPID dispid) {
  for (const ContractMethod& method : contract.methods) {
    if (method.dispid == dispid) return &method;
  }
  return nullptr;
}

std::string WireInterfaceName(const std::string& busName, const char* interfaceName) {
  return busName + "." + interfaceName;
}

HRESULT WireArgsFromDispParams(const ContractMethod& method, const DISPPARAMS* params, WireArgs* out,
                               UINT* argErr) {
  const std::size_t count = std::strlen(method.signature);
  const UINT given = params == nullptr ? 0 : params->cArgs;
  RETURN_HR_IF(DISP_E_BADPARAMCOUNT, given != count);
  RETURN_HR_IF(DISP_E_NONAMEDARGS, params != nullptr && params->cNamedArgs != 0);
  out->clear();
  for (std::size_t i = 0; i < count; ++i) {
    // rgvarg holds the last argument first.
    const UINT slot = static_cast<UINT>(count - 1 - i);
    Variant value;
    const bool text = method.signature[i] == 's';
    const HRESULT hr = VariantChangeType(value.get(), &params->rgvarg[slot], 0, text ? VT_BSTR : VT_I4);
    if (FAILED(hr)) {
      if (argErr != nullptr) *argErr = slot;
      return DISP_E_TYPEMISMATCH;
    }
    if (text) {
      out->emplace_back(WideToUtf8(std::u16string_view(value->bstrVal, SysStringLen(value->bstrVal))));
    } else {
      out->emplace_back(static_cast<std::int32_t>(value->lVal));
    }
  }
  return S_OK;
}

DISPID DispidOfName(const ContractInterface& contract, const OLECHAR* name) {
  if (name == nullptr) return DISPID_UNKNOWN;
  for (const ContractMethod& method : contract.methods) {
    if (SameNameIgnoringCase(method.name, name)) return method.dispid;
  }
  return DISPID_UNKNOWN;
}

}  // namespace sentrel::platform::dbus

namespace sentrel::platform::dbus {

HRESULT IdsOfNames(const ContractInterface& contract, LPOLESTR* names, UINT count, DISPID* ids) {
  RETURN_HR_IF(E_INVALIDARG, names == nullptr || ids == nullptr || count == 0);
  ids[0] = DispidOfName(contract, names[0]);
  for (UINT i = 1; i < count; ++i) ids[i] = DISPID_UNKNOWN;
  return ids[0] == DISPID_UNKNOWN || count > 1 ? DISP_E_UNKNOWNNAME : S_OK;
}

}  // namespace sentrel::platform::dbus
