// A thread's message queue on POSIX: posted messages, the pending quit, and the sockets
// selected for the thread's windows, all waited on through one epoll descriptor whose
// eventfd wakes the owner when another thread posts.
#pragma once

#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/messages.h"
#include "platform/posix/message_ring.h"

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
  // After a receive on the socket, from any thread: announces the next datagram at once
  // when one already waits, else has epoll watch for it.
  void Rearm(SOCKET s);

 private:
  // A selected socket is either armed (epoll watches it, one-shot) or announced (its
  // notification is queued or being handled, and epoll ignores it until the receive).
  struct Selection {
    HWND window;
    UINT message;
    bool armed;
    // A datagram socket can be asked whether another datagram waits without taking it.
    bool datagram;
  };

  // Owner thread: turns readiness into messages; waits up to `timeoutMs` (-1: no limit).
  void Poll(int timeoutMs);
  bool FindLocked(MSG* out, HWND window, UINT filterMin, UINT filterMax, bool remove);
  // Queues the message and wakes the owner if it is blocked in epoll. The owner never
  // posts while blocked, so its own posts never write the eventfd.
  void PushLocked(const MSG& msg);
  void AnnounceLocked(SOCKET s, const Selection& selection);
  void ArmLocked(SOCKET s, Selection& selection);
  void ForgetLocked(SOCKET s, const Selection& selection);

  const DWORD threadId_;
  int eventFd_ = -1;
  int epollFd_ = -1;
  std::mutex mutex_;
  MessageRing messages_;
  std::unordered_map<SOCKET, Selection> selections_;
  // Selections epoll may report. With none, there is nothing to poll for before looking
  // at the queue, so a steady stream of datagrams costs no epoll call at all.
  std::size_t armedCount_ = 0;
  bool quitPending_ = false;
  int quitCode_ = 0;
  bool waiting_ = false;
  bool closed_ = false;
};

// The calling thread's queue, made on first use when `create`.
std::shared_ptr<MessageQueue> CurrentQueue(bool create);
// The same, made on first use; valid until the thread ends its messaging.
MessageQueue& ThisThreadQueue();
std::shared_ptr<MessageQueue> QueueOfThread(DWORD threadId);
// Milliseconds since the message layer started, for MSG::time.
DWORD MessageTime();

}  // namespace sentrel::platform::detail
