// Processes: CreateProcessA, OpenProcess and GetExitCodeProcess shaped like Win32, and the
// Windows command-line quoting rules both ways. On POSIX a child is started with
// posix_spawn in a process group of its own; its exit is collected by the platform layer,
// never left a zombie, and kept for GetExitCodeProcess and WaitForSingleObject.
#pragma once

#include "platform/wintypes.h"

#include <string>
#include <string_view>
#include <vector>

#ifndef _WIN32

struct STARTUPINFOA {
  DWORD cb;
  LPSTR lpReserved;
  LPSTR lpDesktop;
  LPSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};

inline constexpr DWORD CREATE_NEW_PROCESS_GROUP = 0x00000200;
inline constexpr DWORD NORMAL_PRIORITY_CLASS = 0x00000020;
inline constexpr DWORD PROCESS_ALL_ACCESS = 0x001FFFFF;
inline constexpr DWORD PROCESS_QUERY_INFORMATION = 0x0400;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;

// Starts a process. Without an application name the program is the first word of
// commandLine (the Windows rules of SplitCommandLine); its path is taken as every path is
// here: a drive letter names the root, backslashes or slashes separate parts, and a name
// without a separator is searched in PATH. The child gets its own process group, the given
// environment block ("A=1\0B=2\0\0", null: the caller's), the given working directory (null:
// the caller's) and, since handles are never inherited here, only the standard streams.
// The desktop and show-window fields of the startup information mean nothing on POSIX.
// FALSE with GetLastError() ERROR_FILE_NOT_FOUND (or ERROR_ACCESS_DENIED) when the program
// cannot be executed; that is known before the call returns.
BOOL CreateProcessA(LPCSTR applicationName, LPSTR commandLine, void* processAttributes,
                    void* threadAttributes, BOOL inheritHandles, DWORD creationFlags,
                    void* environment, LPCSTR currentDirectory, STARTUPINFOA* startupInfo,
                    PROCESS_INFORMATION* processInformation);
// A new handle to a process started by CreateProcessA that still has an open handle or is
// still running; null with ERROR_INVALID_PARAMETER for any other id.
HANDLE OpenProcess(DWORD desiredAccess, BOOL inheritHandle, DWORD processId);
// STILL_ACTIVE while the process runs, then its exit status (128 + the signal number for a
// process ended by a signal). FALSE with ERROR_INVALID_HANDLE for a handle that is no process.
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exitCode);

#endif  // !_WIN32

namespace sentrel::platform {

// Splits a command line into its words as Windows programs do: white space separates words
// outside double quotes; 2n backslashes before a quote give n backslashes and the quote opens
// or closes a quoted part; 2n+1 backslashes before a quote give n backslashes and a literal
// quote; "" inside a quoted part is a literal quote; other backslashes are literal. The first
// word, the program, knows no escapes: it runs to the first white space, or from a leading
// quote to the next quote.
std::vector<std::string> SplitCommandLine(std::string_view commandLine);
// The command line that SplitCommandLine turns back into these words. A program word that
// holds a double quote cannot be written so that it reads back the same.
std::string JoinCommandLine(const std::vector<std::string>& words);

}  // namespace sentrel::platform
