// The C run time's drive functions on POSIX: a remembered current drive over the one
// real current directory, shown as drive-letter paths.
#include "platform/workdir.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Answers drive and directory calls from one process-wide drive number, 1 for A to 26 for Z, and
// the host's own working directory. Changing the drive only stores the number, so each drive
// reports the same directory under its own letter. Changing the directory leaves the number alone.
std::atomic<int> currentDrive{3};

bool ValidDrive(int drive) { return drive >= 1 && drive <= 26; }

}  // namespace

namespace sentrel::platform {

int CurrentDrive() { return currentDrive.load(); }

int ChangeDrive(int drive) {
  if (!ValidDrive(drive)) {
    errno = EACCES;
    return -1;
  }
  currentDrive.store(drive);
  return 0;
}

char* DriveDirectory(int drive, char* buffer, int maxlen) {
  if (drive == 0) drive = CurrentDrive();
  if (!ValidDrive(drive)) {
    errno = EACCES;
    return nullptr;
  }
  if (maxlen <= 0) {
    errno = buffer ? ERANGE : EINVAL;
    return nullptr;
  }
  std::string native(PATH_MAX, '\0');
  if (!getcwd(native.data(), native.size())) return nullptr;
  native.resize(std::strlen(native.c_str()));
  // Drive 3 in /srv/data gives C:\srv\data, since 'A' + 3 - 1 is 'C'.
  std::string text = std::string(1, static_cast<char>('A' + drive - 1)) + ":";
  for (char c : native) text += c == '/' ? '\\' : c;
  if (text.size() + 1 > static_cast<std::size_t>(maxlen)) {
    if (buffer) {
      errno = ERANGE;
      return nullptr;
    }
    // Without a caller's buffer maxlen is only a minimum: it grows to fit the text, and the caller
    // frees the malloc'd result.
    maxlen = static_cast<int>(text.size() + 1);
  }
  if (!buffer) {
    buffer = static_cast<char*>(std::malloc(static_cast<std::size_t>(maxlen)));
    if (!buffer) {
      errno = ENOMEM;
      return nullptr;
    }
  }
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return buffer;
}

int ChangeDirectory(const char* path) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  std::string native = NativePath(path);
  if (native.empty()) {
    errno = ENOENT;
    return -1;
  }
  return chdir(native.c_str()) == 0 ? 0 : -1;
}

}  // namespace sentrel::platform
