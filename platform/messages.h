// Windows, thread message queues and registered messages in the Win32 shape: the
// hidden dialog a listener thread owns, the GetMessage/DispatchMessage loop, posting to
// threads and windows, and socket readiness announced as a window message
// (WSAAsyncSelect). On POSIX a thread's GetMessageA waits on its queue and on the
// sockets selected for its windows at once (epoll), so no extra thread is needed.
#pragma once

#include "platform/prompt.h"
#include "platform/sockets.h"
#include "platform/wintypes.h"

#include <span>

#ifndef _WIN32
using INT_PTR = std::intptr_t;

struct MSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
};
using LPMSG = MSG*;

using DLGPROC = INT_PTR(CALLBACK*)(HWND, UINT, WPARAM, LPARAM);

inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_INITDIALOG = 0x0110;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOW = 5;

inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

// Window styles, as dialog templates name them.
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_TABSTOP = 0x00010000;
inline constexpr DWORD DS_MODALFRAME = 0x00000080;
inline constexpr DWORD BS_PUSHBUTTON = 0x00000000;
inline constexpr DWORD BS_DEFPUSHBUTTON = 0x00000001;
inline constexpr WORD BN_CLICKED = 0;

// Offsets of a dialog's extra window data, as on the build's word size.
inline constexpr int DWLP_MSGRESULT = 0;
inline constexpr int DWLP_DLGPROC = static_cast<int>(sizeof(LRESULT));
inline constexpr int DWLP_USER = DWLP_DLGPROC + static_cast<int>(sizeof(DLGPROC));

inline constexpr DWORD ERROR_INVALID_WINDOW_HANDLE = 1400;
inline constexpr DWORD ERROR_CONTROL_ID_NOT_FOUND = 1421;
inline constexpr DWORD ERROR_RESOURCE_DATA_NOT_FOUND = 1812;

// Network events for WSAAsyncSelect.
inline constexpr long FD_READ = 0x01;
inline constexpr long FD_WRITE = 0x02;
inline constexpr long FD_OOB = 0x04;
inline constexpr long FD_ACCEPT = 0x08;
inline constexpr long FD_CONNECT = 0x10;
inline constexpr long FD_CLOSE = 0x20;

constexpr WORD LOWORD(std::uintptr_t v) { return static_cast<WORD>(v & 0xFFFF); }
constexpr WORD HIWORD(std::uintptr_t v) { return static_cast<WORD>((v >> 16) & 0xFFFF); }
constexpr WPARAM MAKEWPARAM(WORD low, WORD high) {
  return static_cast<WPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
constexpr LPARAM MAKELPARAM(WORD low, WORD high) {
  return static_cast<LPARAM>(static_cast<DWORD>(low) | (static_cast<DWORD>(high) << 16));
}
constexpr LPARAM WSAMAKESELECTREPLY(WORD event, WORD error) { return MAKELPARAM(event, error); }
constexpr WORD WSAGETSELECTEVENT(LPARAM l) { return LOWORD(static_cast<std::uintptr_t>(l)); }
constexpr WORD WSAGETSELECTERROR(LPARAM l) { return HIWORD(static_cast<std::uintptr_t>(l)); }

#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))

// Ids 0xC000..0xFFFF; the same name in any letter case gives the same id. 0 for a null
// or empty name.
UINT RegisterWindowMessageA(LPCSTR name);

// Waits for the next message of the calling thread (creating its queue on first use).
// `window` null: any message of the thread; (HWND)-1: thread messages only; else that
// window's. min and max both 0: every message; WM_QUIT always passes the filter.
// 0 for WM_QUIT, -1 on an error (an invalid window, a null MSG), positive otherwise.
BOOL GetMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax);
// The same without waiting: TRUE when a message was there. Also the way to give a
// thread its queue before anyone posts to it.
BOOL PeekMessageA(MSG* msg, HWND window, UINT filterMin, UINT filterMax, UINT removeFlags);
// To the window's procedure on the calling thread; a thread message (no window), or a
// message for a window that no longer exists, has no effect and gives 0.
LRESULT DispatchMessageA(const MSG* msg);
// FALSE with ERROR_INVALID_THREAD_ID when the thread has no queue: it never made one,
// it ended, or it does not exist.
BOOL PostThreadMessageA(DWORD threadId, UINT message, WPARAM wParam, LPARAM lParam);
// To the queue of the thread that owns the window; a null window posts a thread message
// to the caller. FALSE with ERROR_INVALID_WINDOW_HANDLE for a destroyed window.
BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// WM_QUIT for the calling thread, delivered once its queue holds nothing else that
// matches.
void PostQuitMessage(int exitCode);

// A modeless dialog from a template registered with RegisterDialogTemplate (the
// instance is not used on POSIX). It belongs to the calling thread: its messages are
// dispatched by that thread's loop. WM_INITDIALOG (wParam: the first control, lParam:
// `initParam`) reaches the procedure before this returns. The dialog is visible only
// when its template says WS_VISIBLE. Null with ERROR_RESOURCE_NAME_NOT_FOUND for an
// unknown template.
HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC procedure,
                        LPARAM initParam);
// Nonzero when the window was visible before the call.
BOOL ShowWindow(HWND window, int command);
BOOL IsWindowVisible(HWND window);
BOOL IsWindow(HWND window);
// Only the owning thread may destroy a window (else FALSE, ERROR_ACCESS_DENIED). The
// procedure gets WM_DESTROY; the window's controls, its pending messages and its socket
// notifications go with it. A thread's windows are destroyed when it ends.
BOOL DestroyWindow(HWND window);
// For a modeless dialog: hides it; the window stays until DestroyWindow.
BOOL EndDialog(HWND dialog, INT_PTR result);
// DWLP_MSGRESULT, DWLP_USER. Set returns the previous value.
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrA(HWND window, int index);
HWND GetDlgItem(HWND dialog, int controlId);
int GetDlgCtrlID(HWND control);

// Posts `message` (wParam: the socket, lParam: WSAMAKESELECTREPLY(FD_READ, 0)) to the
// window once for each datagram that can be read: after one notification the next comes
// only after a receive (RecvDatagram/RecvDatagramFrom) while more datagrams are queued,
// as Winsock re-enables FD_READ on recv. Makes the socket non-blocking. events 0 cancels.
// Only FD_READ is supported (else SOCKET_ERROR, WSAEINVAL).
int WSAAsyncSelect(SOCKET s, HWND window, UINT message, long events);
#endif

namespace sentrel::platform {
struct DialogControl {
  const char* windowClass;  // "BUTTON"
  const char* text;
  int id;
  short x, y, cx, cy;  // dialog units
  DWORD style;
};

// A dialog resource: what the Windows resource script says, as data.
struct DialogTemplate {
  WORD id;
  DWORD style;
  const char* caption;
  short x, y, cx, cy;  // dialog units
  WORD pointSize;
  const char* font;
  std::span<const DialogControl> controls;
};

// Makes a template known to CreateDialogParamA by its id; the template must outlive
// every dialog made from it. A later registration of the same id replaces the earlier.
void RegisterDialogTemplate(const DialogTemplate& dialogTemplate);
// The template behind a dialog window, or null.
const DialogTemplate* DialogTemplateOf(HWND dialog);
}  // namespace sentrel::platform

#ifdef _WIN32
// On Windows the program's own resources hold its dialog templates.
inline void sentrel::platform::RegisterDialogTemplate(const DialogTemplate&) {}
#endif
