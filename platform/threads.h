// Threads and events in the Win32 shape: creation, ids, exit codes, sleeping, and
// manual- and auto-reset events.
#pragma once

#include "platform/handles.h"
#include "platform/wintypes.h"

#ifndef _WIN32
using LPTHREAD_START_ROUTINE = DWORD(WINAPI*)(void* parameter);
#endif

namespace sentrel::platform {
// What ExitThread throws on POSIX. The thread's top frame (inside CreateThread) catches
// it and ends the thread with its code, so every destructor on the way runs. Code that
// runs on such a thread must not swallow it with catch (...) without rethrowing.
struct ThreadExitRequest {
  DWORD exitCode;
};
}  // namespace sentrel::platform

#ifndef _WIN32
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD ERROR_INVALID_THREAD_ID = 1444;

// Starts `start(parameter)` on a new thread. The handle is signalled when the thread
// ends; the stack size is the system's default whatever `stackSize` says. Thread ids are
// small, never 0 and never reused. CREATE_SUSPENDED is not supported (null,
// ERROR_INVALID_PARAMETER).
HANDLE CreateThread(void* security, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, void* parameter,
                    DWORD flags, DWORD* threadId);
// The calling thread's id; threads not made by CreateThread get one on first call.
DWORD GetCurrentThreadId();
// Ends the calling thread with `exitCode` (see ThreadExitRequest). Only for threads made
// by CreateThread.
[[noreturn]] void ExitThread(DWORD exitCode);
// STILL_ACTIVE while the thread runs.
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);
void Sleep(DWORD milliseconds);

// A name makes the event process-wide under that name: a second creation with the same
// name returns a new handle to the same event and sets ERROR_ALREADY_EXISTS.
HANDLE CreateEventA(void* security, BOOL manualReset, BOOL initialState, LPCSTR name);
BOOL SetEvent(HANDLE event);
BOOL ResetEvent(HANDLE event);
#endif
