// The running program as a module, in the Win32 shape: its command line, its own path, the
// character walk and comparison the command-line scan uses, and named libraries with
// their exported functions. On POSIX the only libraries are built in: "oleaut32.dll"
// names this program's own type-library functions.
#pragma once

#include "platform/handles.h"
#include "platform/wintypes.h"

#include <string>

#ifndef _WIN32

// An export as a bare address, cast to its real type by the caller.
using FARPROC = void (*)();

inline constexpr DWORD LOAD_LIBRARY_AS_DATAFILE = 0x00000002;
inline constexpr LONG ERROR_MOD_NOT_FOUND = 126;
inline constexpr LONG ERROR_PROC_NOT_FOUND = 127;

// The whole command line, beginning with the program's own path; set once by main.
LPSTR GetCommandLineA();
// Null: the program itself. Other names are the built-in libraries' names.
HMODULE GetModuleHandleA(LPCSTR moduleName);
// The program's full path (module null or the program's handle), cut to size - 1 and
// NUL-terminated; returns its length, or size with ERROR_INSUFFICIENT_BUFFER when cut.
DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size);
// POSIX file systems have no 8.3 names: the short form of a path is the path itself.
// Returns the length copied, or the size needed (NUL included) when the buffer is too
// small; 0 with ERROR_FILE_NOT_FOUND when the path does not exist.
DWORD GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size);
// The next character: one byte, since the system code page has no double-byte characters;
// the terminating NUL is never passed.
LPSTR CharNextA(LPCSTR text);
// Comparison of whole strings without regard to ASCII case: <0, 0, >0.
int lstrcmpiA(LPCSTR a, LPCSTR b);

// A built-in library by name (case ignored, a directory part ignored), or the program
// itself by its own path; null with ERROR_MOD_NOT_FOUND otherwise.
HMODULE LoadLibraryA(LPCSTR fileName);
HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE reserved, DWORD flags);
BOOL FreeLibrary(HMODULE module);
// Null with ERROR_PROC_NOT_FOUND when the library has no such export.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);

#endif  // !_WIN32

namespace sentrel::platform {
// The command line GetCommandLineA gives from now on.
void SetCommandLine(std::string commandLine);

// An export that GetProcAddress found, as the function pointer type F it really has. F
// must carry the function's calling convention (WINAPI, STDAPICALLTYPE): nothing here
// can check it, so callers that know the declaration compare F with it.
template <class F>
F ExportAs(FARPROC found) {
  return reinterpret_cast<F>(reinterpret_cast<void (*)()>(found));
}
}  // namespace sentrel::platform

namespace sentrel::platform {
struct ModuleCloser {
  void operator()(HMODULE module) const { FreeLibrary(module); }
};
// A library loaded with LoadLibraryA or LoadLibraryExA.
using UniqueModule = UniqueAny<HMODULE, ModuleCloser>;
}  // namespace sentrel::platform
