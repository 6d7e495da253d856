// Reading the journal file as the sink appends to it: the whole text first, then what was
// added since, line by line, like tail -f; a journal that is replaced (removed and made
// again, or cut back) is read again from its start.
#pragma once

#include <string>
#include <sys/types.h>

namespace sentrel::tools {

class JournalFile {
 public:
  explicit JournalFile(std::string path) : path_(std::move(path)) {}
  JournalFile(const JournalFile&) = delete;
  JournalFile& operator=(const JournalFile&) = delete;
  ~JournalFile();

  // Opens the journal; false with the reason ("No such file or directory", "is a
  // directory", ...) in error.
  bool Open(std::string& error);
  // Appends to lines the whole lines written since the last call (all of them, the first
  // time), each with its newline; a last line still being written waits for the next call.
  // Reopens the path when the file there is not the one being read or was cut back. False
  // with the reason when the file cannot be read (a vanished file is not an error: it is
  // waited for).
  bool ReadNewLines(std::string& lines, std::string& error);
  // The text after the last newline, when the journal's last line was never ended.
  const std::string& unfinished() const { return partial_; }
  bool IsOpen() const { return fd_ >= 0; }

 private:
  bool ReadToEnd(std::string& lines, std::string& error);
  void Close();

  std::string path_;
  int fd_ = -1;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  off_t offset_ = 0;
  std::string partial_;
};

}  // namespace sentrel::tools
