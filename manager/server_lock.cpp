// The server's lock count, changed only through atomic increments and decrements because
// the last release may come on any thread.
#include "manager/server_lock.h"

#include <atomic>

namespace {
std::atomic<LONG> lockCount{0};
std::atomic<ModuleUnlockedHook> unlockedHook{nullptr};
}  // namespace

LONG LockModule() { return ++lockCount; }

LONG UnlockModule() {
  const LONG n = --lockCount;
  if (n == 0) {
    if (ModuleUnlockedHook hook = unlockedHook.load()) hook();
  }
  return n;
}

LONG ModuleLockCount() { return lockCount.load(); }

void SetModuleUnlockedHook(ModuleUnlockedHook hook) { unlockedHook.store(hook); }
