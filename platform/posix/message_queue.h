// A thread's message queue on POSIX: posted messages, the pending quit, and the sockets
// selected for the thread's windows, all waited on through one epoll descriptor whose
// eventfd wakes the owner when another thread posts.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/messages.h"

namespace sentrel::platform::detail {

class MessageQueue {
 public:
  explicit MessageQueue(DWORD threadId);
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;
  ~MessageQueue();

  DWORD threadId() const { return threadId_; }
  // Any thread. False once the queue is closed (its thread ended).
  bool Post(const MSG& msg);
  // Owner thread only.
  void PostQuit(int exitCode);
  // Owner thread only: the next message that passes the filter, waiting for one when
  // `wait`. False when none was there (never when waiting).
  bool Take(MSG* out, HWND window, UINT filterMin, UINT filterMax, bool remove, bool wait);
  void RemoveWindowMessages(HWND window);
  void Close();

  // Socket notifications for windows of this queue's thread.
  bool Select(SOCKET s, HWND window, UINT message);
  void Unselect(SOCKET s);
  // The sockets that were selected for the window, now unselected.
  std::vector<SOCKET> UnselectWindow(HWND window);
  std::vector<SOCKET> UnselectAll();
  // After a receive: the next readable datagram may be announced again.
  void Rearm(SOCKET s);

 private:
  struct Selection {
    HWND window;
    UINT message;
    bool armed;
  };

  // Owner thread: turns readiness into messages; waits up to `timeoutMs` (-1: no limit).
  void Poll(int timeoutMs);
  bool FindLocked(MSG* out, HWND window, UINT filterMin, UINT filterMax, bool remove);
  void WatchLocked(SOCKET s, bool readable);

  const DWORD threadId_;
  int eventFd_ = -1;
  int epollFd_ = -1;
  std::mutex mutex_;
  std::deque<MSG> messages_;
  std::unordered_map<SOCKET, Selection> selections_;
  bool quitPending_ = false;
  int quitCode_ = 0;
  bool waiting_ = false;
  bool closed_ = false;
};

// The calling thread's queue, made on first use when `create`.
std::shared_ptr<MessageQueue> CurrentQueue(bool create);
std::shared_ptr<MessageQueue> QueueOfThread(DWORD threadId);
// Milliseconds since the message layer started, for MSG::time.
DWORD MessageTime();

}  // namespace sentrel::platform::detail
