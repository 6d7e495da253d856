// The alert journal file: JSON Lines, appended one whole record per write, so a crashed
// process never leaves half a record. Durability: a record is the operating system's
// once Append returns (no flush per record); a power loss can cut the last line short,
// and readers skip such a line.
#pragma once

#include "platform/append_file.h"

#include <atomic>
#include <string>
#include <string_view>

namespace sentrel::components {

class AlertJournal {
 public:
  // Opens path for appending. A file whose last line was cut short gets a newline first,
  // so the next record starts a line of its own instead of merging with the torn one.
  LONG Open(const std::string& path);
  bool IsOpen() const { return file_.IsOpen(); }
  const std::string& path() const { return path_; }
  // Why the last Open or Append failed, in the system's words.
  std::string LastErrorText() const { return file_.LastErrorText(); }

  // Appends one line (newline included) with a single write; safe from several threads.
  LONG Append(std::string_view line);

 private:
  platform::AppendFile file_;
  std::string path_;
  // Set after a write landed only in part: the next record first ends that line.
  std::atomic<bool> lineCutShort_{false};
};

}  // namespace sentrel::components
