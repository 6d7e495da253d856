// EventNotifier: delivers the manager's AlertTrigger and ServerHealth events to the
// subscribers on threads of its own, so whoever fires an event never waits on a subscriber.
//
// Each subscriber slot has a lane: one thread that calls that subscriber, one event after
// the other, in the order the events were posted. An event walks the slots in slot order:
// it reaches a slot's lane only after the lane before it answered S_OK, and its walk ends at
// the first other answer (that subscriber stays subscribed). Lanes run side by side, so the
// first subscriber may already hear event k+1 while a later one still hears event k.
//
// The queue is bounded (kDefaultQueueLimit, or the setting). When it is full, a new
// AlertTrigger is merged into a pending one for the same server (counts summed) and a new
// ServerHealth equal to a pending one for the same server is folded into it; "pending"
// means no subscriber has been called with it yet. Past twice the bound an event that has
// nothing to merge with is dropped and counted.
//
// A subscriber whose calls ran into the call bound (RPC_E_TIMEOUT) twice in a row is not
// waited on any more: events that reach its slot end their walk there at once (counted as
// skipped), while its lane goes on offering it the latest of them; once it answers one
// within the bound it is waited on again. It keeps its slot.
#pragma once

#include "manager/interfaces.h"
#include "manager/server_name.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

enum class EventKind : std::uint8_t { kAlertTrigger, kServerHealth };
inline constexpr std::size_t kEventDone = static_cast<std::size_t>(-1);

// One event waiting for delivery.
struct QueuedEvent {
  EventKind kind = EventKind::kAlertTrigger;
  LONG count = 0;
  SERVER_HEALTH health = SERVER_UNKNOWN;
  ServerName server;
  std::uint64_t serverHash = 0;
  std::size_t reach = kEventDone;  // the slot whose lane is to call it next; kEventDone once its walk ended
  bool started = false;            // some subscriber has been called with it
  bool calling = false;            // a lane's call with it is in progress
};

class EventNotifier {
 public:
  static constexpr std::size_t kDefaultQueueLimit = 65536;
  // Consecutive timed-out calls after which a subscriber is no longer waited on.
  static constexpr int kTimeoutsBeforeSkipping = 2;

  // statusBar is read at each AlertTrigger call for its bStatusBar; it outlives the notifier.
  explicit EventNotifier(const std::atomic<LONG>* statusBar);
  EventNotifier(const EventNotifier&) = delete;
  EventNotifier& operator=(const EventNotifier&) = delete;
  // Ends every lane (a call in progress is waited for) and drops what is still queued.
  ~EventNotifier();

  // 0 keeps the default.
  void SetQueueLimit(std::size_t limit);
  std::size_t queueLimit() const;

  // A subscriber took slot (subscriber borrowed: the subscriber list holds the reference
  // and keeps it until Detach has returned). It hears the events posted from now on.
  // False when no lane could be started for it (the subscriber is not attached then).
  bool Attach(std::size_t slot, IQRXSentrelMgrEvents* subscriber);
  // The slot's subscriber left: no further call is started on it. A call in progress is
  // waited for, so the subscriber is not called once Detach has returned, except from that
  // call's own thread (a subscriber leaving from inside its handler), which cannot wait for
  // itself; that call ends on its own, with its own reference.
  void Detach(std::size_t slot);

  // bstrServer stays the caller's. Neither waits for any subscriber.
  void PostAlertTrigger(LONG lAlertCount, BSTR bstrServer);
  void PostServerHealth(BSTR bstrServer, SERVER_HEALTH enumServerHealth);

  // Events gathered by one thread and posted together, in order, under one lock: the
  // pipeline gathers the events of a batch of alerts and posts them once the journal holds
  // those alerts.
  class Batch {
   public:
    void AlertTrigger(LONG lAlertCount, BSTR bstrServer);
    void ServerHealth(BSTR bstrServer, SERVER_HEALTH enumServerHealth);
    bool empty() const { return events_.empty(); }

   private:
    friend class EventNotifier;
    std::vector<QueuedEvent> events_;
  };
  // Posts the batch's events and empties it (its room is kept for the next one).
  void Post(Batch& batch);

  // Waits until nothing is queued and no call is in progress; false when timeout passed.
  bool Drain(std::chrono::milliseconds timeout);
  std::size_t depth() const;

 private:
  using Kind = EventKind;
  using Event = QueuedEvent;
  static constexpr std::size_t kDone = kEventDone;


  struct Lane {
    std::size_t slot = 0;
    IQRXSentrelMgrEvents* subscriber = nullptr;  // borrowed; null once detached
    std::uint64_t firstSeq = 0;                  // the first event it is to hear
    std::uint64_t cursor = 0;                    // the next event it looks at
    bool inCall = false;
    std::uint64_t callSeq = 0;  // the event of the call in progress
    int timeoutsInARow = 0;
    bool skipping = false;
    bool exited = false;
    bool asleep = false;  // waiting for an event to reach it
    int waiters = 0;  // Detach calls waiting for the call in progress; keeps the lane alive
    std::condition_variable wake;
    std::thread thread;
  };

  void PostLocked(Event&& event);
  bool MergeLocked(const Event& event);
  void LaneMain(Lane* lane);
  // Under lock_: moves the event past `from` to the next lane that is to hear it, ends it
  // at a lane that is not waited on, or finishes it.
  void AdvanceLocked(std::uint64_t seq, Event& event, std::size_t from);
  void EndLocked(Event& event);
  void PopFinishedLocked();
  Event& At(std::uint64_t seq) { return queue_[static_cast<std::size_t>(seq - headSeq_)]; }
  HRESULT Call(IQRXSentrelMgrEvents* subscriber, const Event& event) const;
  void RecordAnswerLocked(Lane& lane, HRESULT hr);
  void JoinExitedLanes(std::unique_lock<std::mutex>& lock);

  const std::atomic<LONG>* statusBar_;
  mutable std::mutex lock_;
  std::condition_variable drained_;
  std::condition_variable callEnded_;
  std::deque<Event> queue_;
  std::uint64_t headSeq_ = 0;     // sequence number of queue_.front()
  bool stopping_ = false;
  std::size_t limit_ = kDefaultQueueLimit;
  std::size_t callsInProgress_ = 0;
  // Lanes with a subscriber; read without the lock to skip all work when there is none.
  std::atomic<std::size_t> attached_{0};
  // The newest event per server hash and kind, for merging.
  std::unordered_map<std::uint64_t, std::uint64_t> latestAlertTrigger_;
  std::unordered_map<std::uint64_t, std::uint64_t> latestServerHealth_;
  // By slot; null where no subscriber is attached.
  std::vector<std::unique_ptr<Lane>> lanes_;
  // Lanes whose subscriber left, until their thread has ended and is joined.
  std::vector<std::unique_ptr<Lane>> retired_;
};
