// The append-only file on Windows: opened with FILE_APPEND_DATA only, so the system places
// each WriteFile at the file's end, for every thread and process that has it open.
#include "platform/append_file.h"

#include <windows.h>

#include <string>
#include <utility>

namespace sentrel::platform {
namespace {

HANDLE AsHandle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }

LONG CloseQuietly(HANDLE file, LONG result) {
  CloseHandle(file);
  return result;
}

}  // namespace

LONG AppendFile::Open(const char* path) {
  Close();
  if (path == nullptr || *path == '\0') return ERROR_INVALID_PARAMETER;
  // FILE_APPEND_DATA without FILE_WRITE_DATA: writes can only extend the file. Read access
  // is for LastByte. Other writers and readers may share it, as journal readers do.
  HANDLE file = CreateFileA(path, FILE_APPEND_DATA | FILE_READ_DATA | SYNCHRONIZE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return Failed(static_cast<int>(GetLastError()));
  if (GetFileType(file) != FILE_TYPE_DISK) return CloseQuietly(file, Failed(ERROR_ACCESS_DENIED));
  handle_ = reinterpret_cast<std::intptr_t>(file);
  return ERROR_SUCCESS;
}

void AppendFile::Close() {
  if (handle_ != -1) CloseHandle(AsHandle(handle_));
  handle_ = -1;
}

LONG AppendFile::Append(std::string_view bytes, size_t* written) {
  if (written != nullptr) *written = 0;
  if (handle_ == -1) return ERROR_INVALID_HANDLE;
  if (bytes.size() > MAXDWORD) return ERROR_INVALID_PARAMETER;
  DWORD done = 0;
  if (!WriteFile(AsHandle(handle_), bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr)) {
    return Failed(static_cast<int>(GetLastError()));
  }
  if (written != nullptr) *written = done;
  if (done == bytes.size()) return ERROR_SUCCESS;
  shortWrite_.store(true, std::memory_order_relaxed);
  lastErrno_.store(0, std::memory_order_relaxed);
  return ERROR_CANTWRITE;
}

LONG AppendFile::Failed(int error) {
  shortWrite_.store(false, std::memory_order_relaxed);
  lastErrno_.store(error, std::memory_order_relaxed);
  return static_cast<LONG>(error);
}

std::string AppendFile::LastErrorText() const {
  const int error = lastErrno_.load(std::memory_order_relaxed);
  if (error == 0) return shortWrite_.load(std::memory_order_relaxed) ? "the write landed only in part (disk full?)" : "";
  char buffer[256] = {};
  const DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                      static_cast<DWORD>(error), 0, buffer, sizeof buffer, nullptr);
  std::string text(buffer, length);
  // The system's text ends with a full stop and a line end.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == '.')) text.pop_back();
  return text.empty() ? "error " + std::to_string(error) : text;
}

int AppendFile::LastByte() const {
  if (handle_ == -1) return -1;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(AsHandle(handle_), &size) || size.QuadPart <= 0) return -1;
  // A positioned read through OVERLAPPED leaves the (unused) file pointer alone.
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>((size.QuadPart - 1) & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
  unsigned char byte = 0;
  DWORD read = 0;
  if (!ReadFile(AsHandle(handle_), &byte, 1, &read, &at) || read != 1) return -1;
  return byte;
}

// The writers' lock is a byte far past any journal's end: Windows locks are mandatory, so
// one over the data would stop the other writers' appends.
constexpr DWORD kLockOffsetHigh = 0x7FFFFFFF;

static bool LockByte(HANDLE file, DWORD flags) {
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  return LockFileEx(file, flags, 0, 1, 0, &at) != 0;
}

bool AppendFile::TryLockExclusive() {
  return handle_ != -1 && LockByte(AsHandle(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY);
}

void AppendFile::LockShared() {
  if (handle_ == -1) return;
  // An exclusive lock this handle holds goes first: Windows does not convert one.
  OVERLAPPED at{};
  at.OffsetHigh = kLockOffsetHigh;
  UnlockFileEx(AsHandle(handle_), 0, 1, 0, &at);
  LockByte(AsHandle(handle_), 0);
}

LONG AppendFile::SizeNow(std::int64_t* size) const {
  if (handle_ == -1) return ERROR_INVALID_HANDLE;
  LARGE_INTEGER now{};
  if (!GetFileSizeEx(AsHandle(handle_), &now)) return static_cast<LONG>(GetLastError());
  *size = now.QuadPart;
  return ERROR_SUCCESS;
}

LONG AppendFile::ReadAt(std::int64_t offset, char* into, size_t count) const {
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD read = 0;
  if (!ReadFile(AsHandle(handle_), into, static_cast<DWORD>(count), &read, &at) || read != count) {
    return ERROR_READ_FAULT;
  }
  return ERROR_SUCCESS;
}

LONG AppendFile::TruncateTo(std::int64_t size) {
  // The append-only handle cannot shorten the file: a writing one, for this alone.
  HANDLE writer = ReOpenFile(AsHandle(handle_), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, 0);
  if (writer == INVALID_HANDLE_VALUE) return static_cast<LONG>(GetLastError());
  LARGE_INTEGER to{};
  to.QuadPart = size;
  if (!SetFilePointerEx(writer, to, nullptr, FILE_BEGIN) || !SetEndOfFile(writer)) {
    return CloseQuietly(writer, static_cast<LONG>(GetLastError()));
  }
  CloseHandle(writer);
  return ERROR_SUCCESS;
}

LONG AppendFile::SyncData() {
  if (handle_ == -1) return ERROR_INVALID_HANDLE;
  return FlushFileBuffers(AsHandle(handle_)) ? ERROR_SUCCESS : static_cast<LONG>(GetLastError());
}

}  // namespace sentrel::platform
