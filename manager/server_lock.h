// The server's lock count: every reference held on the manager, every live enumerator
// handed to a client and every outstanding server lock counts one. It lives with the
// objects whose references it counts; the service host only learns, through the hook,
// when it falls to 0.
#pragma once

#include "platform/wintypes.h"

// Interlocked increment; returns the new count.
LONG LockModule();
// Interlocked decrement; returns the new count. When it reaches 0 the hook set with
// SetModuleUnlockedHook runs (a local server posts WM_QUIT to its main thread there).
LONG UnlockModule();
// The current count, for tests and diagnostics.
LONG ModuleLockCount();

using ModuleUnlockedHook = void (*)();
void SetModuleUnlockedHook(ModuleUnlockedHook hook);
