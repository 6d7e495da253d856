// What the append-only file is on every target: its ownership and the search for the last
// complete line. Opening, writing, reading, shortening and syncing are the backend's
// (platform/posix/, platform/win32/).
#include "platform/append_file.h"

#include <cstddef>
#include <utility>

namespace sentrel::platform {

AppendFile::AppendFile(AppendFile&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

AppendFile::~AppendFile() { Close(); }

LONG AppendFile::CutAfterLastNewline(std::uint64_t* cut) {
  if (cut != nullptr) *cut = 0;
  std::int64_t size = 0;
  if (const LONG error = SizeNow(&size); error != ERROR_SUCCESS) return error;
  // Backwards through the file in blocks until a newline turns up.
  std::int64_t end = size;
  std::int64_t keep = 0;
  char block[4096];
  constexpr auto kBlock = static_cast<std::int64_t>(sizeof block);
  while (end > 0 && keep == 0) {
    const std::int64_t start = end > kBlock ? end - kBlock : 0;
    const auto count = static_cast<std::size_t>(end - start);
    if (const LONG error = ReadAt(start, block, count); error != ERROR_SUCCESS) return error;
    for (std::size_t i = count; i > 0; --i) {
      if (block[i - 1] == '\n') {
        keep = start + static_cast<std::int64_t>(i);
        break;
      }
    }
    end = start;
  }
  if (keep == size) return ERROR_SUCCESS;
  if (const LONG error = TruncateTo(keep); error != ERROR_SUCCESS) return error;
  if (cut != nullptr) *cut = static_cast<std::uint64_t>(size - keep);
  return ERROR_SUCCESS;
}

}  // namespace sentrel::platform
