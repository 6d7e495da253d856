// The alert journal file: JSON Lines, appended whole records per write (one record, or a
// batch of them), so a crashed process never leaves half a record behind a complete one.
// Durability: a record is the operating system's once its write returns; a background
// fdatasync every so often (when asked for) bounds what a power loss can take.
#pragma once

#include "platform/append_file.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace sentrel::components {

class AlertJournal {
 public:
  AlertJournal() = default;
  AlertJournal(const AlertJournal&) = delete;
  AlertJournal& operator=(const AlertJournal&) = delete;
  // Ends the background flush (after one last one).
  ~AlertJournal();

  // Opens path for appending. When no other process has the journal open, a torn last
  // record (a write cut short by a kill) is cut back to the last complete one
  // (tornBytesCut() says how much went); when another writer has it open, the file is left
  // alone and the next record first ends the torn line with a newline.
  LONG Open(const std::string& path);
  bool IsOpen() const { return file_.IsOpen(); }
  const std::string& path() const { return path_; }
  // Why the last Open or Append failed, in the system's words.
  std::string LastErrorText() const { return file_.LastErrorText(); }
  std::uint64_t tornBytesCut() const { return tornBytesCut_; }

  // Appends whole lines (newlines included) with a single write; safe from several threads.
  LONG Append(std::string_view lines);

  // fdatasync on a thread of its own every interval while something was written since the
  // last one; 0 starts nothing. Never on the caller's thread.
  void StartBackgroundSync(std::chrono::milliseconds interval);

 private:
  void SyncLoop(std::chrono::milliseconds interval);

  platform::AppendFile file_;
  std::string path_;
  std::uint64_t tornBytesCut_ = 0;
  // Set after a write landed only in part: the next record first ends that line.
  std::atomic<bool> lineCutShort_{false};
  std::atomic<std::uint64_t> writes_{0};

  std::mutex syncLock_;
  std::condition_variable syncWake_;
  bool syncStopping_ = false;
  std::thread syncThread_;
};

}  // namespace sentrel::components
