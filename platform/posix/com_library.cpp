// dlopen-backed library loading. Each path is opened once and kept for the process's life,
// as COM keeps an in-process server loaded while any of its objects may be alive.
#include "platform/com_library.h"

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace sentrel::platform {

namespace {

std::mutex& LibraryMutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, void*>& LoadedByPath() {
  static std::map<std::string, void*> libraries;
  return libraries;
}

}  // namespace

LoadedLibrary* LoadServerLibrary(const std::string& path, std::string* error) {
  std::lock_guard lock(LibraryMutex());
  auto& loaded = LoadedByPath();
  if (auto it = loaded.find(path); it != loaded.end()) return static_cast<LoadedLibrary*>(it->second);
  // RTLD_LOCAL: each server library keeps its own copy of the runtime it links.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    if (error != nullptr) {
      const char* reason = dlerror();
      *error = reason != nullptr ? reason : "unknown loader error";
    }
    return nullptr;
  }
  loaded.emplace(path, handle);
  return static_cast<LoadedLibrary*>(handle);
}

void* FindLibraryExport(LoadedLibrary* library, const char* name) {
  if (library == nullptr || name == nullptr) return nullptr;
  return dlsym(static_cast<void*>(library), name);
}

}  // namespace sentrel::platform
