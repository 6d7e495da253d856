// The process's current drive and directory, in the shape of the C run time's drive
// functions (_getdrive, _chdrive, _getdcwd, _chdir), which they are on Windows. On POSIX
// every drive letter, in either case, names the filesystem root and both '\' and '/'
// separate path parts, so "C:\opt\x" and "c:/opt/x" are both /opt/x. The drives share the
// one current directory of the process.
#pragma once

#include "platform/wintypes.h"

#include <mutex>
#include <string>
#include <string_view>

namespace sentrel::platform {
// The current drive, 1 = A .. 26 = Z; on POSIX 3 (C) until ChangeDrive changes it.
int CurrentDrive();
// 0, or -1 with errno EACCES for a number outside 1..26.
int ChangeDrive(int drive);
// The drive's current directory as "C:\opt\x" (drive 0: the current drive). A null
// buffer gets one allocated with malloc of at least `maxlen` bytes. Null with errno
// ERANGE when the text and its NUL do not fit, EACCES for an invalid drive.
char* DriveDirectory(int drive, char* buffer, int maxlen);
// 0, or -1 with errno set. Takes "C:\opt\x", "c:/opt/x", "\opt\x" and relative paths.
int ChangeDirectory(const char* path);

// Held by each user of the working directory (list loader, viewer launcher) for the
// whole of its change and restore, so the two never overlap. Recursive: a holder may
// call code that takes it again.
std::recursive_mutex& WorkingDirectoryLock();
// The native form of a Windows path: a leading drive letter and colon dropped, every
// '\' made '/'. "C:\opt\qrxsentrel" -> "/opt/qrxsentrel"; "C:" alone -> ".".
std::string NativePath(std::string_view windowsPath);
}  // namespace sentrel::platform

#ifdef _WIN32
#include <direct.h>
inline int sentrel::platform::CurrentDrive() { return _getdrive(); }
inline int sentrel::platform::ChangeDrive(int drive) { return _chdrive(drive); }
inline char* sentrel::platform::DriveDirectory(int drive, char* buffer, int maxlen) {
  return _getdcwd(drive, buffer, maxlen);
}
inline int sentrel::platform::ChangeDirectory(const char* path) { return _chdir(path); }
#endif
