// Changing to the installation directory for a launch and back.
#include "viewer/launch_directory.h"

#include "platform/workdir.h"

#include <cstring>

LaunchDirectory::LaunchDirectory()
    : hold_(sentrel::platform::WorkingDirectoryLock()),
      savedDrive_(sentrel::platform::CurrentDrive()),
      savedDirectoryKnown_(sentrel::platform::DriveDirectory(savedDrive_, savedDirectory_, sizeof savedDirectory_) != nullptr) {}

LaunchDirectory::~LaunchDirectory() {
  sentrel::platform::ChangeDrive(savedDrive_);
  if (savedDirectoryKnown_) sentrel::platform::ChangeDirectory(savedDirectory_);
}

void LaunchDirectory::Enter(const char* directory) {
  if (directory[0] != '\0') {
    char letter = directory[0];
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    // Anything but a letter gives a drive number out of range, which ChangeDrive refuses.
    sentrel::platform::ChangeDrive(letter - 'A' + 1);
  }
  const char* colon = std::strchr(directory, ':');
  if (colon != nullptr && savedDirectoryKnown_) sentrel::platform::ChangeDirectory(colon + 1);
}
