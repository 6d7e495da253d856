// An append-only file: each Append is one write at the file's end, so records written
// whole by several threads or processes never interleave. Results are Win32 error codes.
#pragma once

#include "platform/wintypes.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

namespace sentrel::platform {

class AppendFile {
 public:
  AppendFile() = default;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  ~AppendFile();

  // Opens path for appending, creating it (owner read-write, group read) when missing.
  LONG Open(const char* path);
  bool IsOpen() const { return handle_ >= 0; }
  void Close();

  // Writes bytes with a single system call. ERROR_SUCCESS only when every byte landed;
  // a short write (disk full) is ERROR_CANTWRITE with *written saying how many did.
  // Once it returns the data belongs to the operating system; nothing is flushed to disk.
  LONG Append(std::string_view bytes, size_t* written = nullptr);

  // The file's last byte, or -1 when the file is empty or cannot be read.
  int LastByte() const;

  // The system's own words for why the last failed Open or Append failed, e.g. "No space
  // left on device"; a write that landed only in part says how much did.
  std::string LastErrorText() const;

  // Advisory locks between the processes that append to one file: every writer holds a
  // shared lock while it has the file open; the exclusive one is had only by a writer that
  // is alone, which may then mend the file's end. TryLockExclusive does not wait.
  bool TryLockExclusive();
  void LockShared();
  // Cuts the file back to just after its last newline (to empty when it has none); cut
  // receives how many bytes went. Only for a writer holding the exclusive lock.
  LONG CutAfterLastNewline(std::uint64_t* cut);
  // Flushes the data written so far to the disk (fdatasync).
  LONG SyncData();

 private:
  LONG Failed(int error);  // notes the system's error, gives its Win32 code
  // The backend's steps of CutAfterLastNewline; Win32 error codes.
  LONG SizeNow(std::int64_t* size) const;
  LONG ReadAt(std::int64_t offset, char* into, size_t count) const;  // exactly count bytes
  LONG TruncateTo(std::int64_t size);

  // A file descriptor on POSIX, a HANDLE on Windows; -1 (INVALID_HANDLE_VALUE) when closed.
  std::intptr_t handle_ = -1;
  // The system's error of the last failure (errno on POSIX, GetLastError on Windows); 0
  // with shortWrite_ set for a write that landed in part.
  std::atomic<int> lastErrno_{0};
  std::atomic<bool> shortWrite_{false};
};

}  // namespace sentrel::platform
