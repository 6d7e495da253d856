// The server-side proxy of a remote IQRXSentrelMgrEvents subscriber.
#include "platform/posix/dbus_sink_proxy.h"

#include "manager/interfaces.h"
#include "platform/codepage.h"
#include "platform/posix/dbus_introspection.h"

#include <vector>

namespace sentrel::platform::dbus {

// IQRXSentrelMgrEvents as the real connection point calls it; IUnknown is the outer's.
class SinkProxy::EventsPart final : public IQRXSentrelMgrEvents {
 public:
  explicit EventsPart(SinkProxy* outer) : outer_(outer) {}
  STDMETHOD(QueryInterface)(REFIID iid, void** object) override { return outer_->QueryInterface(iid, object); }
  STDMETHOD_(ULONG, AddRef)() override { return outer_->AddRef(); }
  STDMETHOD_(ULONG, Release)() override { return outer_->Release(); }
  STDMETHOD(GetTypeInfoCount)(UINT* count) override { return outer_->GetTypeInfoCount(count); }
  STDMETHOD(GetTypeInfo)(UINT index, LCID lcid, ITypeInfo** info) override {
    return outer_->GetTypeInfo(index, lcid, info);
  }
  STDMETHOD(GetIDsOfNames)(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override {
    return outer_->GetIDsOfNames(iid, names, count, lcid, ids);
  }
  STDMETHOD(Invoke)(DISPID dispid, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                    EXCEPINFO* exception, UINT* argErr) override {
    return outer_->Invoke(dispid, iid, lcid, flags, params, result, exception, argErr);
  }
  STDMETHOD(AlertTrigger)(LONG lAlertCount, BSTR bstrServer, LONG bStatusBar) override {
    return outer_->Call(EventInterface().methods[0], {lAlertCount, BstrToUtf8(bstrServer), bStatusBar});
  }
  STDMETHOD(ServerHealth)(BSTR bstrServer, SERVER_HEALTH enumServerHealth) override {
    return outer_->Call(EventInterface().methods[1],
                        {BstrToUtf8(bstrServer), static_cast<std::int32_t>(enumServerHealth)});
  }

 private:
  SinkProxy* outer_;
};

SinkProxy* SinkProxy::Create(Bus bus, const std::string& busName, const std::string& peer, const std::string& path) {
  sdbus::IConnection* connection = OutgoingConnection(bus);
  if (connection == nullptr) return nullptr;
  try {
    return new SinkProxy(WireInterfaceName(busName, EventInterface().name), sdbus::createProxy(*connection, peer, path));
  } catch (const sdbus::Error&) {
    return nullptr;
  }
}

SinkProxy::SinkProxy(std::string interfaceName, std::unique_ptr<sdbus::IProxy> proxy)
    : interfaceName_(std::move(interfaceName)), proxy_(std::move(proxy)), events_(std::make_unique<EventsPart>(this)) {}

SinkProxy::~SinkProxy() = default;

HRESULT SinkProxy::QueryInterface(REFIID iid, void** object) {
  RETURN_HR_IF(E_POINTER, object == nullptr);
  *object = nullptr;
  if (iid == IID_IUnknown || iid == IID_IDispatch) {
    *object = static_cast<IDispatch*>(this);
  } else if (iid == *EventInterface().iid) {
    if (!ImplementsEvents()) return E_NOINTERFACE;
    *object = static_cast<IQRXSentrelMgrEvents*>(events_.get());
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG SinkProxy::AddRef() { return ++refs_; }

ULONG SinkProxy::Release() {
  const ULONG left = --refs_;
  if (left == 0) delete this;
  return left;
}

HRESULT SinkProxy::GetTypeInfoCount(UINT* count) {
  RETURN_HR_IF(E_POINTER, count == nullptr);
  *count = 0;
  return S_OK;
}

HRESULT SinkProxy::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info != nullptr) *info = nullptr;
  return DISP_E_BADINDEX;
}

HRESULT SinkProxy::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  return IdsOfNames(EventInterface(), names, count, ids);
}

HRESULT SinkProxy::Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO*, UINT* argErr) {
  return InvokeByDispid(EventInterface(), dispid, flags, params, result, argErr,
                        [this](const ContractMethod& method, const WireArgs& args) { return Call(method, args); });
}

bool SinkProxy::ImplementsEvents() {
  const Implements known = implements_.load();
  if (known != Implements::kUnknown) return known == Implements::kYes;
  std::vector<std::string> methods;
  for (const ContractMethod& method : EventInterface().methods) methods.emplace_back(method.name);
  const bool yes = !gone_.load() && RemoteObjectImplements(*proxy_, interfaceName_, methods, kSubscriberCallTimeout);
  implements_.store(yes ? Implements::kYes : Implements::kNo);
  return yes;
}

HRESULT SinkProxy::Call(const ContractMethod& method, const WireArgs& args) {
  RETURN_HR_IF(RPC_E_DISCONNECTED, gone_.load());
  const HRESULT hr = CallContractMethod(*proxy_, interfaceName_, method, args, kSubscriberCallTimeout);
  if (hr == RPC_E_DISCONNECTED) MarkGone();
  return hr;
}

}  // namespace sentrel::platform::dbus
