// The AlertSink component: takes every finished alert, keeps the recent ones in memory,
// appends each to the alert journal, and holds the alerts-pending flag and the manager
// reference. Every operation may be called from several threads at once.
#pragma once

#include "components/com/alert_journal.h"
#include "components/com/alert_json.h"
#include "components/com/alert_ring.h"
#include "components/com/module_count.h"
#include "manager/components.h"

#include <atomic>
#include <mutex>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace sentrel::components {

class AlertSink final : public IAlertSink, public IAlertJournalBatch {
 public:
  // At most this many alerts, or bytes, go into one batched journal write.
  static constexpr int kBatchRecords = 64;
  static constexpr std::size_t kBatchBytes = 256 * 1024;

  // journalPath empty: no journal, alerts are kept in memory only. syncMs: the background
  // flush's interval (0: none). A journal that cannot be opened or written is an error in
  // the event log each time it starts failing; the sink tries to open it again (at most
  // once a second) with the alerts that follow.
  explicit AlertSink(const std::string& journalPath, DWORD syncMs = 0);

  STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;

  STDMETHOD(GetAlertCount)(LONG* count) override;
  STDMETHOD(GetAlert)(LONG index, VARIANT* alert) override;
  STDMETHOD(GetAlertsPending)(LONG* pending) override;
  STDMETHOD(GetJournalPath)(BSTR* path) override;

  STDMETHOD(ReceiveAlert)(VARIANT alert) override;
  STDMETHOD(ShowOptions)(LONG bShow) override;
  STDMETHOD(SetManager)(IQRXSentrelMgr* manager) override;
  STDMETHOD(SetAlertsPending)(LONG pending) override;
  STDMETHOD(ShowAlertDisplay)(LONG bShow) override;

  // IAlertJournalBatch
  STDMETHOD(BeginJournalBatch)() override;
  STDMETHOD(CommitJournalBatch)() override;

 private:
  ~AlertSink();
  // Writes the gathered lines; under batchLock_.
  HRESULT WriteBatchLocked();
  // Formats the line into the batch; false when it does not fit an empty batch either.
  bool AddToBatch(std::chrono::system_clock::time_point received, const AlertTexts& fields, size_t bound,
                  HRESULT* hr);

  // Opens the journal when it is not open yet; true when it is open now.
  bool EnsureJournalOpen();
  // Logs the failure when the journal was writable until now (or never tried).
  void NoteJournalFailure(const char* what, const std::string& reason);
  void NoteJournalWritten();

  LibraryReference libraryReference_;
  std::atomic<ULONG> references_{1};
  const std::string journalPath_;  // empty: no journal
  const DWORD syncMs_;
  AlertJournal journal_;           // opened once; used only after journalOpen_ is seen set
  std::atomic<bool> journalOpen_{false};
  std::mutex journalOpenLock_;     // one opening attempt at a time
  std::atomic<long long> nextOpenAttempt_{0};  // steady-clock nanoseconds
  std::atomic<bool> journalFailing_{false};

  std::mutex ringLock_;
  AlertRing ring_;  // guarded by ringLock_

  std::mutex managerLock_;
  IQRXSentrelMgr* manager_ = nullptr;  // owned reference, guarded by managerLock_

  // Journal line buffers, reused and never shrunk: a thread takes one for the time of a
  // record, so formatting allocates only while the longest line yet keeps growing. (Not
  // thread_local: this library is loaded at run time, where a thread-local object with a
  // destructor upsets the leak checker at process exit.)
  class LineBufferPool {
   public:
    std::string Take();
    void Give(std::string&& buffer);

   private:
    std::mutex lock_;
    std::vector<std::string> spare_;
  };
  LineBufferPool lineBuffers_;

  // The group commit: the thread that began a batch, and the lines it gathered.
  std::atomic<std::thread::id> batchOwner_{};
  std::mutex batchLock_;
  std::unique_ptr<char[]> batch_;  // kBatchBytes, made with the first batch
  size_t batchUsed_ = 0;
  int batchRecords_ = 0;
  HRESULT batchResult_ = S_OK;  // a failed write since the batch began

  std::atomic<LONG> alertsPending_{0};
  // The display and options requests, as the dialogs would see them.
  std::atomic<LONG> showOptionsCalls_{0};
  std::atomic<LONG> lastShowOptions_{0};
  std::atomic<LONG> showAlertDisplayCalls_{0};
  std::atomic<LONG> lastShowAlertDisplay_{0};
};

}  // namespace sentrel::components
