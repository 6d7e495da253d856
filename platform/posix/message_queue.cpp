// Thread message queues: posting, taking with filters, and the wait on queue and
// selected sockets together.
#include "platform/posix/message_queue.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>

#include "platform/posix/async_select.h"
#include "platform/posix/thread_messaging.h"
#include "platform/posix/windows.h"
#include "platform/threads.h"

namespace sentrel::platform::detail {
namespace {

bool PassesFilter(const MSG& msg, HWND window, UINT filterMin, UINT filterMax) {
  if (msg.message == WM_QUIT) return true;
  if (window == reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1))) {
    if (msg.hwnd != nullptr) return false;
  } else if (window != nullptr && msg.hwnd != window) {
    return false;
  }
  if (filterMin == 0 && filterMax == 0) return true;
  return msg.message >= filterMin && msg.message <= filterMax;
}

struct QueueRegistry {
  std::mutex mutex;
  std::unordered_map<DWORD, std::shared_ptr<MessageQueue>> byThread;
};

QueueRegistry& Registry() {
  static QueueRegistry* registry = new QueueRegistry;
  return *registry;
}

// The thread's own queue, so taking a message needs no registry look-up; it also ends
// the messaging of a thread not made by CreateThread when that thread exits.
struct ThreadQueueGuard {
  std::shared_ptr<MessageQueue> queue;
  ~ThreadQueueGuard() {
    if (queue) EndThreadMessaging();
  }
};
thread_local ThreadQueueGuard threadQueue;

// Readiness is one-shot: once epoll has reported a socket it stays silent until the
// receive arms it again, so announcing a datagram needs no epoll call to disarm.
constexpr std::uint32_t kArmedEvents = EPOLLIN | EPOLLONESHOT;

bool IsDatagramSocket(SOCKET s) {
  int type = 0;
  socklen_t length = sizeof type;
  return getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &length) == 0 && type == SOCK_DGRAM;
}

enum class Waiting { Datagram, Nothing, Unknown };

// Without taking it: MSG_TRUNC makes the answer the datagram's length, so an empty
// datagram (0) is told apart from none (EAGAIN). The caller's errno is kept.
Waiting NextDatagram(SOCKET s) {
  int saved = errno;
  char unused;
  ssize_t length = recv(s, &unused, 0, MSG_PEEK | MSG_DONTWAIT | MSG_TRUNC);
  Waiting waiting = length >= 0                                  ? Waiting::Datagram
                    : (errno == EAGAIN || errno == EWOULDBLOCK) ? Waiting::Nothing
                                                                 : Waiting::Unknown;
  errno = saved;
  return waiting;
}

const auto messageEpoch = std::chrono::steady_clock::now();

}  // namespace

DWORD MessageTime() {
  auto elapsed = std::chrono::steady_clock::now() - messageEpoch;
  return static_cast<DWORD>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

MessageQueue::MessageQueue(DWORD threadId) : threadId_(threadId) {
  eventFd_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epollFd_ = epoll_create1(EPOLL_CLOEXEC);
  if (eventFd_ >= 0 && epollFd_ >= 0) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = eventFd_;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, eventFd_, &event);
  }
}

MessageQueue::~MessageQueue() {
  if (epollFd_ >= 0) close(epollFd_);
  if (eventFd_ >= 0) close(eventFd_);
}

bool MessageQueue::Post(const MSG& msg) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  PushLocked(msg);
  return true;
}

void MessageQueue::PushLocked(const MSG& msg) {
  messages_.push_back(msg);
  if (!waiting_) return;
  waiting_ = false;
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(eventFd_, &one, sizeof one);
}

void MessageQueue::AnnounceLocked(SOCKET s, const Selection& selection) {
  PushLocked(MSG{selection.window, selection.message, static_cast<WPARAM>(s),
                 WSAMAKESELECTREPLY(static_cast<WORD>(FD_READ), 0), MessageTime()});
}

