// Loading a shared library and finding its exports, as COM activation and the
// registration tool need it (LoadLibrary and GetProcAddress on Windows, dlopen on POSIX).
#pragma once

#include "platform/wintypes.h"

#include <string>

namespace sentrel::platform {

// An opaque loaded library; never unloaded by this layer.
struct LoadedLibrary;

// Loads the library at path (or finds it loaded already); null on failure, with the
// loader's reason in *error when given.
LoadedLibrary* LoadServerLibrary(const std::string& path, std::string* error = nullptr);
// The address of an exported function, or null.
void* FindLibraryExport(LoadedLibrary* library, const char* name);

}  // namespace sentrel::platform
