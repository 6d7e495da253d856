// The window table as the queue layer needs it: who owns a window, and the end of a
// thread's windows.
#pragma once

#include "platform/messages.h"

namespace sentrel::platform::detail {
// The id of the thread that owns the window; 0 when it is not a window.
DWORD WindowOwner(HWND window);
// Drops every window of the thread without calling their procedures (the thread is gone).
void DestroyWindowsOfThread(DWORD threadId);
}  // namespace sentrel::platform::detail
