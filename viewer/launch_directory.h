// The process's working drive and directory for the time of one viewer launch: changed to
// the installation directory and changed back on every way out, under the lock that keeps
// the launcher and the enterprise OID list loader apart.
#pragma once

#include <mutex>

class LaunchDirectory {
 public:
  // Takes the working-directory lock and remembers the current drive and its directory.
  LaunchDirectory();
  LaunchDirectory(const LaunchDirectory&) = delete;
  LaunchDirectory& operator=(const LaunchDirectory&) = delete;
  // Restores the remembered drive and directory, then lets the lock go.
  ~LaunchDirectory();

  // Makes the drive named by the first character of directory (a letter in either case)
  // current, then the text after the first colon the current directory; a failed change is
  // ignored. The directory is not changed when the old one could not be remembered.
  void Enter(const char* directory);

 private:
  std::unique_lock<std::recursive_mutex> hold_;
  int savedDrive_;
  bool savedDirectoryKnown_;
  char savedDirectory_[512];
};
