// Handles: UniqueAny, the one owner of every kind of handle (keys, kernel objects, modules,
// service handles, sockets, descriptors), and, for POSIX, the object table behind HANDLE,
// closing and waiting. Every waitable object (thread, event, process) derives from
// KernelObject, which holds the signalled state and the one way of waiting on it.
#pragma once

#include "platform/wintypes.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace sentrel::platform {

// Owns one handle of type T and closes it with Close (a function object taking the handle)
// on destruction, unless it is the empty value. Moves, never copies.
template <class T, class Close, T kEmpty = T{}>
class UniqueAny {
 public:
  UniqueAny() = default;
  explicit UniqueAny(T handle) : handle_(handle) {}
  UniqueAny(const UniqueAny&) = delete;
  UniqueAny& operator=(const UniqueAny&) = delete;
  UniqueAny(UniqueAny&& other) noexcept : handle_(std::exchange(other.handle_, kEmpty)) {}
  UniqueAny& operator=(UniqueAny&& other) noexcept {
    if (this != &other) reset(std::exchange(other.handle_, kEmpty));
    return *this;
  }
  ~UniqueAny() { reset(); }

  T get() const { return handle_; }
  explicit operator bool() const { return handle_ != kEmpty; }
  // For the out parameter of an open or create call; closes what was held first.
  T* put() {
    reset();
    return &handle_;
  }
  void reset(T handle = kEmpty) {
    if (handle_ != kEmpty) Close{}(handle_);
    handle_ = handle;
  }
  T release() { return std::exchange(handle_, kEmpty); }

 private:
  T handle_ = kEmpty;
};

class KernelObject {
 public:
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;
  virtual ~KernelObject();

  bool IsSignaled() const;
  // Waits until the object is signalled or `milliseconds` pass (INFINITE: no limit).
  // True when it was signalled; an auto-reset object is unsignalled again by the wait
  // that saw it, so exactly one waiter gets each signal.
  bool Wait(DWORD milliseconds);

 protected:
  explicit KernelObject(bool autoReset = false);
  // Wakes every waiter (one, for an auto-reset object).
  void Signal();
  void Unsignal();

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool signaled_ = false;
  const bool autoReset_;
};

// Enters an object into the handle table; the table holds one reference until
// CloseHandle. Handle values are small multiples of 4, never 0 or INVALID_HANDLE_VALUE,
// and never reused while the process runs.
HANDLE MakeHandle(std::shared_ptr<KernelObject> object);
// The object behind a handle, or null for a closed or unknown handle.
std::shared_ptr<KernelObject> HandleObject(HANDLE handle);

}  // namespace sentrel::platform

#ifndef _WIN32
// FALSE with ERROR_INVALID_HANDLE for a handle that is not open. Closing a handle never
// ends the thread or process behind it.
BOOL CloseHandle(HANDLE handle);
// WAIT_OBJECT_0, WAIT_TIMEOUT, or WAIT_FAILED with ERROR_INVALID_HANDLE.
DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
#endif

namespace sentrel::platform {
struct HandleCloser {
  void operator()(HANDLE handle) const { CloseHandle(handle); }
};
// A kernel-object handle (thread, process, event); null is empty.
using UniqueHandle = UniqueAny<HANDLE, HandleCloser>;
}  // namespace sentrel::platform
