// The journal file, read whole and then followed.
#include "tools/sentrel-alerts/journal_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace sentrel::tools {
namespace {

// Keeps a descriptor on the journal and hands out its text in whole lines. ReadNewLines drives the
// rest: it checks the open file, lets ReadToEnd fetch what lies past offset_, and goes through
// Close and Open when the path leads to another file. Text after the last newline stays in
// partial_ between calls. Close resets offset_ and partial_ together, so the next file is read
// from its first byte.
std::string SystemText(int error) {
  char buffer[256];
  return ::strerror_r(error, buffer, sizeof buffer);
}

}  // namespace

JournalFile::~JournalFile() { Close(); }

void JournalFile::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  offset_ = 0;
  partial_.clear();
}

bool JournalFile::Open(std::string& error) {
  Close();
  struct stat info {};
  if (::stat(path_.c_str(), &info) != 0) {
    error = SystemText(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    error = "is a directory, not a journal file";
    return false;
  }
  int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = SystemText(errno);
    return false;
  }
  // Checked again on the descriptor, since the path may lead elsewhere by now. The device and
  // inode kept below are thus those of the file really open.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    error = "is not a regular file";
    return false;
  }
  fd_ = fd;
  device_ = info.st_dev;
  inode_ = info.st_ino;
  return true;
}

bool JournalFile::ReadToEnd(std::string& lines, std::string& error) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::pread(fd_, buffer, sizeof buffer, offset_);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = SystemText(errno);
      return false;
    }
    if (n == 0) return true;
    offset_ += n;
    partial_.append(buffer, static_cast<size_t>(n));
    // With "ab\ncd" in partial_, "ab\n" goes to lines and "cd" waits for its newline.
    if (const auto end = partial_.rfind('\n'); end != std::string::npos) {
      lines.append(partial_, 0, end + 1);
      partial_.erase(0, end + 1);
    }
  }
}

bool JournalFile::ReadNewLines(std::string& lines, std::string& error) {
  if (fd_ >= 0) {
    struct stat current {};
    if (::fstat(fd_, &current) == 0 && current.st_size < offset_) {
      Close();  // cut back: read it again from the start
    } else {
      // Read before the path is compared, so the last lines of a replaced file are not lost.
      if (!ReadToEnd(lines, error)) return false;
      struct stat there {};
      const bool replaced = ::stat(path_.c_str(), &there) != 0 || there.st_dev != device_ || there.st_ino != inode_;
      if (!replaced) return true;
      Close();  // what was written to the old file before it went has been read
    }
  }
  std::string openError;
  if (!Open(openError)) {
    if (openError == SystemText(ENOENT)) return true;  // waited for
    error = openError;
    return false;
  }
  return ReadToEnd(lines, error);
}

}  // namespace sentrel::tools
