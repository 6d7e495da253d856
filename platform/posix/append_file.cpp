// The append-only file on POSIX: O_APPEND, so the kernel places each write at the end.
#include "platform/append_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <utility>

namespace sentrel::platform {
namespace {

// Holds one descriptor to a regular file opened for appending and turns POSIX failures into Win32
// error codes. Open comes first, since Append and the locks work on the handle it stores. Failures
// in Open and Append pass through Failed, which also keeps the errno for LastErrorText; the size,
// read, truncate and sync calls only return the mapped code.
LONG Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_PATH_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return ERROR_ACCESS_DENIED;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case ENAMETOOLONG: return ERROR_BAD_PATHNAME;
    default: return ERROR_CANTWRITE;
  }
}

}  // namespace

LONG AppendFile::Open(const char* path) {
  // The earlier file is closed before the path is checked, so a failed Open leaves no file open.
  Close();
  if (path == nullptr || *path == '\0') return ERROR_INVALID_PARAMETER;
  // Reading is asked for too, because LastByte and ReadAt use this descriptor.
  int fd = ::open(path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) return Failed(errno);
  struct stat info {};
  // A FIFO or device can open without error but has no stored end to read back or cut.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    Failed(EISDIR);
    return ERROR_ACCESS_DENIED;
  }
  handle_ = fd;
  return ERROR_SUCCESS;
}

void AppendFile::Close() {
  if (handle_ >= 0) ::close(handle_);
  handle_ = -1;
}

LONG AppendFile::Append(std::string_view bytes, size_t* written) {
  if (written != nullptr) *written = 0;
  if (handle_ < 0) return ERROR_INVALID_HANDLE;
  ssize_t n;
  // Only a write interrupted before any byte landed is repeated; a partial one is reported
  // instead.
  do {
    n = ::write(handle_, bytes.data(), bytes.size());
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Failed(errno);
  if (written != nullptr) *written = static_cast<size_t>(n);
  // If 60 of 100 bytes land, *written is 60 and the result ERROR_CANTWRITE; errno 0 with
  // shortWrite_ set tells LastErrorText which case it was.
  if (static_cast<size_t>(n) == bytes.size()) return ERROR_SUCCESS;
  shortWrite_.store(true, std::memory_order_relaxed);
  lastErrno_.store(0, std::memory_order_relaxed);
  return ERROR_CANTWRITE;
}

LONG AppendFile::Failed(int error) {
  shortWrite_.store(false, std::memory_order_relaxed);
  lastErrno_.store(error, std::memory_order_relaxed);
  return Win32ErrorFromErrno(error);
}

std::string AppendFile::LastErrorText() const {
  const int error = lastErrno_.load(std::memory_order_relaxed);
  if (error == 0) return shortWrite_.load(std::memory_order_relaxed) ? "the write landed only in part (disk full?)" : "";
  char buffer[256];
  // The GNU strerror_r, which returns its text (not always in buffer).
  return ::strerror_r(error, buffer, sizeof buffer);
}

// Gives 0 to 255, or -1 for no file, an empty file or a failed read; the unsigned byte keeps 0xFF
// apart from -1.
int AppendFile::LastByte() const {
  if (handle_ < 0) return -1;
  struct stat info {};
  if (::fstat(handle_, &info) != 0 || info.st_size <= 0) return -1;
  unsigned char byte = 0;
  if (::pread(handle_, &byte, 1, info.st_size - 1) != 1) return -1;
  return byte;
}

// LOCK_NB makes this return false at once when another open of the file holds a conflicting lock.
bool AppendFile::TryLockExclusive() { return handle_ >= 0 && ::flock(handle_, LOCK_EX | LOCK_NB) == 0; }

void AppendFile::LockShared() {
  if (handle_ < 0) return;
  int rc;
  do {
    rc = ::flock(handle_, LOCK_SH);
  } while (rc != 0 && errno == EINTR);
}

LONG AppendFile::SizeNow(std::int64_t* size) const {
  if (handle_ < 0) return ERROR_INVALID_HANDLE;
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) return Win32ErrorFromErrno(errno);
  *size = info.st_size;
  return ERROR_SUCCESS;
}

LONG AppendFile::ReadAt(std::int64_t offset, char* into, size_t count) const {
  const ssize_t n = ::pread(static_cast<int>(handle_), into, count, static_cast<off_t>(offset));
  // Fewer bytes than count, as when the range runs past the end, is a failure even though pread
  // succeeded.
  if (n == static_cast<ssize_t>(count)) return ERROR_SUCCESS;
  return n < 0 ? Win32ErrorFromErrno(errno) : ERROR_CANTWRITE;
}

LONG AppendFile::TruncateTo(std::int64_t size) {
  return ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) == 0 ? ERROR_SUCCESS
                                                                                 : Win32ErrorFromErrno(errno);
}

LONG AppendFile::SyncData() {
  if (handle_ < 0) return ERROR_INVALID_HANDLE;
  return ::fdatasync(handle_) == 0 ? ERROR_SUCCESS : Win32ErrorFromErrno(errno);
}

}  // namespace sentrel::platform
