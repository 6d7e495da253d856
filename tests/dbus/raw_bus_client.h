// RawBusClient: a client of the receiver that speaks the wire protocol itself on a bus
// connection of its own (its own unique name, its own event loop), as busctl, gdbus or a
// python client would. It exports whatever objects a test gives it and calls
// CreateInstance and Advise with any object path.
#pragma once

#include "dbus/bus_environment.h"
#include "platform/dbus.h"

#include <sdbus-c++/sdbus-c++.h>

#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace sentrel::testing {

class RawBusClient {
 public:
  RawBusClient() : connection_(sdbus::createSessionBusConnection()) { connection_->enterEventLoopAsync(); }
  RawBusClient(const RawBusClient&) = delete;
  RawBusClient& operator=(const RawBusClient&) = delete;
  ~RawBusClient() {
    objects_.clear();
    connection_->leaveEventLoop();
  }

  std::string uniqueName() const { return connection_->getUniqueName(); }

  // An object at path with one interface whose methods (no arguments in, "i" out) answer 0.
  void Export(const std::string& path, const std::string& interfaceName, const std::vector<std::string>& methods,
              const std::string& signature = "") {
    auto object = sdbus::createObject(*connection_, path);
    for (const std::string& method : methods) {
      object->registerMethod(interfaceName, method, signature, "i", [](sdbus::MethodCall call) {
        auto reply = call.createReply();
        reply << std::int32_t{0};
        reply.send();
      });
    }
    object->finishRegistration();
    objects_.push_back(std::move(object));
  }

  // A well-behaved subscriber's object: the event interface, both events answering S_OK.
  void ExportEventSink(const std::string& path) {
    auto object = sdbus::createObject(*connection_, path);
    const std::string events = std::string(kBusName) + ".IQRXSentrelMgrEvents";
    auto answer = [](sdbus::MethodCall call) {
      auto reply = call.createReply();
      reply << std::int32_t{0};
      reply.send();
    };
    object->registerMethod(events, "AlertTrigger", "isi", "i", answer);
    object->registerMethod(events, "ServerHealth", "si", "i", answer);
    object->finishRegistration();
    objects_.push_back(std::move(object));
  }

  // The instance path CreateInstance hands out; this connection holds one reference on it.
  std::string CreateInstance() {
    auto& proxy = Keep(sdbus::createProxy(*connection_, kBusName,
                                          sentrel::platform::LocalServerClassPath(CLSID_QRXSentrelMgr)));
    auto answer = std::make_shared<std::promise<std::string>>();
    pending_.push_back(
        proxy.callMethodAsync("CreateInstance")
            .onInterface(std::string(kBusName) + ".IClassFactory")
            .uponReplyInvoke([answer](const sdbus::Error* error, std::int32_t hr, sdbus::ObjectPath path) {
              answer->set_value(error == nullptr && hr == 0 ? std::string(path) : std::string());
            }));
    return Await(*answer, std::string());
  }

  // Advise(sinkPath) on instance; the HRESULT and the cookie.
  std::pair<HRESULT, DWORD> Advise(const std::string& instance, const std::string& sinkPath) {
    auto& proxy = Keep(sdbus::createProxy(*connection_, kBusName, instance));
    auto answer = std::make_shared<std::promise<std::pair<HRESULT, DWORD>>>();
    pending_.push_back(
        proxy.callMethodAsync("Advise")
            .onInterface(std::string(kBusName) + ".IConnectionPoint")
            .withArguments(sdbus::ObjectPath(sinkPath))
            .uponReplyInvoke([answer](const sdbus::Error* error, std::int32_t hr, std::uint32_t cookie) {
              answer->set_value(error == nullptr ? std::make_pair(static_cast<HRESULT>(hr), DWORD{cookie})
                                                 : std::make_pair(HRESULT{E_FAIL}, DWORD{0}));
            }));
    return Await(*answer, std::make_pair(HRESULT{RPC_E_TIMEOUT}, DWORD{0}));
  }

 private:
  // Proxies and their pending calls live as long as the client, past its loop: none is torn
  // down while the loop thread may still be handling a reply of its.
  sdbus::IProxy& Keep(std::unique_ptr<sdbus::IProxy> proxy) {
    proxies_.push_back(std::move(proxy));
    return *proxies_.back();
  }

  // The calls are asynchronous: their replies, like the server's calls to this client's
  // objects, are handled by this connection's loop thread, however soon after its start.
  template <class T>
  static T Await(std::promise<T>& answer, T ifNone) {
    std::future<T> reply = answer.get_future();
    if (reply.wait_for(30s) != std::future_status::ready) return ifNone;
    return reply.get();
  }

  std::unique_ptr<sdbus::IConnection> connection_;
  std::vector<std::unique_ptr<sdbus::IObject>> objects_;
  std::vector<std::unique_ptr<sdbus::IProxy>> proxies_;
  std::vector<sdbus::PendingAsyncCall> pending_;
};

}  // namespace sentrel::testing
