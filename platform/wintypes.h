// Basic Windows data types, error codes and HRESULTs as the rest of the tree uses them.
// On Windows they come from the system headers; elsewhere they are defined here with the
// same widths, so that a record laid out with them has the layout a Windows build has.
#pragma once

#include <cstdint>

// An HRESULT written as its 32 bits, on either target.
#define SENTREL_HR(x) static_cast<HRESULT>(static_cast<std::uint32_t>(x))

#ifdef _WIN32
// Winsock 2 must come ahead of windows.h, which would otherwise bring Winsock 1.
#include <winsock2.h>
#include <windows.h>
#else

#include <cstddef>
#include <cstdint>

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using DWORD = std::uint32_t;
using UINT = std::uint32_t;
using ULONG = std::uint32_t;
using LONG = std::int32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using USHORT = std::uint16_t;
using SHORT = std::int16_t;
using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using HRESULT = std::int32_t;
using LPARAM = std::intptr_t;
using WPARAM = std::uintptr_t;
using LRESULT = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using ULONG_PTR = std::uintptr_t;
using LONG_PTR = std::intptr_t;
using SIZE_T = std::size_t;
using CHAR = char;
using LPSTR = char*;
using LPCSTR = const char*;
using LPVOID = void*;
using LPCVOID = const void*;
using LPBYTE = BYTE*;
using LPDWORD = DWORD*;
using LCID = DWORD;
// UTF-16 code unit: wchar_t is 32 bits on POSIX, so the COM layer uses char16_t (Windows
// uses wchar_t). Code that spells OLECHAR text uses OLESTR() and OleString below.
using OLECHAR = char16_t;
#define OLESTR(text) u##text
using WCHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;

// Calling conventions: empty here, __stdcall on i686 Windows. Every callback the system
// calls and every exported or looked-up function still spells its own, so that a mismatch
// shows when the Windows build compiles.
#define WINAPI
#define CALLBACK
#define APIENTRY

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

// An opaque kernel-object handle.
using HANDLE = void*;
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(-1)))
using HINSTANCE = void*;
using HMODULE = void*;
// A window (the message layer's own objects on POSIX).
struct HWND__;
using HWND = HWND__*;

// Win32 error codes.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG NO_ERROR = 0;
inline constexpr LONG ERROR_INVALID_FUNCTION = 1;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_PATH_NOT_FOUND = 3;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_INVALID_DRIVE = 15;
inline constexpr LONG ERROR_NOT_SUPPORTED = 50;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr LONG ERROR_BAD_PATHNAME = 161;
inline constexpr LONG ERROR_ALREADY_EXISTS = 183;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_NO_TOKEN = 1008;
inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_BADKEY = 1010;
inline constexpr LONG ERROR_CANTOPEN = 1011;
inline constexpr LONG ERROR_CANTREAD = 1012;
inline constexpr LONG ERROR_CANTWRITE = 1013;
inline constexpr LONG ERROR_KEY_DELETED = 1018;
inline constexpr LONG ERROR_FAILED_SERVICE_CONTROLLER_CONNECT = 1063;
inline constexpr LONG ERROR_SERVICE_DOES_NOT_EXIST = 1060;
inline constexpr LONG ERROR_SERVICE_EXISTS = 1073;
inline constexpr LONG ERROR_RESOURCE_TYPE_NOT_FOUND = 1813;
inline constexpr LONG ERROR_RESOURCE_NAME_NOT_FOUND = 1814;

inline constexpr DWORD STILL_ACTIVE = 259;
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// HRESULTs.
inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = SENTREL_HR(0x80004001);
inline constexpr HRESULT E_NOINTERFACE = SENTREL_HR(0x80004002);
inline constexpr HRESULT E_POINTER = SENTREL_HR(0x80004003);
inline constexpr HRESULT E_ABORT = SENTREL_HR(0x80004004);
inline constexpr HRESULT E_FAIL = SENTREL_HR(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = SENTREL_HR(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = SENTREL_HR(0x80070005);
inline constexpr HRESULT E_HANDLE = SENTREL_HR(0x80070006);
inline constexpr HRESULT E_OUTOFMEMORY = SENTREL_HR(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = SENTREL_HR(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = SENTREL_HR(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = SENTREL_HR(0x80040111);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = SENTREL_HR(0x80040154);
inline constexpr HRESULT REGDB_E_READREGDB = SENTREL_HR(0x80040150);
inline constexpr HRESULT CO_E_NOTINITIALIZED = SENTREL_HR(0x800401F0);
inline constexpr HRESULT CO_E_DLLNOTFOUND = SENTREL_HR(0x800401F8);
inline constexpr HRESULT CO_E_ERRORINDLL = SENTREL_HR(0x800401F9);
inline constexpr HRESULT CO_E_SERVER_EXEC_FAILURE = SENTREL_HR(0x80080005);
inline constexpr HRESULT CONNECT_E_NOCONNECTION = SENTREL_HR(0x80040200);
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = SENTREL_HR(0x80040201);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = SENTREL_HR(0x80040202);
inline constexpr HRESULT CONNECT_E_OVERRIDDEN = SENTREL_HR(0x80040203);
inline constexpr HRESULT DISP_E_UNKNOWNINTERFACE = SENTREL_HR(0x80020001);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = SENTREL_HR(0x80020003);
inline constexpr HRESULT DISP_E_PARAMNOTFOUND = SENTREL_HR(0x80020004);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = SENTREL_HR(0x80020005);
inline constexpr HRESULT DISP_E_UNKNOWNNAME = SENTREL_HR(0x80020006);
inline constexpr HRESULT DISP_E_BADPARAMCOUNT = SENTREL_HR(0x8002000E);
inline constexpr HRESULT DISP_E_BADINDEX = SENTREL_HR(0x8002000B);
inline constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = SENTREL_HR(0x8002802B);
inline constexpr HRESULT TYPE_E_LIBNOTREGISTERED = SENTREL_HR(0x8002801D);
inline constexpr HRESULT TYPE_E_CANTLOADLIBRARY = SENTREL_HR(0x80029C4A);
inline constexpr HRESULT RPC_E_DISCONNECTED = SENTREL_HR(0x80010108);
inline constexpr HRESULT RPC_E_TIMEOUT = SENTREL_HR(0x8001011F);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// A Win32 error code as an HRESULT (FACILITY_WIN32).
constexpr HRESULT HRESULT_FROM_WIN32(LONG code) {
  return code <= 0 ? static_cast<HRESULT>(code)
                   : static_cast<HRESULT>((static_cast<std::uint32_t>(code) & 0xFFFFu) | 0x80070000u);
}

// The calling thread's last error code.
namespace sentrel::platform::detail {
inline thread_local DWORD lastError = 0;
}
inline DWORD GetLastError() { return sentrel::platform::detail::lastError; }
inline void SetLastError(DWORD code) { sentrel::platform::detail::lastError = code; }

#endif  // _WIN32

#include <cstdint>
#include <string>
#include <string_view>

namespace sentrel::platform {
// OLECHAR text, whatever the target's OLECHAR is; literals are written OLESTR("...").
using OleString = std::basic_string<OLECHAR>;
using OleStringView = std::basic_string_view<OLECHAR>;
}  // namespace sentrel::platform
