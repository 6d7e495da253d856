// Where a loaded shared library lives: what an in-process server writes as its own
// InprocServer32 path when it registers itself.
#pragma once

#include <string>

namespace sentrel::platform {

// The absolute path of the loaded library (or program) whose code or data holds address;
// empty when it cannot be found.
std::string LibraryPathOf(const void* address);

}  // namespace sentrel::platform
