// The AlertSink component.
#include "components/com/alert_sink.h"

#include "components/com/alert_json.h"
#include "components/com/component_classes.h"
#include "components/com/component_errors.h"
#include "components/com/journal_location.h"
#include "platform/codepage.h"
#include "platform/com_ptr.h"
#include "platform/eventlog.h"

#include <chrono>
#include <cstdio>

namespace sentrel::components {
namespace {

constexpr const char* kEventSource = "QRXSentrelManager";

// The 23 element pointers of an alert-record VARIANT, or a failure when it is not one:
// VT_ARRAY|VT_BSTR, one dimension, 23 elements.
class AlertRecordView {
 public:
  // Each early return leaves array_ null, which is what valid() tests. On success the array stays
  // accessed until the destructor, and the views point into its BSTRs, so they must not be used
  // after this object or the VARIANT is gone.
  explicit AlertRecordView(const VARIANT& alert) {
    if (alert.vt != (VT_ARRAY | VT_BSTR) || alert.parray == nullptr) return;
    SAFEARRAY* array = alert.parray;
    // The element count is checked before the loop below walks that many pointers; the lower bound
    // does not matter, since the data is read from its first element.
    if (SafeArrayGetDim(array) != 1 || array->rgsabound[0].cElements != kAlertRecordFields) return;
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return;
    array_ = array;
    const BSTR* elements = static_cast<const BSTR*>(data);
    for (int i = 0; i < kAlertRecordFields; ++i) {
      // The length comes from the BSTR's own prefix, so embedded null characters are kept.
      fields_[i] = elements[i] == nullptr ? sentrel::platform::OleStringView() : sentrel::platform::OleStringView(elements[i], SysStringLen(elements[i]));
    }
  }
  AlertRecordView(const AlertRecordView&) = delete;
  AlertRecordView& operator=(const AlertRecordView&) = delete;
  ~AlertRecordView() {
    if (array_ != nullptr) SafeArrayUnaccessData(array_);
  }
  bool valid() const { return array_ != nullptr; }
  const AlertTexts& fields() const { return fields_; }

