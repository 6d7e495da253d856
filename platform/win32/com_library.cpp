// In-process server libraries through LoadLibraryA and GetProcAddress. Each is kept loaded
// for the process's life, as COM keeps a server loaded while any of its objects may live.
#include "platform/com_library.h"

#include <windows.h>

#include <cstdio>

namespace sentrel::platform {

LoadedLibrary* LoadServerLibrary(const std::string& path, std::string* error) {
  // A library loaded already gives the same module again; its extra reference is never
  // given back, which is what keeping it loaded means.
  HMODULE module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (module == nullptr) {
    if (error != nullptr) {
      char reason[64];
      std::snprintf(reason, sizeof reason, "LoadLibrary failed with error %lu", GetLastError());
      *error = reason;
    }
    return nullptr;
  }
  return reinterpret_cast<LoadedLibrary*>(module);
}

void* FindLibraryExport(LoadedLibrary* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(library), name));
}

}  // namespace sentrel::platform
