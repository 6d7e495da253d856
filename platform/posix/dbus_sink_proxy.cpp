// The server-side proxy of a remote subscriber to a connection point.
#include "platform/posix/dbus_sink_proxy.h"

namespace sentrel::platform::dbus {

// Turns events fired on the server into D-Bus calls to the client's object. Calls arriving through
// the event interface held in events_ or through Invoke both end in Call, which passes on the
// HRESULT of the remote call. Once the peer is known to be gone, through MarkGone or a
// disconnected result, later calls fail without using the bus. Create's caller owns the first
// reference, and the last Release deletes the object.
SinkProxy* SinkProxy::Create(Bus bus, const std::string& busName, const ContractInterface& events,
                             const std::string& peer, const std::string& path) {
  sdbus::IConnection* connection = OutgoingConnection(bus);
  if (connection == nullptr) return nullptr;
  try {
    return new SinkProxy(events, WireInterfaceName(busName, events.name), sdbus::createProxy(*connection, peer, path));
  } catch (const sdbus::Error&) {
    return nullptr;
  }
}

SinkProxy::SinkProxy(const ContractInterface& events, std::string interfaceName, std::unique_ptr<sdbus::IProxy> proxy)
    : interfaceName_(std::move(interfaceName)), proxy_(std::move(proxy)), contract_(events), events_(this, events) {}

SinkProxy::~SinkProxy() = default;

HRESULT SinkProxy::QueryInterface(REFIID iid, void** object) {
  RETURN_HR_IF(E_POINTER, object == nullptr);
  *object = nullptr;
  // IDispatch is this object itself; the event interface is a separate pointer from events_. Its
  // AddRef and Release forward here, so both share refs_.
  if (iid == IID_IUnknown || iid == IID_IDispatch) {
    *object = static_cast<IDispatch*>(this);
  } else if (iid == contract_.iid) {
    *object = events_.pointer();
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG SinkProxy::AddRef() { return ++refs_; }

ULONG SinkProxy::Release() {
  // Kept in a local because refs_ no longer exists after the delete.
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
  return IdsOfNames(contract_, names, count, ids);
}

HRESULT SinkProxy::Invoke(DISPID dispid, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO*, UINT* argErr) {
  return InvokeByDispid(contract_, dispid, flags, params, result, argErr,
                        [this](const ContractMethod& method, const WireArgs& args) { return Call(method, args); });
}

HRESULT SinkProxy::Call(const ContractMethod& method, const WireArgs& args) {
  RETURN_HR_IF(RPC_E_DISCONNECTED, gone_.load());
  const HRESULT hr = CallContractMethod(*proxy_, interfaceName_, method, args, kSubscriberCallTimeout);
  // Other failures leave gone_ unset, so the next event is still sent.
  if (hr == RPC_E_DISCONNECTED) MarkGone();
  return hr;
}

}  // namespace sentrel::platform::dbus
