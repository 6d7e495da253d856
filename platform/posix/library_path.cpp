// Library paths on POSIX: the dynamic loader knows which object maps an address.
#include "platform/library_path.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace sentrel::platform {

std::string LibraryPathOf(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr || *info.dli_fname == '\0') return {};
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved) == nullptr) return info.dli_fname;
  return resolved;
}

}  // namespace sentrel::platform
