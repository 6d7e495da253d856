// The AlertSink component: takes every finished alert, keeps the recent ones in memory,
// appends each to the alert journal, and holds the alerts-pending flag and the manager
// reference. Every operation may be called from several threads at once.
#pragma once

#include "components/com/alert_journal.h"
#include "components/com/alert_ring.h"
#include "components/com/module_count.h"
#include "manager/components.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace sentrel::components {

class AlertSink final : public IAlertSink {
 public:
  // journalPath empty: no journal, alerts are kept in memory only. A journal that cannot
  // be opened or written is an error in the event log each time it starts failing; the
  // sink tries to open it again (at most once a second) with the alerts that follow.
  explicit AlertSink(const std::string& journalPath);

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

 private:
  ~AlertSink();

  // Opens the journal when it is not open yet; true when it is open now.
  bool EnsureJournalOpen();
  // Logs the failure when the journal was writable until now (or never tried).
  void NoteJournalFailure(const char* what, const std::string& reason);
  void NoteJournalWritten();

  LibraryReference libraryReference_;
  std::atomic<ULONG> references_{1};
  const std::string journalPath_;  // empty: no journal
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

  std::atomic<LONG> alertsPending_{0};
  // The display and options requests, as the dialogs would see them.
  std::atomic<LONG> showOptionsCalls_{0};
  std::atomic<LONG> lastShowOptions_{0};
  std::atomic<LONG> showAlertDisplayCalls_{0};
  std::atomic<LONG> lastShowAlertDisplay_{0};
};

}  // namespace sentrel::components
