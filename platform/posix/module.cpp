// The program's command line and path, the character helpers, and the built-in libraries.
#include "platform/module.h"

#include "platform/typelib.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <mutex>
#include <string_view>

namespace {

// Answers the module calls without loading any shared object: a library is a row in a constant
// table, and its handle is that row's index plus one. LoadLibraryExA and GetModuleHandleA get the
// handle through LibraryNamed, GetProcAddress and FreeLibrary turn it back into the row through
// LibraryOf, and the program has a handle of its own outside that range. The command line is the
// one piece of state that changes; SetCommandLine and GetCommandLineA both take this lock.
std::mutex commandLineLock;
// Built on first use, so it does not depend on the order in which static objects are constructed.
// Callers hold commandLineLock.
std::string& CommandLineText() {
  static std::string text;
  return text;
}

struct BuiltInExport {
  const char* name;
  FARPROC function;
};

struct BuiltInLibrary {
  const char* name;
  const BuiltInExport* exports;
  size_t exportCount;
};

template <typename F>
FARPROC AsFarProc(F* function) {
  return reinterpret_cast<FARPROC>(function);
}

const BuiltInExport kOleAutExports[] = {
    {"LoadTypeLib", AsFarProc(&LoadTypeLib)},
    {"LoadRegTypeLib", AsFarProc(&LoadRegTypeLib)},
    {"RegisterTypeLib", AsFarProc(&RegisterTypeLib)},
    {"UnRegisterTypeLib", AsFarProc(&UnRegisterTypeLib)},
};

const BuiltInLibrary kLibraries[] = {
    {"oleaut32.dll", kOleAutExports, std::size(kOleAutExports)},
};

// The program's handle is a fixed token; a library's is 1 + its index in kLibraries.
HMODULE const kProgramModule = reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(0x10000));

HMODULE LibraryHandle(size_t index) { return reinterpret_cast<HMODULE>(static_cast<ULONG_PTR>(index + 1)); }

// Turns 1 into kLibraries[0]. Null and the program's 0x10000 lie outside the range and give
// nullptr.
const BuiltInLibrary* LibraryOf(HMODULE module) {
  const auto index = reinterpret_cast<ULONG_PTR>(module);
  if (index == 0 || index > std::size(kLibraries)) return nullptr;
  return &kLibraries[index - 1];
}

std::string_view BaseName(std::string_view path) {
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string_view::npos ? path : path.substr(cut + 1);
}

const BuiltInLibrary* LibraryNamed(LPCSTR fileName, size_t* index) {
  const std::string_view base = BaseName(fileName);
  for (size_t i = 0; i < std::size(kLibraries); ++i) {
    std::string_view name = kLibraries[i].name;
    // The extension may be left out: "oleaut32" has 8 characters, and 8 + 4 is the 12 of
    // "oleaut32.dll". The strcasecmp below then checks that the missing four are ".dll".
    const bool withExtension = base.size() == name.size();
    const bool withoutExtension = base.size() + 4 == name.size();
    if (!withExtension && !withoutExtension) continue;
    if (strncasecmp(base.data(), name.data(), base.size()) == 0 &&
        (withExtension || strcasecmp(name.data() + base.size(), ".dll") == 0)) {
      *index = i;
      return &kLibraries[i];
    }
  }
  return nullptr;
}

std::string ProgramPath() {
  char buffer[4096];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  // readlink writes no terminator and cuts a long path silently, so a full buffer counts as
  // failure and gives an empty path.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buffer) return {};
  return std::string(buffer, static_cast<size_t>(n));
}

}  // namespace

LPSTR GetCommandLineA() {
  std::lock_guard<std::mutex> hold(commandLineLock);
  return CommandLineText().data();
}

HMODULE GetModuleHandleA(LPCSTR moduleName) {
  if (moduleName == nullptr) return kProgramModule;
  size_t index = 0;
  if (LibraryNamed(moduleName, &index) != nullptr) return LibraryHandle(index);
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR fileName, DWORD size) {
  if (module != nullptr && module != kProgramModule) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  if (fileName == nullptr || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  const std::string path = ProgramPath();
  // A path that does not fit is cut and terminated: with size 5, "/usr/bin/x" becomes "/usr" and 5
  // is returned, the sign of truncation.
  if (path.size() >= size) {
    std::memcpy(fileName, path.data(), size - 1);
    fileName[size - 1] = '\0';
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
  }
  std::memcpy(fileName, path.c_str(), path.size() + 1);
  return static_cast<DWORD>(path.size());
}

DWORD GetShortPathNameA(LPCSTR longPath, LPSTR shortPath, DWORD size) {
  struct stat info;
  if (longPath == nullptr || stat(longPath, &info) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  const size_t length = std::strlen(longPath);
  // Too small a buffer gets the size needed, terminator included; success returns the length
  // without it. memmove allows both pointers to name the same buffer.
  if (shortPath == nullptr || length >= size) return static_cast<DWORD>(length + 1);
  std::memmove(shortPath, longPath, length + 1);
  return static_cast<DWORD>(length);
}

LPSTR CharNextA(LPCSTR text) {
  if (*text == '\0') return const_cast<LPSTR>(text);
  return const_cast<LPSTR>(text + 1);
}

int lstrcmpiA(LPCSTR a, LPCSTR b) {
  if (a == nullptr || b == nullptr) return a == b ? 0 : (a == nullptr ? -1 : 1);
  return strcasecmp(a, b);
}

HMODULE LoadLibraryA(LPCSTR fileName) { return LoadLibraryExA(fileName, nullptr, 0); }

HMODULE LoadLibraryExA(LPCSTR fileName, HANDLE, DWORD) {
  if (fileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  size_t index = 0;
  if (LibraryNamed(fileName, &index) != nullptr) return LibraryHandle(index);
  // Apart from the built-in names, just the program's exact path, as /proc/self/exe gives it, is
  // accepted.
  if (fileName == ProgramPath()) return kProgramModule;
  SetLastError(ERROR_MOD_NOT_FOUND);
  return nullptr;
}

BOOL FreeLibrary(HMODULE module) {
  // No load count is kept, so a handle stays valid after it is freed.
  if (module == kProgramModule || LibraryOf(module) != nullptr) return TRUE;
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}

FARPROC GetProcAddress(HMODULE module, LPCSTR procName) {
  // The program's own handle has no library row, so lookups on it end in ERROR_PROC_NOT_FOUND.
  // Names must match in letter case.
  const BuiltInLibrary* library = LibraryOf(module);
  if (library != nullptr && procName != nullptr) {
    for (size_t i = 0; i < library->exportCount; ++i) {
      if (std::strcmp(library->exports[i].name, procName) == 0) return library->exports[i].function;
    }
  }
  SetLastError(ERROR_PROC_NOT_FOUND);
  return nullptr;
}

namespace sentrel::platform {

void SetCommandLine(std::string commandLine) {
  std::lock_guard<std::mutex> hold(commandLineLock);
  CommandLineText() = std::move(commandLine);
}

}  // namespace sentrel::platform
