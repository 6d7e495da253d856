// Threads on std::thread and events on the kernel-object base.
#include "platform/threads.h"

#include <atomic>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>
#include <unordered_map>

#include "platform/posix/thread_messaging.h"

namespace sentrel::platform {
namespace {

// Runs each created thread detached and represents it by a shared kernel object that holds its
// exit code and is signalled at its end. Handles resolve to these objects or to events, and a
// dynamic cast rejects a handle of the wrong kind. Thread ids come from this one counter, which
// starts at 1 so that 0 can mean "no id yet" in currentThreadId.
std::atomic<DWORD> nextThreadId{1};
thread_local DWORD currentThreadId = 0;

class ThreadObject : public KernelObject {
 public:
  DWORD exitCode() const { return exitCode_.load(); }
  // The code is stored before the signal, so a thread woken by the wait reads the final code and
  // not STILL_ACTIVE.
  void Finish(DWORD code) {
    exitCode_.store(code);
    Signal();
  }

 private:
  std::atomic<DWORD> exitCode_{STILL_ACTIVE};
};

class EventObject : public KernelObject {
 public:
  EventObject(bool manualReset, bool initialState) : KernelObject(!manualReset) {
    if (initialState) Signal();
  }
  void Set() { Signal(); }
  void Reset() { Unsignal(); }
};

// The weak pointers keep a name from holding its event alive: once the last owner lets go, the
// next creation under that name makes a new event.
struct NamedEvents {
  std::mutex mutex;
  std::unordered_map<std::string, std::weak_ptr<EventObject>> byName;
};

NamedEvents& Named() {
  // Never deleted, so detached threads can still use it while static objects are destroyed at
  // exit.
  static NamedEvents* named = new NamedEvents;
  return *named;
}

// Sets ERROR_INVALID_HANDLE when the handle is not an event, so callers need only return FALSE.
std::shared_ptr<EventObject> EventOf(HANDLE handle) {
  auto event = std::dynamic_pointer_cast<EventObject>(HandleObject(handle));
  if (!event) SetLastError(ERROR_INVALID_HANDLE);
  return event;
}

}  // namespace
}  // namespace sentrel::platform

using sentrel::platform::EventObject;
using sentrel::platform::ThreadObject;

HANDLE CreateThread(void*, SIZE_T, LPTHREAD_START_ROUTINE start, void* parameter, DWORD flags,
                    DWORD* threadId) {
  // A suspended start is refused, since the thread begins running at once.
  if (!start || (flags & CREATE_SUSPENDED)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto thread = std::make_shared<ThreadObject>();
  DWORD id = sentrel::platform::nextThreadId.fetch_add(1);
  // The handle exists before the thread runs, so the thread can end (and be waited on)
  // before this returns.
  HANDLE handle = sentrel::platform::MakeHandle(thread);
  try {
    // The lambda holds its own reference to the object, so closing the handle early does not
    // destroy it under the running thread.
    std::thread([thread, start, parameter, id] {
      sentrel::platform::currentThreadId = id;
      DWORD code = 0;
      try {
        code = start(parameter);
      } catch (const sentrel::platform::ThreadExitRequest& request) {
        code = request.exitCode;
      }
      // Must precede Finish, which releases waiters: by then the thread's queue and windows have
      // to be gone.
      sentrel::platform::detail::EndThreadMessaging();
      thread->Finish(code);
    }).detach();
  } catch (const std::system_error&) {
    CloseHandle(handle);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  if (threadId) *threadId = id;
  return handle;
}

// A thread not made by CreateThread gets its id on the first call and keeps it.
DWORD GetCurrentThreadId() {
  DWORD& id = sentrel::platform::currentThreadId;
  if (id == 0) id = sentrel::platform::nextThreadId.fetch_add(1);
  return id;
}

// Unwinds the stack, so destructors run, up to the handler in CreateThread's lambda. It therefore
// works only on threads made there, and a catch-all in between would stop it.
void ExitThread(DWORD exitCode) { throw sentrel::platform::ThreadExitRequest{exitCode}; }

BOOL GetExitCodeThread(HANDLE handle, DWORD* exitCode) {
  auto thread = std::dynamic_pointer_cast<ThreadObject>(sentrel::platform::HandleObject(handle));
  if (!thread || !exitCode) {
    SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *exitCode = thread->exitCode();
  return TRUE;
}

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    std::this_thread::yield();
  } else {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
}

HANDLE CreateEventA(void*, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (!name || !*name) {
    // Clears the last error so the caller can tell a new event from ERROR_ALREADY_EXISTS.
    SetLastError(ERROR_SUCCESS);
    return sentrel::platform::MakeHandle(std::make_shared<EventObject>(manualReset, initialState));
  }
  auto& named = sentrel::platform::Named();
  // Held from lookup to store, so two threads creating the same name end up with one event.
  std::lock_guard lock(named.mutex);
  auto& slot = named.byName[name];
  // The existing event keeps its own reset mode and state; the arguments of this call are ignored.
  if (auto existing = slot.lock()) {
    SetLastError(ERROR_ALREADY_EXISTS);
    return sentrel::platform::MakeHandle(existing);
  }
  auto event = std::make_shared<EventObject>(manualReset, initialState);
  slot = event;
  SetLastError(ERROR_SUCCESS);
  return sentrel::platform::MakeHandle(event);
}

BOOL SetEvent(HANDLE handle) {
  auto event = sentrel::platform::EventOf(handle);
  if (!event) return FALSE;
  event->Set();
  return TRUE;
}

BOOL ResetEvent(HANDLE handle) {
  auto event = sentrel::platform::EventOf(handle);
  if (!event) return FALSE;
  event->Reset();
  return TRUE;
}
