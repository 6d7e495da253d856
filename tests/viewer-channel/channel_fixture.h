// A channel under test: a recording manager, a datagram sender, and bounded waits for the
// receiving thread to have handled what was sent.
#pragma once

#include "viewer/viewer_channel.h"
#include "viewer/viewer_command_target.h"
#include "viewer-launcher/viewer_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sentrel::testing {

// What the channel called on the manager, in order: "alert <count> <server|null>" or
// "options <bShow>".
class RecordingManager : public ViewerCommandTarget {
 public:
  void FireAlertTrigger(LONG lAlertCount, BSTR bstrServer) override {
    Add("alert " + std::to_string(lAlertCount) + (bstrServer == nullptr ? " null" : " server"));
  }
  HRESULT OpenOptions(LONG bShow) override {
    Add("options " + std::to_string(bShow));
    return S_OK;
  }
  std::vector<std::string> calls() {
    std::lock_guard<std::mutex> hold(lock_);
    return calls_;
  }
  // Waits, bounded, until the last call is `call`.
  bool WaitForLast(const std::string& call, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      {
        std::lock_guard<std::mutex> hold(lock_);
        if (!calls_.empty() && calls_.back() == call) return true;
      }
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  void Clear() {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.clear();
  }

 private:
  void Add(std::string call) {
    std::lock_guard<std::mutex> hold(lock_);
    calls_.push_back(std::move(call));
  }
  std::mutex lock_;
  std::vector<std::string> calls_;
};

inline sockaddr_in Address(const char* dotted, unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  ::inet_pton(AF_INET, dotted, &address.sin_addr);
  return address;
}

// Sends one datagram from a socket of its own (made in whatever network namespace the
// calling thread is in when it is built).
class DatagramSender {
 public:
  DatagramSender() : socket_(::socket(AF_INET, SOCK_DGRAM, 0)) {
    const int big = 1 << 20;
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
  }
  DatagramSender(const DatagramSender&) = delete;
  DatagramSender& operator=(const DatagramSender&) = delete;
  ~DatagramSender() { ::close(socket_); }
  bool Send(const std::string& bytes, const char* to = "127.0.0.1") const {
    const sockaddr_in address = Address(to, 8001);
    return ::sendto(socket_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&address),
                    sizeof address) == static_cast<ssize_t>(bytes.size());
  }

 private:
  int socket_;
};

inline std::string AlertCount(const std::string& data) {
  return "<Command><Type>AlertCount</Type><Data>" + data + "</Data></Command>";
}

// A channel whose launch finds no installation (message 660, recorded) unless the test
// configured the viewer first.
class ChannelFixture : public ViewerFixture {
 protected:
  // Waits, bounded, for the launch's message 660: the port is bound by then, so what the
  // test sends next is received.
  void StartChannel(bool setManager = true, bool waitForLaunch = true) {
    channel_ = std::make_unique<ViewerChannel>();
    if (setManager) channel_->SetManager(&manager_);
    if (!waitForLaunch) return;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (prompts_.prompts().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_FALSE(prompts_.prompts().empty()) << "the channel did not launch";
  }
  void TearDown() override {
    if (channel_ != nullptr) channel_->StopForTests();
    channel_.reset();
    ViewerFixture::TearDown();
  }
  // Sends a datagram that always has an effect and waits until it was handled: everything
  // sent before it has been handled as well.
  bool Sync() {
    const std::string marker = "alert " + std::to_string(++syncCount_ + 900000) + " null";
    return sender_.Send(AlertCount(std::to_string(syncCount_ + 900000))) && manager_.WaitForLast(marker);
  }
  // The calls before the last Sync's.
  std::vector<std::string> CallsBeforeSync() {
    std::vector<std::string> calls = manager_.calls();
    if (!calls.empty()) calls.pop_back();
    return calls;
  }

  PromptRecorder prompts_{IDOK};
  RecordingManager manager_;
  DatagramSender sender_;
  std::unique_ptr<ViewerChannel> channel_;
  int syncCount_ = 0;
};

}  // namespace sentrel::testing