 private:
  SAFEARRAY* array_ = nullptr;
  AlertTexts fields_{};
};

// The sink's records in the event log (the system log on POSIX), also on standard error.
void LogJournalEvent(WORD type, const std::string& message) {
  const std::string text = "AlertSink: " + message;
  // Standard error comes first, so the message is still seen when no event source can be
  // registered.
  std::fprintf(stderr, "%s\n", text.c_str());
  HANDLE source = RegisterEventSourceA(nullptr, kEventSource);
  if (source == nullptr) return;
  const char* strings[] = {text.c_str()};
  ReportEventA(source, type, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

// One second in the unit of SteadyNow(): the least wait between a failed open and the next
// attempt, so a stream of alerts does not retry the file for each one.
constexpr long long kReopenIntervalNs = 1'000'000'000;

// A steady clock, so setting the system time neither stretches nor shortens the wait for a retry.
long long SteadyNow() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The journal ended in a record cut short (a write the process did not live to finish): said
// on standard error and in the event log.
void ReportTornTail(const std::string& path, std::uint64_t bytes) {
  char text[768];
  // snprintf cuts the text to fit, so a very long path shortens the message and cannot overrun the
  // array.
  std::snprintf(text, sizeof text, "AlertSink: the journal %s ended in a torn record; cut %llu bytes back to the last complete record",
                path.c_str(), static_cast<unsigned long long>(bytes));
  std::fprintf(stderr, "%s\n", text);
  if (HANDLE log = RegisterEventSourceA(nullptr, kEventSource)) {
    LPCSTR strings[] = {text};
    ReportEventA(log, EVENTLOG_WARNING_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(log);
  }
}

}  // namespace

AlertSink::AlertSink(const std::string& journalPath, DWORD syncMs) : journalPath_(journalPath), syncMs_(syncMs) {
  // A failed open does not fail the construction: ReceiveAlert calls EnsureJournalOpen again for
  // later alerts.
  if (!journalPath_.empty()) EnsureJournalOpen();
}

// Returns true once the journal is open, at the cost of one atomic load. Until then one thread at
// a time tries to open it, and false means "not now": the caller reports a journal failure for its
// alert, which is already in the ring.
bool AlertSink::EnsureJournalOpen() {
  if (journalOpen_.load(std::memory_order_acquire)) return true;
  if (SteadyNow() < nextOpenAttempt_.load(std::memory_order_relaxed)) return false;
  // Threads that find an open in progress give up at once instead of queuing behind slow file
  // access.
  std::unique_lock lock(journalOpenLock_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  // Another thread may have finished opening between the first check and the lock; without this
  // second look the journal would be opened twice.
  if (journalOpen_.load(std::memory_order_acquire)) return true;
  if (journal_.Open(journalPath_) != ERROR_SUCCESS) {
    nextOpenAttempt_.store(SteadyNow() + kReopenIntervalNs, std::memory_order_relaxed);
    NoteJournalFailure("open", journal_.LastErrorText());
    return false;
  }
  if (journal_.tornBytesCut() > 0) ReportTornTail(journalPath_, journal_.tornBytesCut());
  journal_.StartBackgroundSync(std::chrono::milliseconds(syncMs_));
  // Stored last, with release order: a thread that reads true with acquire also sees everything
  // Open and StartBackgroundSync set up, so it can use journal_ without taking journalOpenLock_.
  journalOpen_.store(true, std::memory_order_release);
  return true;
}

void AlertSink::NoteJournalFailure(const char* what, const std::string& reason) {
  // Only the change from working to failing is logged. Three failed writes followed by a good one
  // give one error event here and one "written again" event from NoteJournalWritten.
  if (journalFailing_.exchange(true)) return;
  LogJournalEvent(EVENTLOG_ERROR_TYPE, std::string("cannot ") + what + " the journal " + journalPath_ + ": " + reason +
                                           "; alerts are kept in memory only until it can be written");
}

void AlertSink::NoteJournalWritten() {
  // The plain load keeps the usual path free of an atomic write; the exchange below then lets just
  // one of several threads report the recovery.
  if (!journalFailing_.load(std::memory_order_relaxed)) return;
  if (journalFailing_.exchange(false)) {
    LogJournalEvent(EVENTLOG_INFORMATION_TYPE, "the journal " + journalPath_ + " is written again");
  }
}

AlertSink::~AlertSink() {
  {
    // A batch nobody committed still goes to the journal.
    std::lock_guard lock(batchLock_);
    // This must happen in the destructor body, while journal_ is still alive. With nothing
    // buffered it returns before touching batch_, which may be null.
    WriteBatchLocked();
  }
  if (manager_ != nullptr) manager_->Release();
}

HRESULT AlertSink::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // IUnknown is answered with the IAlertSink pointer each time, because COM identity requires the
  // same address for every such query.
  if (iid == IID_IUnknown || iid == IID_IAlertSink) {
    *object = static_cast<IAlertSink*>(this);
  } else if (iid == IID_IAlertJournalBatch) {
    *object = static_cast<IAlertJournalBatch*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG AlertSink::AddRef() { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG AlertSink::Release() {
  // Acquire-release order makes the other threads' last writes to the object visible before it is
  // deleted; the count is kept in a local because the member may be gone by the return.
  ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

HRESULT AlertSink::GetAlertCount(LONG* count) {
  if (count == nullptr) return E_POINTER;
  std::lock_guard lock(ringLock_);
  *count = static_cast<LONG>(ring_.size());
  return S_OK;
}

HRESULT AlertSink::GetAlert(LONG index, VARIANT* alert) {
  if (alert == nullptr) return E_POINTER;
  VariantInit(alert);
  platform::SafeArray array(SafeArrayCreateVector(VT_BSTR, 0, kAlertRecordFields));
  if (!array) return E_OUTOFMEMORY;
  {
    platform::SafeArrayData<BSTR> elements(array.get());
    if (FAILED(elements.hr())) return elements.hr();
    // The array is allocated before the lock is taken, so ReceiveAlert waits only while the
    // strings are copied. A failure in this block returns with the VARIANT still empty, as
    // VariantInit left it.
    std::lock_guard lock(ringLock_);
    if (index < 0 || static_cast<size_t>(index) >= ring_.size()) return E_INVALIDARG;
    const StoredAlert& stored = ring_.at(static_cast<size_t>(index));
    for (int i = 0; i < kAlertRecordFields; ++i) {
      elements[i] = SysAllocStringLen(stored[i].data(), static_cast<UINT>(stored[i].size()));
      if (elements[i] == nullptr) return E_OUTOFMEMORY;
    }
  }
  alert->vt = VT_ARRAY | VT_BSTR;
  // Ownership passes to the caller, who frees the array and its strings with VariantClear.
  alert->parray = array.release();
  return S_OK;
}

HRESULT AlertSink::GetAlertsPending(LONG* pending) {
  if (pending == nullptr) return E_POINTER;
  *pending = alertsPending_.load();
  return S_OK;
}

HRESULT AlertSink::GetJournalPath(BSTR* path) {
  if (path == nullptr) return E_POINTER;
  *path = nullptr;
  // S_FALSE with a null path means no journal is open, whether none was configured or the open has
  // not succeeded yet.
  if (!journalOpen_.load(std::memory_order_acquire)) return S_FALSE;
  *path = platform::AnsiToBstr(journal_.path());
  return *path == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT AlertSink::ReceiveAlert(VARIANT alert) {
  AlertRecordView record(alert);
  if (!record.valid()) return E_INVALIDARG;
  auto received = std::chrono::system_clock::now();
  {
    std::lock_guard lock(ringLock_);
    // The ring is filled before any journal work, so a journal error returned below still means
    // that GetAlert can find the alert.
    ring_.Push(record.fields());
  }
  if (journalPath_.empty()) return S_OK;
  if (!EnsureJournalOpen()) return SENTREL_E_JOURNAL_WRITE;
  const size_t bound = AlertLineBound(record.fields());
  // Kept in memory, but a line longer than the address space can hold is never journaled.
  if (bound == kNoLineBound) return E_OUTOFMEMORY;
  // Relaxed order is enough: a thread can find its own id here only if it stored it itself in
  // BeginJournalBatch.
  if (batchOwner_.load(std::memory_order_relaxed) == std::this_thread::get_id()) {
    HRESULT hr = S_OK;
    // False means the line's bound exceeds the whole batch buffer; such an alert takes the direct
    // write below.
    if (AddToBatch(received, record.fields(), bound, &hr)) return hr;
  }
  std::string buffer = lineBuffers_.Take();
  // Buffers are never shrunk, so a reused one is filled again only for a larger bound. Its size is
  // therefore not the line's length, which comes from the end pointer.
  if (buffer.size() < bound) buffer.resize(bound);
  const char* end = PutAlertLine(buffer.data(), received, record.fields());
  const std::string_view line(buffer.data(), static_cast<size_t>(end - buffer.data()));
  // O_APPEND places each whole line at the end, so threads need no lock around the write.
  HRESULT hr = S_OK;
  if (journal_.Append(line) == ERROR_SUCCESS) {
    NoteJournalWritten();
  } else {
    NoteJournalFailure("write", journal_.LastErrorText());
    hr = SENTREL_E_JOURNAL_WRITE;
  }
  lineBuffers_.Give(std::move(buffer));
  return hr;
}

std::string AlertSink::LineBufferPool::Take() {
  std::lock_guard lock(lock_);
  // An empty pool yields a new string, so the pool grows to about as many buffers as there were
  // threads writing at once.
  if (spare_.empty()) return {};
  std::string buffer = std::move(spare_.back());
  spare_.pop_back();
  return buffer;
}

void AlertSink::LineBufferPool::Give(std::string&& buffer) {
  std::lock_guard lock(lock_);
  spare_.push_back(std::move(buffer));
}

HRESULT AlertSink::ShowOptions(LONG bShow) {
  showOptionsCalls_.fetch_add(1);
  lastShowOptions_.store(bShow);
  std::fprintf(stderr, "AlertSink: ShowOptions(%d)\n", static_cast<int>(bShow));
  return S_OK;
}

HRESULT AlertSink::SetManager(IQRXSentrelMgr* manager) {
  IQRXSentrelMgr* earlier;
  {
    std::lock_guard lock(managerLock_);
    earlier = manager_;
    manager_ = manager;
  }
  // Released outside the lock: the manager's Release may call back into the host.
  if (earlier != nullptr) earlier->Release();
  return S_OK;
}

HRESULT AlertSink::SetAlertsPending(LONG pending) {
  alertsPending_.store(pending);
  return S_OK;
}

HRESULT AlertSink::ShowAlertDisplay(LONG bShow) {
  showAlertDisplayCalls_.fetch_add(1);
  lastShowAlertDisplay_.store(bShow);
  std::fprintf(stderr, "AlertSink: ShowAlertDisplay(%d)\n", static_cast<int>(bShow));
  return S_OK;
}

HRESULT AlertSink::BeginJournalBatch() {
  std::lock_guard lock(batchLock_);
  if (!batch_) {
    // The buffer is allocated at the first batch and kept for later ones; nothrow turns a failed
    // allocation into an HRESULT.
    batch_.reset(new (std::nothrow) char[kBatchBytes]);
    if (!batch_) return E_OUTOFMEMORY;
  }
  batchResult_ = S_OK;
  batchOwner_.store(std::this_thread::get_id());
  return S_OK;
}

HRESULT AlertSink::CommitJournalBatch() {
  std::lock_guard lock(batchLock_);
  // Only the thread that began the batch can commit it; another thread, or a second commit in a
  // row, gets S_FALSE and writes nothing.
  if (batchOwner_.load() != std::this_thread::get_id()) return S_FALSE;
  // A default id matches no running thread, so later alerts are written directly again.
  batchOwner_.store(std::thread::id());
  const HRESULT hr = WriteBatchLocked();
  // A failure recorded while the batch was filling outranks the success of this last write, so the
  // caller learns that some records did not reach the journal.
  return FAILED(batchResult_) ? batchResult_ : hr;
}

bool AlertSink::AddToBatch(std::chrono::system_clock::time_point received, const AlertTexts& fields, size_t bound,
                           HRESULT* hr) {
  std::lock_guard lock(batchLock_);
  if (!batch_ || bound > kBatchBytes) return false;
  // Room is judged by the bound, not the real length. In a buffer of 1000 bytes with 900 used, a
  // bound of 200 writes out the 900 first, even if the line would have taken 80.
  if (batchUsed_ + bound > kBatchBytes) *hr = WriteBatchLocked();
  char* end = PutAlertLine(batch_.get() + batchUsed_, received, fields);
  batchUsed_ = static_cast<size_t>(end - batch_.get());
  if (++batchRecords_ >= kBatchRecords) *hr = WriteBatchLocked();
  if (FAILED(*hr)) batchResult_ = *hr;
  return true;
}

HRESULT AlertSink::WriteBatchLocked() {
  if (batchUsed_ == 0) return S_OK;
  const LONG error = journal_.Append(std::string_view(batch_.get(), batchUsed_));
  // The buffer is emptied whether or not the write succeeded, so a failed batch is not sent again
  // and the next one starts clean.
  batchUsed_ = 0;
  batchRecords_ = 0;
  if (error != ERROR_SUCCESS) {
    NoteJournalFailure("write", journal_.LastErrorText());
    return SENTREL_E_JOURNAL_WRITE;
  }
  NoteJournalWritten();
  return S_OK;
}

HRESULT CreateAlertSink(REFIID iid, void** object) {
  // Path and interval are looked up anew for each sink created here; an empty path gives a sink
  // that keeps alerts in the ring only.
  return CreateComponent<AlertSink>(iid, object, ResolveJournalPath(), ReadJournalSyncInterval());
}

}  // namespace sentrel::components
