// Thread message queues: posting, taking with filters, and the wait on queue and
// selected sockets together.
#include "platform/posix/message_queue.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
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

// Ends the messaging of a thread not made by CreateThread when it exits.
struct ThreadQueueGuard {
  bool active = false;
  ~ThreadQueueGuard() {
    if (active) EndThreadMessaging();
  }
};
thread_local ThreadQueueGuard threadQueueGuard;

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
  messages_.push_back(msg);
  if (waiting_) {
    waiting_ = false;
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(eventFd_, &one, sizeof one);
  }
  return true;
}

void MessageQueue::PostQuit(int exitCode) {
  std::lock_guard lock(mutex_);
  quitPending_ = true;
  quitCode_ = exitCode;
}

bool MessageQueue::FindLocked(MSG* out, HWND window, UINT filterMin, UINT filterMax, bool remove) {
  for (auto it = messages_.begin(); it != messages_.end(); ++it) {
    if (!PassesFilter(*it, window, filterMin, filterMax)) continue;
    *out = *it;
    if (remove) messages_.erase(it);
    return true;
  }
  if (!quitPending_) return false;
  *out = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(quitCode_), 0, MessageTime()};
  if (remove) quitPending_ = false;
  return true;
}

bool MessageQueue::Take(MSG* out, HWND window, UINT filterMin, UINT filterMax, bool remove, bool wait) {
  for (;;) {
    bool watchingSockets;
    {
      std::lock_guard lock(mutex_);
      watchingSockets = !selections_.empty();
    }
    if (watchingSockets) Poll(0);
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
    WatchLocked(fd, false);
    messages_.push_back(MSG{it->second.window, it->second.message, static_cast<WPARAM>(fd),
                            WSAMAKESELECTREPLY(static_cast<WORD>(FD_READ), 0), MessageTime()});
  }
}

void MessageQueue::RemoveWindowMessages(HWND window) {
  std::lock_guard lock(mutex_);
  std::erase_if(messages_, [window](const MSG& msg) { return msg.hwnd == window; });
}

void MessageQueue::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  messages_.clear();
}

void MessageQueue::WatchLocked(SOCKET s, bool readable) {
  epoll_event event{};
  event.events = readable ? static_cast<std::uint32_t>(EPOLLIN) : 0u;
  event.data.fd = s;
  epoll_ctl(epollFd_, EPOLL_CTL_MOD, s, &event);
}

bool MessageQueue::Select(SOCKET s, HWND window, UINT message) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  auto [it, added] = selections_.insert_or_assign(s, Selection{window, message, true});
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = s;
  if (added) {
    if (epoll_ctl(epollFd_, EPOLL_CTL_ADD, s, &event) != 0) {
      selections_.erase(it);
      return false;
    }
  } else {
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, s, &event);
  }
  // A thread blocked in GetMessageA must start watching the new socket.
  std::uint64_t one = 1;
  [[maybe_unused]] ssize_t written = write(eventFd_, &one, sizeof one);
  return true;
}

void MessageQueue::Unselect(SOCKET s) {
  std::lock_guard lock(mutex_);
  if (selections_.erase(s) == 0) return;
  epoll_ctl(epollFd_, EPOLL_CTL_DEL, s, nullptr);
}

std::vector<SOCKET> MessageQueue::UnselectWindow(HWND window) {
  std::lock_guard lock(mutex_);
  std::vector<SOCKET> removed;
  for (auto it = selections_.begin(); it != selections_.end();) {
    if (it->second.window != window) {
      ++it;
      continue;
    }
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->first, nullptr);
    removed.push_back(it->first);
    it = selections_.erase(it);
  }
  return removed;
}

std::vector<SOCKET> MessageQueue::UnselectAll() {
  std::lock_guard lock(mutex_);
  std::vector<SOCKET> removed;
  for (const auto& [s, selection] : selections_) {
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, s, nullptr);
    removed.push_back(s);
  }
  selections_.clear();
  return removed;
}

void MessageQueue::Rearm(SOCKET s) {
  std::lock_guard lock(mutex_);
  auto it = selections_.find(s);
  if (it == selections_.end() || it->second.armed) return;
  it->second.armed = true;
  // Level-triggered: re-adding interest in a socket that still holds a datagram wakes
  // the owner's epoll_wait at once.
  WatchLocked(s, true);
}

std::shared_ptr<MessageQueue> CurrentQueue(bool create) {
  DWORD id = GetCurrentThreadId();
  QueueRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.byThread.find(id);
  if (it != registry.byThread.end()) return it->second;
  if (!create) return nullptr;
  auto queue = std::make_shared<MessageQueue>(id);
  registry.byThread.emplace(id, queue);
  threadQueueGuard.active = true;
  return queue;
}

std::shared_ptr<MessageQueue> QueueOfThread(DWORD threadId) {
  QueueRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  auto it = registry.byThread.find(threadId);
  return it == registry.byThread.end() ? nullptr : it->second;
}

void EndThreadMessaging() {
  DWORD id = GetCurrentThreadId();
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
  CurrentQueue(true)->Take(msg, window, filterMin, filterMax, true, true);
  return msg->message == WM_QUIT ? 0 : 1;
}

BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags) {
  using namespace sentrel::platform::detail;
  if (!msg) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return CurrentQueue(true)->Take(msg, window, filterMin, filterMax, (removeFlags & PM_REMOVE) != 0, false)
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

void PostQuitMessage(int exitCode) { sentrel::platform::detail::CurrentQueue(true)->PostQuit(exitCode); }
