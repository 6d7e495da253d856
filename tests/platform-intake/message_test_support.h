// Helpers for the message-layer tests: a deadline that unblocks GetMessageA, and a
// loopback UDP socket pair.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string_view>
#include <thread>

#include "platform/messages.h"
#include "platform/sockets.h"
#include "platform/threads.h"

namespace sentrel::test {

// Posts kDeadlineMessage to the creating thread after `limit` unless cancelled first,
// so no GetMessageA loop in a test can wait forever.
class Deadline {
 public:
  static constexpr UINT kDeadlineMessage = WM_APP + 77;

  explicit Deadline(std::chrono::milliseconds limit) : threadId_(GetCurrentThreadId()) {
    MSG msg;
    PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);  // the queue exists before the post
    poster_ = std::thread([this, limit] {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_for(lock, limit, [this] { return cancelled_; })) {
        PostThreadMessageA(threadId_, kDeadlineMessage, 0, 0);
      }
    });
  }
  ~Deadline() {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    wake_.notify_all();
    poster_.join();
  }

 private:
  DWORD threadId_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool cancelled_ = false;
  std::thread poster_;
};

// A receiving socket on an ephemeral loopback port and a sender aimed at it.
class LoopbackPair {
 public:
  LoopbackPair() {
    receiver_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    sender_ = ::socket(AF_INET, SOCK_DGRAM, 0);
    address_.sin_family = AF_INET;
    address_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address_.sin_port = 0;
    bind(receiver_, reinterpret_cast<sockaddr*>(&address_), sizeof address_);
    socklen_t length = sizeof address_;
    getsockname(receiver_, reinterpret_cast<sockaddr*>(&address_), &length);
  }
  ~LoopbackPair() {
    if (receiver_ != INVALID_SOCKET) closesocket(receiver_);
    closesocket(sender_);
  }
  LoopbackPair(const LoopbackPair&) = delete;
  LoopbackPair& operator=(const LoopbackPair&) = delete;

  SOCKET receiver() const { return receiver_; }
  bool Send(const void* bytes, std::size_t size) const {
    return sendto(sender_, bytes, size, 0, reinterpret_cast<const sockaddr*>(&address_), sizeof address_) ==
           static_cast<ssize_t>(size);
  }
  bool Send(std::string_view text) const { return Send(text.data(), text.size()); }

 private:
  SOCKET receiver_ = INVALID_SOCKET;
  SOCKET sender_ = INVALID_SOCKET;
  sockaddr_in address_{};
};

}  // namespace sentrel::test
