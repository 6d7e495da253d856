// Internal to the D-Bus transport: the server's stand-in for a remote subscriber. The real
// connection point holds it like any sink of the event interface, whose vtable the
// transport builds from the interface's type information; each event is a blocking call
// to the object the client exported, bounded in time, and answers the client's HRESULT.
#pragma once

#include "platform/posix/dbus_bus.h"

#include <atomic>
#include <memory>
#include <string>

namespace sentrel::platform::dbus {

class SinkProxy final : public IDispatch, private ProxyOwner {
 public:
  // A subscriber object of the event interface at path on the connection with unique name
  // peer; null when the outgoing connection cannot be had.
  static SinkProxy* Create(Bus bus, const std::string& busName, const ContractInterface& events,
                           const std::string& peer, const std::string& path);

  STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(GetTypeInfoCount)(UINT* count) override;
  STDMETHOD(GetTypeInfo)(UINT index, LCID lcid, ITypeInfo** info) override;
  STDMETHOD(GetIDsOfNames)(REFIID iid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHOD(Invoke)(DISPID dispid, REFIID iid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                    EXCEPINFO* exception, UINT* argErr) override;

  // The event interface's methods; the events part forwards here.
  HRESULT Call(const ContractMethod& method, const WireArgs& args);

  HRESULT ProxyQueryInterface(REFIID iid, void** object) override { return QueryInterface(iid, object); }
  ULONG ProxyAddRef() override { return AddRef(); }
  ULONG ProxyRelease() override { return Release(); }
  HRESULT ProxyCall(const ContractInterface&, const ContractMethod& method, const WireArgs& args) override {
    return Call(method, args);
  }
  // From now on every call fails at once with RPC_E_DISCONNECTED (the client left).
  void MarkGone() { gone_.store(true); }

 private:
  SinkProxy(const ContractInterface& events, std::string interfaceName, std::unique_ptr<sdbus::IProxy> proxy);
  ~SinkProxy();

  std::atomic<ULONG> refs_{1};
  std::atomic<bool> gone_{false};
  std::string interfaceName_;
  std::unique_ptr<sdbus::IProxy> proxy_;
  const ContractInterface& contract_;
  ProxyInterface events_;
};

}  // namespace sentrel::platform::dbus
