// What the working-directory layer shares across platforms: the lock and path mapping.
#include "platform/workdir.h"

namespace sentrel::platform {

std::recursive_mutex& WorkingDirectoryLock() {
  static std::recursive_mutex* lock = new std::recursive_mutex;
  return *lock;
}

std::string NativePath(std::string_view windowsPath) {
  bool hasDrive = windowsPath.size() >= 2 && windowsPath[1] == ':' &&
                  ((windowsPath[0] >= 'A' && windowsPath[0] <= 'Z') || (windowsPath[0] >= 'a' && windowsPath[0] <= 'z'));
  if (hasDrive) windowsPath.remove_prefix(2);
  if (hasDrive && windowsPath.empty()) return ".";
  std::string native(windowsPath);
  for (char& c : native) {
    if (c == '\\') c = '/';
  }
  return native;
}

}  // namespace sentrel::platform
