// SilentBusClient: a client of the receiver on a raw sd-bus connection of its own whose
// objects never answer: every call made to it is taken and kept unanswered, as by a peer
// that hangs. It sends Advise(sinkPath) on an instance at once, and tells when the server
// called it (the subscriber check) and whether the Advise was answered yet.
#pragma once

#include "dbus/bus_environment.h"
#include "platform/dbus.h"

#include <systemd/sd-bus.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sentrel::testing {

class SilentBusClient {
 public:
  SilentBusClient(const std::string& address, const std::string& instance, const std::string& sinkPath) {
    if (sd_bus_new(&bus_) < 0) return;
    if (sd_bus_set_address(bus_, address.c_str()) < 0 || sd_bus_set_bus_client(bus_, 1) < 0 ||
        sd_bus_start(bus_) < 0 || sd_bus_add_filter(bus_, nullptr, &SilentBusClient::OnMessage, this) < 0 ||
        sd_bus_call_method_async(bus_, nullptr, kBusName, instance.c_str(),
                                 (std::string(kBusName) + ".IConnectionPoint").c_str(), "Advise",
                                 &SilentBusClient::OnAdviseReply, this, "o", sinkPath.c_str()) < 0) {
      bus_ = sd_bus_flush_close_unref(bus_);
      return;
    }
    loop_ = std::thread([this] { Loop(); });
  }
  SilentBusClient(const SilentBusClient&) = delete;
  SilentBusClient& operator=(const SilentBusClient&) = delete;
  ~SilentBusClient() { Leave(); }

  bool connected() const { return bus_ != nullptr; }

  // True once the server made a call to this client.
  bool WasCalled(std::chrono::seconds within) {
    return wasCalled_.wait_for(within) == std::future_status::ready;
  }

  bool AdviseAnswered() const { return answered_.load(); }

  // The Advise's HRESULT and cookie; RPC_E_TIMEOUT when no answer came within.
  std::pair<HRESULT, DWORD> AwaitAdvise(std::chrono::seconds within) {
    if (answerFuture_.wait_for(within) != std::future_status::ready) return {RPC_E_TIMEOUT, 0};
    return answerFuture_.get();
  }

  // Leaves the bus; the calls it kept stay unanswered.
  void Leave() {
    if (loop_.joinable()) {
      stop_.store(true);
      loop_.join();
    }
    for (sd_bus_message* call : kept_) sd_bus_message_unref(call);
    kept_.clear();
    if (bus_ != nullptr) bus_ = sd_bus_flush_close_unref(bus_);
  }

 private:
  // Bounded by stop_; each wait is short.
  void Loop() {
    while (!stop_.load()) {
      const int processed = sd_bus_process(bus_, nullptr);
      if (processed < 0) break;
      if (processed == 0) sd_bus_wait(bus_, 50'000);
    }
  }

  static int OnMessage(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* client = static_cast<SilentBusClient*>(self);
    if (!sd_bus_message_is_method_call(message, nullptr, nullptr)) return 0;
    client->kept_.push_back(sd_bus_message_ref(message));
    if (client->kept_.size() == 1) client->called_.set_value();
    return 1;
  }

  static int OnAdviseReply(sd_bus_message* message, void* self, sd_bus_error*) {
    auto* client = static_cast<SilentBusClient*>(self);
    std::int32_t hr = E_FAIL;
    std::uint32_t cookie = 0;
    if (sd_bus_message_is_method_error(message, nullptr) || sd_bus_message_read(message, "iu", &hr, &cookie) < 0) {
      hr = E_FAIL;
      cookie = 0;
    }
    client->answered_.store(true);
    client->answer_.set_value({static_cast<HRESULT>(hr), DWORD{cookie}});
    return 1;
  }

  sd_bus* bus_ = nullptr;
  std::thread loop_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> answered_{false};
  std::vector<sd_bus_message*> kept_;  // loop thread only, until it ends
  std::promise<void> called_;
  std::shared_future<void> wasCalled_ = called_.get_future();
  std::promise<std::pair<HRESULT, DWORD>> answer_;
  std::shared_future<std::pair<HRESULT, DWORD>> answerFuture_ = answer_.get_future();
};

}  // namespace sentrel::testing
