// The waitable base of every kernel object: its signalled state and waiting on it.
#include "platform/handles.h"

#include <chrono>

namespace sentrel::platform {

// Blocks threads on a condition variable until the flag guarded by mutex_ is set; Signal wakes one
// waiter if the object is auto-reset, otherwise all.
KernelObject::KernelObject(bool autoReset) : autoReset_(autoReset) {}

KernelObject::~KernelObject() = default;

bool KernelObject::IsSignaled() const {
  std::lock_guard lock(mutex_);
  return signaled_;
}

bool KernelObject::Wait(DWORD milliseconds) {
  std::unique_lock lock(mutex_);
  auto signaled = [this] { return signaled_; };
  if (milliseconds == INFINITE) {
    changed_.wait(lock, signaled);
  } else if (!changed_.wait_for(lock, std::chrono::milliseconds(milliseconds), signaled)) {
    return false;
  }
  // Cleared under the same lock that saw it set, so one Signal lets a single waiter through.
  if (autoReset_) signaled_ = false;
  return true;
}

void KernelObject::Signal() {
  {
    std::lock_guard lock(mutex_);
    signaled_ = true;
  }
  if (autoReset_) {
    changed_.notify_one();
  } else {
    changed_.notify_all();
  }
}

void KernelObject::Unsignal() {
  std::lock_guard lock(mutex_);
  signaled_ = false;
}

}  // namespace sentrel::platform
