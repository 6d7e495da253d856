// Message boxes. There is no desktop on a POSIX host: a message box is written, with its
// caption, to standard error and the system log, and answered at once with its default
// button. Nothing ever waits for a person. Tests install a responder instead.
#pragma once

#include "platform/wintypes.h"

#include <functional>

#ifndef _WIN32
inline constexpr UINT MB_OK = 0x00000000;
inline constexpr UINT MB_OKCANCEL = 0x00000001;
inline constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002;
inline constexpr UINT MB_YESNOCANCEL = 0x00000003;
inline constexpr UINT MB_YESNO = 0x00000004;
inline constexpr UINT MB_RETRYCANCEL = 0x00000005;
inline constexpr UINT MB_TYPEMASK = 0x0000000F;
inline constexpr UINT MB_ICONERROR = 0x00000010;
inline constexpr UINT MB_ICONQUESTION = 0x00000020;
inline constexpr UINT MB_ICONWARNING = 0x00000030;
inline constexpr UINT MB_ICONINFORMATION = 0x00000040;
inline constexpr UINT MB_DEFBUTTON1 = 0x00000000;
inline constexpr UINT MB_DEFBUTTON2 = 0x00000100;
inline constexpr UINT MB_DEFBUTTON3 = 0x00000200;
inline constexpr UINT MB_DEFMASK = 0x00000F00;
inline constexpr UINT MB_SERVICE_NOTIFICATION = 0x00200000;

// Dialog and message-box answers (also the ids of the standard dialog buttons).
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDABORT = 3;
inline constexpr int IDRETRY = 4;
inline constexpr int IDIGNORE = 5;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// The answer: the responder's when one is installed, else the default button's.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type);
#endif

namespace sentrel::platform {
using PromptResponder = std::function<int(const char* text, const char* caption, UINT type)>;
// Replaces the headless behaviour for every thread; an empty responder restores it.
// The responder may be called on any thread and must not block for long.
void SetPromptResponder(PromptResponder responder);
// The installed responder (empty when none).
PromptResponder CurrentPromptResponder();
// The answer the headless behaviour gives for a message-box type: its default button.
int DefaultPromptAnswer(UINT type);
// The message box the receiver shows, on every target: the installed responder answers
// when there is one, otherwise the system's MessageBoxA (headless on POSIX, as above).
int ShowMessageBox(const char* text, const char* caption, UINT type);
// The backend's message box, used when no responder is installed: MessageBoxA where a
// person can answer it; on a machine without a display (POSIX, a headless Wine) written out
// and answered at once with the default button.
int SystemMessageBox(const char* text, const char* caption, UINT type);
}  // namespace sentrel::platform
