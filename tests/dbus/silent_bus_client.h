// SilentBusClient: a client of the receiver on a raw sd-bus connection of its own whose
// objects never answer: every call made to it is taken and kept unanswered, as by a peer
// that hangs. It sends Advise(sinkPath) on an instance at once (advises times), and tells when the server
// called it (the subscriber check) and which Advises were answered yet, in order.
#pragma once

#include "dbus/bus_environment.h"
#include "platform/dbus.h"

#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sentrel::testing {

class SilentBusClient {
 public:
  SilentBusClient(const std::string& address, const std::string& instance, const std::string& sinkPath,
                  unsigned advises = 1) {
    if (sd_bus_new(&bus_) < 0) return;
    bool started = sd_bus_set_address(bus_, address.c_str()) >= 0 && sd_bus_set_bus_client(bus_, 1) >= 0 &&
                   sd_bus_start(bus_) >= 0 &&
                   sd_bus_add_filter(bus_, nullptr, &SilentBusClient::OnMessage, this) >= 0;
    const std::string connectionPoint = std::string(kBusName) + ".IConnectionPoint";
    for (unsigned i = 0; started && i < advises; ++i) {
      started = sd_bus_call_method_async(bus_, nullptr, kBusName, instance.c_str(), connectionPoint.c_str(), "Advise",
                                         &SilentBusClient::OnAdviseReply, this, "o", sinkPath.c_str()) >= 0;
    }
    if (!started) {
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

  std::size_t AdvisesAnswered() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

  // The HRESULTs and cookies of the first count Advises answered, in the order they came;
  // fewer when the rest did not come within.
  std::vector<std::pair<HRESULT, DWORD>> AwaitAdvises(std::size_t count, std::chrono::seconds within) {
    std::unique_lock lock(mutex_);
    answered_.wait_for(lock, within, [&] { return answers_.size() >= count; });
    return std::vector<std::pair<HRESULT, DWORD>>(answers_.begin(),
                                                  answers_.begin() + std::min(count, answers_.size()));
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
    std::lock_guard lock(client->mutex_);
    client->answers_.emplace_back(static_cast<HRESULT>(hr), DWORD{cookie});
    client->answered_.notify_all();
    return 1;
  }

  sd_bus* bus_ = nullptr;
  std::thread loop_;
  std::atomic<bool> stop_{false};
  std::vector<sd_bus_message*> kept_;  // loop thread only, until it ends
  std::promise<void> called_;
  std::shared_future<void> wasCalled_ = called_.get_future();
  std::mutex mutex_;
  std::condition_variable answered_;
  std::vector<std::pair<HRESULT, DWORD>> answers_;  // in the order they came
};

}  // namespace sentrel::testing
