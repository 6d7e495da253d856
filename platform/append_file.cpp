// What the append-only file is on every target: its ownership. Opening, writing, cutting
// and syncing are the backend's (platform/posix/, platform/win32/).
#include "platform/append_file.h"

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

}  // namespace sentrel::platform