void MessageQueue::ArmLocked(SOCKET s, Selection& selection) {
  selection.armed = true;
  ++armedCount_;
  // Level-triggered: arming a socket that already holds a datagram reports it to the
  // owner's next or current epoll_wait at once.
  epoll_event event{};
  event.events = kArmedEvents;
  event.data.fd = s;
  epoll_ctl(epollFd_, EPOLL_CTL_MOD, s, &event);
}

void MessageQueue::ForgetLocked(SOCKET s, const Selection& selection) {
  if (selection.armed) --armedCount_;
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, s, nullptr);
}

void MessageQueue::PostQuit(int exitCode) {
  std::lock_guard lock(mutex_);
  quitPending_ = true;
  quitCode_ = exitCode;
}

bool MessageQueue::FindLocked(MSG* out, HWND window, UINT filterMin, UINT filterMax, bool remove) {
  for (std::size_t i = 0; i < messages_.size(); ++i) {
    if (!PassesFilter(messages_[i], window, filterMin, filterMax)) continue;
    *out = messages_[i];
    if (remove) messages_.erase(i);
    return true;
  }
  if (!quitPending_) return false;
  *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, MessageTime()};
  if (remove) quitPending_ = false;
  return true;
}

bool MessageQueue::Take(MSG* out, HWND window, UINT filterMin, UINT filterMax, bool remove, bool wait) {
  for (;;) {
    bool socketsMayBeReady;
    {
      std::lock_guard lock(mutex_);
      socketsMayBeReady = armedCount_ > 0;
    }
    // Readiness already reported goes into the queue before what is queued is taken, so a
    // socket cannot be starved by a busy queue.
    if (socketsMayBeReady) Poll(0);
    {
      std::lock_guard lock(mutex_);
      if (FindLocked(out, window, filterMin, filterMax, remove)) return true;
      if (!wait) return false;
      waiting_ = true;
    }
    Poll(-1);
    std::lock_guard lock(mutex_);
    waiting_ = false;
  }
}

void MessageQueue::Poll(int timeoutMs) {
  epoll_event events[32];
  int count = epoll_wait(epollFd_, events, 32, timeoutMs);
  if (count < 0 && errno != EINTR && timeoutMs != 0) {
    // The descriptor is unusable; sleep rather than spin while posts still arrive.
    Sleep(10);
    return;
  }
  for (int i = 0; i < count; ++i) {
    int fd = events[i].data.fd;
    if (fd == eventFd_) {
      std::uint64_t value;
      [[maybe_unused]] ssize_t read_ = read(eventFd_, &value, sizeof value);
      continue;
    }
    std::lock_guard lock(mutex_);
    auto it = selections_.find(fd);
    if (it == selections_.end() || !it->second.armed) continue;
    it->second.armed = false;
    --armedCount_;
    // The owner is awake now: what it announces itself needs no wake-up.
    waiting_ = false;
    AnnounceLocked(fd, it->second);
  }
}

void MessageQueue::RemoveWindowMessages(HWND window) {
  std::lock_guard lock(mutex_);
  messages_.erase_if([window](const MSG& msg) { return msg.hwnd == window; });
}

void MessageQueue::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  messages_.clear();
}

bool MessageQueue::Select(SOCKET s, HWND window, UINT message) {
  bool datagram = IsDatagramSocket(s);
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  auto [it, added] = selections_.try_emplace(s, Selection{window, message, false, datagram});
  epoll_event event{};
  event.events = kArmedEvents;
  event.data.fd = s;
  if (added) {
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, s, &event) != 0) {
      selections_.erase(it);
      return false;
    }
  } else {
    if (it->second.armed) --armedCount_;
    it->second = Selection{window, message, false, datagram};
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, s, &event);
  }
  it->second.armed = true;
  ++armedCount_;
  // A thread blocked in GetMessageA must start watching the new socket.
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(eventFd_, &one, sizeof one);
  return true;
}

