// WSAAsyncSelect: sockets announced to a window through its thread's queue.
#include "platform/posix/async_select.h"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "platform/messages.h"
#include "platform/posix/message_queue.h"
#include "platform/posix/windows.h"

namespace sentrel::platform::detail {
namespace {

// Maps each selected socket to the message queue that announces it, so that a receive or a close
// on another thread can reach that queue. WSAAsyncSelect adds entries, RearmSelection looks them
// up, and the two Forget functions remove them. The mutex guards the map, and count repeats its
// size after each change. Queues are held weakly, so an entry does not keep its queue alive.
struct SelectionRegistry {
  std::mutex mutex;
  std::unordered_map<SOCKET, std::weak_ptr<MessageQueue>> queues;
  // Lets a receive on an unselected socket skip the lock.
  std::atomic<std::size_t> count{0};
};

// Never destroyed, so it stays usable while static objects are torn down at exit.
SelectionRegistry& Registry() {
  static SelectionRegistry* registry = new SelectionRegistry;
  return *registry;
}

// The caller holds the mutex. The entry goes even if its queue has expired, and null then means
// the same as no entry.
std::shared_ptr<MessageQueue> TakeEntryLocked(SelectionRegistry& registry, SOCKET s) {
  auto it = registry.queues.find(s);
  if (it == registry.queues.end()) return nullptr;
  auto queue = it->second.lock();
  registry.queues.erase(it);
  registry.count.store(registry.queues.size());
  return queue;
}

}  // namespace

void RearmSelection(SOCKET s) {
  SelectionRegistry& registry = Registry();
  if (registry.count.load(std::memory_order_relaxed) == 0) return;
  std::shared_ptr<MessageQueue> queue;
  {
    std::lock_guard lock(registry.mutex);
    auto it = registry.queues.find(s);
    if (it == registry.queues.end()) return;
    queue = it->second.lock();
  }
  // The shared_ptr keeps the queue alive for this call, which runs after the registry lock is
  // released.
  if (queue) queue->Rearm(s);
}

void ForgetSocket(SOCKET s) {
  SelectionRegistry& registry = Registry();
  if (registry.count.load() == 0) return;
  std::shared_ptr<MessageQueue> queue;
  {
    std::lock_guard lock(registry.mutex);
    queue = TakeEntryLocked(registry, s);
  }
  if (queue) queue->Unselect(s);
}

void ForgetSelections(const std::vector<SOCKET>& sockets) {
  SelectionRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  for (SOCKET s : sockets) TakeEntryLocked(registry, s);
}

}  // namespace sentrel::platform::detail

int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events) {
  using namespace sentrel::platform::detail;
  // Requests for anything but FD_READ are refused before any state changes.
  if (events & ~FD_READ) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  int type = 0;
  socklen_t length = sizeof type;
  // The type itself is not used; the query only proves that s is a socket.
  if (getsockopt(s, SOL_SOCKET, SO_TYPE, &type, &length) != 0) {
    WSASetLastError(WSAENOTSOCK);
    return SOCKET_ERROR;
  }
  // Zero events cancels the selection, but the socket stays non-blocking.
  if (events == 0) {
    ForgetSocket(s);
    return 0;
  }
  auto queue = QueueOfThread(WindowOwner(window));
  if (!queue) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  int flags = fcntl(s, F_GETFL);
  if (flags < 0 || fcntl(s, F_SETFL, flags | O_NONBLOCK) != 0) {
    WSASetLastError(WSAENOTSOCK);
    return SOCKET_ERROR;
  }
  SelectionRegistry& registry = Registry();
  std::lock_guard lock(registry.mutex);
  // A socket has one selection at a time, so a new one replaces the old, and a different earlier
  // queue is told to stop watching.
  auto earlier = TakeEntryLocked(registry, s);
  if (earlier && earlier != queue) earlier->Unselect(s);
  if (!queue->Select(s, window, message)) {
    WSASetLastError(WSAEINVAL);
    return SOCKET_ERROR;
  }
  registry.queues[s] = queue;
  registry.count.store(registry.queues.size());
  return 0;
}
