// Appending to the alert journal, the mend of a torn end, and the background flush.
#include "components/com/alert_journal.h"

namespace sentrel::components {

AlertJournal::~AlertJournal() {
  if (!syncThread_.joinable()) return;
  {
    std::lock_guard lock(syncLock_);
    syncStopping_ = true;
  }
  syncWake_.notify_all();
  syncThread_.join();
}

LONG AlertJournal::Open(const std::string& path) {
  LONG error = file_.Open(path.c_str());
  if (error != ERROR_SUCCESS) return error;
  path_ = path;
  // Alone with the file: a torn tail can only be a dead writer's, and goes.
  if (file_.TryLockExclusive()) {
    file_.CutAfterLastNewline(&tornBytesCut_);
    file_.LockShared();
    return ERROR_SUCCESS;
  }
  file_.LockShared();
  int last = file_.LastByte();
  if (last != -1 && last != '\n') lineCutShort_.store(true);
  return ERROR_SUCCESS;
}

LONG AlertJournal::Append(std::string_view lines) {
  if (lineCutShort_.exchange(false)) {
    if (LONG error = file_.Append("\n"); error != ERROR_SUCCESS) {
      lineCutShort_.store(true);
      return error;
    }
  }
  size_t written = 0;
  LONG error = file_.Append(lines, &written);
  if (error != ERROR_SUCCESS && written > 0) lineCutShort_.store(true);
  if (written > 0) writes_.fetch_add(1, std::memory_order_relaxed);
  return error;
}

void AlertJournal::StartBackgroundSync(std::chrono::milliseconds interval) {
  if (interval.count() <= 0 || !file_.IsOpen() || syncThread_.joinable()) return;
  try {
    syncThread_ = std::thread(&AlertJournal::SyncLoop, this, interval);
  } catch (const std::system_error&) {
    // No thread, no flush: the journal works as without the setting.
  }
}

void AlertJournal::SyncLoop(std::chrono::milliseconds interval) {
  std::uint64_t synced = writes_.load();
  std::unique_lock lock(syncLock_);
  for (;;) {
    const bool stopping = syncWake_.wait_for(lock, interval, [&] { return syncStopping_; });
    const std::uint64_t written = writes_.load();
    if (written != synced) {
      lock.unlock();
      file_.SyncData();
      lock.lock();
      synced = written;
    }
    if (stopping) return;
  }
}

}  // namespace sentrel::components
