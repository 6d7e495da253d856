// Library paths on Windows: the module that holds an address, and its file name.
#include "platform/library_path.h"

#include <windows.h>

namespace sentrel::platform {

std::string LibraryPathOf(const void* address) {
  HMODULE module = nullptr;
  constexpr DWORD kFlags = GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT;
  if (!GetModuleHandleExA(kFlags, static_cast<LPCSTR>(address), &module)) return {};
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(module, path, sizeof path);
  if (length == 0 || length >= sizeof path) return {};
  return std::string(path, length);
}

}  // namespace sentrel::platform
