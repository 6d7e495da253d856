// Changing to the installation directory for a launch and back.
#include "viewer/launch_directory.h"

#include "platform/workdir.h"

#include <cstring>

LaunchDirectory::LaunchDirectory()
    : hold_(sentrel::platform::WorkingDirectoryLock()),
      savedDrive_(_getdrive()),
      savedDirectoryKnown_(_getdcwd(savedDrive_, savedDirectory_, sizeof savedDirectory_) != nullptr) {}

LaunchDirectory::~LaunchDirectory() {
  _chdrive(savedDrive_);
  if (savedDirectoryKnown_) _chdir(savedDirectory_);
}

void LaunchDirectory::Enter(const char* directory) {
  if (directory[0] != '\0') {
    char letter = directory[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    // Anything but a letter gives a drive number out of range, which _chdrive refuses.
    _chdrive(letter - 'A' + 1);
  }
  const char* colon = std::strchr(directory, ':');
  if (colon != nullptr && savedDirectoryKnown_) _chdir(colon + 1);
}