void MessageQueue::Unselect(SOCKET s) {
  std::lock_guard lock(mutex_);
  auto it = selections_.find(s);
  if (it == selections_.end()) return;
  ForgetLocked(s, it->second);
  selections_.erase(it);
}

std::vector<SOCKET> MessageQueue::UnselectWindow(HWND window) {
  std::lock_guard lock(mutex_);
  std::vector<SOCKET> removed;
  for (auto it = selections_.begin(); it != selections_.end();) {
    if (it->second.window != window) {
      ++it;
      continue;
    }
    ForgetLocked(it->first, it->second);
    removed.push_back(it->first);
    it = selections_.erase(it);
  }
  return removed;
}

std::vector<SOCKET> MessageQueue::UnselectAll() {
  std::lock_guard lock(mutex_);
  std::vector<SOCKET> removed;
  for (const auto& [s, selection] : selections_) {
    ForgetLocked(s, selection);
    removed.push_back(s);
  }
  selections_.clear();
  return removed;
}

void MessageQueue::Rearm(SOCKET s) {
  std::lock_guard lock(mutex_);
  auto it = selections_.find(s);
  if (it == selections_.end() || it->second.armed) return;
  // The look is made under the lock, so a receive on another thread cannot announce the
  // same datagram twice. A datagram arriving just after it is seen by the arming.
  Waiting next = it->second.datagram ? NextDatagram(s) : Waiting::Unknown;
  if (next == Waiting::Datagram) {
    AnnounceLocked(s, it->second);
  } else {
    ArmLocked(s, it->second);
  }
}

std::shared_ptr<MessageQueue> CurrentQueue(bool create) {
  if (threadQueue.queue) return threadQueue.queue;
  DWORD id = GetCurrentThreadId();
  QueueRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.byThread.find(id);
  if (it != registry.byThread.end()) return threadQueue.queue = it->second;
  if (!create) return nullptr;
  auto queue = std::make_shared<MessageQueue>(id);
  registry.byThread.emplace(id, queue);
  threadQueue.queue = queue;
  return queue;
}

MessageQueue& ThisThreadQueue() {
  if (threadQueue.queue) return *threadQueue.queue;
  return *CurrentQueue(true);
}

std::shared_ptr<MessageQueue> QueueOfThread(DWORD threadId) {
  QueueRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.byThread.find(threadId);
  return it == registry.byThread.end() ? nullptr : it->second;
}

void EndThreadMessaging() {
  DWORD id = GetCurrentThreadId();
  threadQueue.queue.reset();
  std::shared_ptr<MessageQueue> queue;
  {
    QueueRegistry& registry = Registry();
    std::lock_guard lock(registry.mutex);
    auto it = registry.byThread.find(id);
    if (it == registry.byThread.end()) return;
    queue = std::move(it->second);
    registry.byThread.erase(it);
  }
  queue->Close();
  DestroyWindowsOfThread(id);
  ForgetSelections(queue->UnselectAll());
}

}  // namespace sentrel::platform::detail

BOOL GetMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax) {
  using namespace sentrel::platform::detail;
  if (!msg || (window && window != reinterpret_cast<HWND>(static_cast<std::intptr_t>(-1)) &&
               !IsWindow(window))) {
    SetLastError(msg ? ERROR_INVALID_WINDOW_HANDLE : ERROR_INVALID_PARAMETER);
    return -1;
  }
  ThisThreadQueue().Take(msg, window, filterMin, filterMax, true, true);
  return msg->message == WM_QUIT ? 0 : 1;
}

BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  using namespace sentrel::platform::detail;
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return ThisThreadQueue().Take(msg, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false)
             ? TRUE
             : FALSE;
}

BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam) {
  auto queue = sentrel::platform::detail::QueueOfThread(threadId);
  if (!queue || !queue->Post(MSG{nullptr, message, wParam, lParam, sentrel::platform::detail::MessageTime()})) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return FALSE;
  }
  return TRUE;
}

void PostQuitMessage(int exitCode) { sentrel::platform::detail::ThisThreadQueue().PostQuit(exitCode); }
