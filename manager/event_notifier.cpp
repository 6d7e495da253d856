// The event notifier's queue, its lanes, and the walk of one event from lane to lane.
#include "manager/event_notifier.h"

#include "manager/event_counters.h"
#include "platform/com_ptr.h"

#include <limits>
#include <system_error>

namespace {

using sentrel::manager::TheEventCounters;

// Delivers events to subscribers through one lane thread per subscriber slot. A posted event is
// appended to queue_, and AdvanceLocked sets its reach to the first lane that may take it.
// LaneMain calls the subscriber there without the lock and, on S_OK, passes the event to the next
// lane; another answer ends its walk. Lanes run in parallel, so an early slot may be at a later
// event than a late slot. Finished events leave from the front, where headSeq_ numbers the first
// one. Functions ending in Locked need lock_ held.
void Count(std::atomic<std::uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }

// Adds in 64 bits and clamps: 2147483647 and 1 give 2147483647 instead of wrapping to a negative
// count.
LONG SaturatingSum(LONG a, LONG b) {
  const std::int64_t sum = static_cast<std::int64_t>(a) + b;
  if (sum > std::numeric_limits<LONG>::max()) return std::numeric_limits<LONG>::max();
  if (sum < std::numeric_limits<LONG>::min()) return std::numeric_limits<LONG>::min();
  return static_cast<LONG>(sum);
}

}  // namespace

EventNotifier::EventNotifier(const std::atomic<LONG>* statusBar) : statusBar_(statusBar) {}

EventNotifier::~EventNotifier() {
  std::vector<std::unique_ptr<Lane>> lanes;
  {
    std::lock_guard lock(lock_);
    stopping_ = true;
    for (auto& lane : lanes_) {
      if (lane) lanes.push_back(std::move(lane));
    }
    for (auto& lane : retired_) lanes.push_back(std::move(lane));
    lanes_.clear();
    retired_.clear();
    // Notified under lock_, so a lane is either already waiting and gets the wake-up, or has yet
    // to test stopping_ and sees it set.
    for (auto& lane : lanes) lane->wake.notify_all();
  }
  // Joined without lock_, because a lane needs that lock to come back from its call or its wait
  // and leave its loop. A call in progress is thus waited for.
  for (auto& lane : lanes) {
    if (!lane->thread.joinable()) continue;
    // Destroyed from one of its own lanes (a subscriber dropping the last reference from
    // its handler): that thread cannot wait for itself.
    if (lane->thread.get_id() == std::this_thread::get_id()) {
      lane->thread.detach();
      lane.release();
      continue;
    }
    lane->thread.join();
  }
  // The gauge belongs to the process, and events still queued here will not be delivered, so they
  // must not stay counted as waiting.
  TheEventCounters().queueDepth.store(0, std::memory_order_relaxed);
}

void EventNotifier::SetQueueLimit(std::size_t limit) {
  std::lock_guard lock(lock_);
  limit_ = limit == 0 ? kDefaultQueueLimit : limit;
}

std::size_t EventNotifier::queueLimit() const {
  std::lock_guard lock(lock_);
  return limit_;
}

std::size_t EventNotifier::depth() const {
  std::lock_guard lock(lock_);
  return queue_.size();
}

bool EventNotifier::Attach(std::size_t slot, IQRXSentrelMgrEvents* subscriber) {
  std::unique_lock lock(lock_);
  // This may let go of lock_ while it joins, so stopping_ is tested only afterwards.
  JoinExitedLanes(lock);
  if (stopping_) return false;
  try {
    if (lanes_.size() <= slot) lanes_.resize(slot + 1);
    auto lane = std::make_unique<Lane>();
    lane->slot = slot;
    lane->subscriber = subscriber;
    // The lane starts after everything already queued. With headSeq_ at 10 and three events
    // waiting it gets 13, and AdvanceLocked passes it over for events 10 to 12.
    lane->firstSeq = lane->cursor = headSeq_ + queue_.size();
    // A lane left in place by a Detach that could not retire it goes now.
    if (lanes_[slot]) retired_.push_back(std::move(lanes_[slot]));
    // The new thread blocks on lock_ until Attach lets it go, so it does not run its loop before
    // the lane is in its slot. If the thread cannot be started, the slot stays empty.
    lane->thread = std::thread(&EventNotifier::LaneMain, this, lane.get());
    lanes_[slot] = std::move(lane);
  } catch (const std::bad_alloc&) {
    return false;
  } catch (const std::system_error&) {
    return false;
  }
  attached_.fetch_add(1);
  return true;
}

void EventNotifier::Detach(std::size_t slot) {
  std::unique_lock lock(lock_);
  if (slot >= lanes_.size() || !lanes_[slot]) return;
  Lane& lane = *lanes_[slot];
  // The null makes AdvanceLocked pass this slot and LaneMain leave its loop.
  lane.subscriber = nullptr;
  attached_.fetch_sub(1);
  // Events waiting for this slot go on to the next one, as past an empty slot; the event of
  // a call in progress waits for that call's answer.
  for (std::uint64_t seq = headSeq_; seq < headSeq_ + queue_.size(); ++seq) {
    Event& event = At(seq);
    if (event.reach != slot || event.calling) continue;
    AdvanceLocked(seq, event, slot + 1);
  }
  // Popped only after the loop, which counts from headSeq_ and must not have it move underneath.
  PopFinishedLocked();
  lane.wake.notify_all();
  // On return no call to this subscriber is running, unless Detach came from the subscriber's own
  // handler, whose thread would wait for itself forever.
  if (lane.inCall && lane.thread.get_id() != std::this_thread::get_id()) {
    // While waiters is not 0, JoinExitedLanes leaves the lane alone, so the reference held across
    // this wait stays valid.
    ++lane.waiters;
    callEnded_.wait(lock, [&] { return !lane.inCall; });
    --lane.waiters;
    // Another Attach to this slot may have retired the lane meanwhile.
    if (lanes_[slot].get() != &lane) {
      JoinExitedLanes(lock);
      return;
    }
  }
  try {
    retired_.push_back(std::move(lanes_[slot]));
  } catch (const std::bad_alloc&) {
    // Kept in place, detached; the next Attach to this slot retires it.
  }
  JoinExitedLanes(lock);
}

namespace {

// The hash is the key under which MergeLocked looks for a pending event of the same server. For
// single posts it is worked out here, before lock_ is taken.
QueuedEvent MakeEvent(EventKind kind, LONG count, BSTR server, SERVER_HEALTH health) {
  QueuedEvent event;
  event.kind = kind;
  event.count = count;
  event.health = health;
  event.server = ServerName(server);
  event.serverHash = event.server.Hash();
  return event;
}

}  // namespace

void EventNotifier::Batch::AlertTrigger(LONG lAlertCount, BSTR bstrServer) {
  try {
    events_.push_back(MakeEvent(EventKind::kAlertTrigger, lAlertCount, bstrServer, SERVER_UNKNOWN));
  } catch (const std::bad_alloc&) {
    Count(TheEventCounters().eventsDropped);
  }
}

void EventNotifier::Batch::ServerHealth(BSTR bstrServer, SERVER_HEALTH enumServerHealth) {
  try {
    events_.push_back(MakeEvent(EventKind::kServerHealth, 0, bstrServer, enumServerHealth));
  } catch (const std::bad_alloc&) {
    Count(TheEventCounters().eventsDropped);
  }
}

void EventNotifier::PostAlertTrigger(LONG lAlertCount, BSTR bstrServer) {
  Count(TheEventCounters().alertTriggersFired);
  // Without subscribers the event counts as fired but is neither built nor queued.
  if (attached_.load(std::memory_order_acquire) == 0) return;
  Event event = MakeEvent(Kind::kAlertTrigger, lAlertCount, bstrServer, SERVER_UNKNOWN);
  std::lock_guard lock(lock_);
  PostLocked(std::move(event));
}

void EventNotifier::PostServerHealth(BSTR bstrServer, SERVER_HEALTH enumServerHealth) {
  Count(TheEventCounters().serverHealthsFired);
  if (attached_.load(std::memory_order_acquire) == 0) return;
  Event event = MakeEvent(Kind::kServerHealth, 0, bstrServer, enumServerHealth);
  std::lock_guard lock(lock_);
  PostLocked(std::move(event));
}

void EventNotifier::Post(Batch& batch) {
  auto& counters = TheEventCounters();
  for (const Event& event : batch.events_) {
    Count(event.kind == Kind::kAlertTrigger ? counters.alertTriggersFired : counters.serverHealthsFired);
  }
  if (attached_.load(std::memory_order_acquire) != 0) {
    // One lock for the whole batch keeps its events next to each other in the queue, with no other
    // thread's event between them.
    std::lock_guard lock(lock_);
    for (Event& event : batch.events_) PostLocked(std::move(event));
  }
  batch.events_.clear();
}

void EventNotifier::PostLocked(Event&& event) {
  if (!event.server.valid()) {
    Count(TheEventCounters().eventsDropped);
    return;
  }
  if (stopping_) return;
  // The limit is soft. With a limit of 100, the first 100 events are queued unmerged; from then on
  // a merge is tried first, and an event that cannot be merged is still queued until 200 are
  // waiting, after which it is dropped.
  if (queue_.size() >= limit_ && MergeLocked(event)) {
    Count(TheEventCounters().eventsMerged);
    return;
  }
  if (queue_.size() >= 2 * limit_) {
    Count(TheEventCounters().eventsDropped);
    return;
  }
  const std::uint64_t seq = headSeq_ + queue_.size();
  try {
    queue_.push_back(std::move(event));
    auto& latest = queue_.back().kind == Kind::kAlertTrigger ? latestAlertTrigger_ : latestServerHealth_;
    latest[queue_.back().serverHash] = seq;
    // Entries of events already popped are useless for merging; they are swept out only when the
    // map has grown well past the queue's own bound, so the scan is rare.
    if (latest.size() > 2 * limit_ + 64) std::erase_if(latest, [&](const auto& entry) { return entry.second < headSeq_; });
  } catch (const std::bad_alloc&) {
    // The queue is longer than before only if push_back succeeded and the map insertion threw; the
    // event is taken out again so that both stay in step.
    if (queue_.size() > seq - headSeq_) queue_.pop_back();
    Count(TheEventCounters().eventsDropped);
    return;
  }
  // With no subscriber to take it, the event ends here at once and the next line removes it.
  AdvanceLocked(seq, queue_.back(), 0);
  PopFinishedLocked();
}

bool EventNotifier::MergeLocked(const Event& event) {
  auto& latest = event.kind == Kind::kAlertTrigger ? latestAlertTrigger_ : latestServerHealth_;
  auto found = latest.find(event.serverHash);
  // A number below headSeq_ belongs to an event already popped, which At must not be asked for.
  if (found == latest.end() || found->second < headSeq_) return false;
  Event& pending = At(found->second);
  // Once a lane has started the event, some subscriber has been given its values, so changing them
  // would make subscribers see different events.
  if (pending.reach == kDone || pending.started || pending.kind != event.kind) return false;
  // Two server names can share a hash, so the names themselves decide.
  if (!pending.server.SameAs(event.server)) return false;
  // An equal health adds nothing to the pending event, so the new one is absorbed; a changed
  // health returns false and needs its own event. Alert counts are added instead: 3 pending and 2
  // new become 5.
  if (event.kind == Kind::kServerHealth) return pending.health == event.health;
  pending.count = SaturatingSum(pending.count, event.count);
  return true;
}

void EventNotifier::AdvanceLocked(std::uint64_t seq, Event& event, std::size_t from) {
  for (std::size_t slot = from; slot < lanes_.size(); ++slot) {
    Lane* lane = lanes_[slot].get();
    // Passes empty slots, detached lanes and subscribers that attached after this event was
    // posted. With lanes in slots 0 and 2 only, an event leaving slot 0 gets reach 2.
    if (lane == nullptr || lane->subscriber == nullptr || lane->firstSeq > seq) continue;
    if (lane->skipping && lane->inCall) {
      // Still in a call that may run to the bound: this walk ends here without waiting.
      Count(TheEventCounters().sinksSkipped);
      EndLocked(event);
      return;
    }
    event.reach = slot;
    // Only a lane asleep needs the wake-up, and one is enough for a whole batch.
    if (lane->asleep) {
      lane->asleep = false;
      lane->wake.notify_one();
    }
    return;
  }
  EndLocked(event);
}

void EventNotifier::EndLocked(Event& event) { event.reach = kDone; }

void EventNotifier::PopFinishedLocked() {
  // Only the front is removed, which keeps sequence numbers contiguous. If event 11 is done while
  // 10 is still walking, both stay; when 10 ends, both go and headSeq_ becomes 12.
  while (!queue_.empty() && queue_.front().reach == kDone) {
    queue_.pop_front();
    ++headSeq_;
  }
  TheEventCounters().queueDepth.store(static_cast<std::int64_t>(queue_.size()), std::memory_order_relaxed);
  if (queue_.empty() && callsInProgress_ == 0) drained_.notify_all();
}

bool EventNotifier::Drain(std::chrono::milliseconds timeout) {
  std::unique_lock lock(lock_);
  // An empty queue is not enough: an event at a skipping lane leaves the queue before its call is
  // made. Returns false if the timeout passes first.
  return drained_.wait_for(lock, timeout, [&] { return queue_.empty() && callsInProgress_ == 0; });
}

HRESULT EventNotifier::Call(IQRXSentrelMgrEvents* subscriber, const Event& event) const {
  try {
    if (event.kind == Kind::kAlertTrigger) {
      // The status bar value is read at the time of the call, not when the event was posted.
      return subscriber->AlertTrigger(event.count, event.server.bstr(), statusBar_->load());
    }
    return subscriber->ServerHealth(event.server.bstr(), event.health);
  } catch (...) {
    // An exception leaving a lane's thread would end the process; as a failure code it just ends
    // this event's walk.
    return E_UNEXPECTED;
  }
}

void EventNotifier::RecordAnswerLocked(Lane& lane, HRESULT hr) {
  // Any answer other than a timeout, even a failure, shows the subscriber responds, so one such
  // answer ends the skipping.
  if (hr != RPC_E_TIMEOUT) {
    lane.timeoutsInARow = 0;
    lane.skipping = false;
    return;
  }
  if (++lane.timeoutsInARow >= kTimeoutsBeforeSkipping) lane.skipping = true;
}

void EventNotifier::LaneMain(Lane* lane) {
  std::unique_lock lock(lock_);
  while (!stopping_ && lane->subscriber != nullptr) {
    // Events may have been popped while this lane slept or was in a call, and At is valid only
    // from headSeq_ on.
    if (lane->cursor < headSeq_) lane->cursor = headSeq_;
    if (lane->cursor >= headSeq_ + queue_.size()) {
      lane->asleep = true;
      lane->wake.wait(lock);
      lane->asleep = false;
      continue;
    }
    const std::uint64_t seq = lane->cursor;
    Event& event = At(seq);
    if (event.reach == kDone || event.reach > lane->slot) {
      ++lane->cursor;  // its walk ended before this slot, or went past it
      continue;
    }
    // An earlier slot still has the event. AdvanceLocked wakes this lane when an event reaches it,
    // and the loop tests everything afresh after each wake-up.
    if (event.reach < lane->slot) {
      lane->asleep = true;
      lane->wake.wait(lock);
      lane->asleep = false;
      continue;
    }
    // The event is this lane's to call. A copy goes into the call: the queued event may be
    // merged into no more (started), but a skipped one is gone as soon as it ends.
    event.started = true;
    const Event call = event;
    const bool waitedOn = !lane->skipping;
    // A subscriber that keeps timing out is still called, but the event's walk ends beforehand, as
    // a timeout would end it, so the queue is not held up for the length of the call.
    if (!waitedOn) {
      Count(TheEventCounters().sinksSkipped);
      EndLocked(event);
      ++lane->cursor;
      PopFinishedLocked();
    }
    sentrel::platform::ComPtr<IQRXSentrelMgrEvents> subscriber(lane->subscriber);
    lane->inCall = true;
    lane->callSeq = seq;
    // Tells Detach to leave this event where it is until the answer decides where it goes.
    if (waitedOn) event.calling = true;
    ++callsInProgress_;
    // The subscriber may post events or detach from inside its handler, and both need lock_.
    lock.unlock();
    const HRESULT hr = Call(subscriber.get(), call);
    // Released before the lock is taken again, since a Release can run the subscriber's own code.
    subscriber.Reset();
    lock.lock();
    lane->inCall = false;
    if (lane->waiters > 0) callEnded_.notify_all();
    --callsInProgress_;
    RecordAnswerLocked(*lane, hr);
    if (waitedOn) {
      ++lane->cursor;
      // Looked up afresh because the queue may have changed during the call. The number is still
      // valid: the event was not done, so it could not be popped.
      Event& answered = At(seq);
      answered.calling = false;
      // S_FALSE is a success code but also stops the walk; only S_OK passes the event on, even if
      // this lane was detached during the call.
      if (hr == S_OK) {
        AdvanceLocked(seq, answered, lane->slot + 1);
      } else {
        auto& counters = TheEventCounters();
        Count(hr == RPC_E_TIMEOUT ? counters.walksEndedByTimeout
                                  : FAILED(hr) ? counters.walksEndedByFailure : counters.walksEndedByFalse);
        EndLocked(answered);
      }
    }
    PopFinishedLocked();
  }
  lane->exited = true;
  if (queue_.empty() && callsInProgress_ == 0) drained_.notify_all();
}

void EventNotifier::JoinExitedLanes(std::unique_lock<std::mutex>& lock) {
  // Moving the lanes into a local list under the lock means no other thread can join them too.
  // Callers must expect state to have changed on return, as lock_ is released for the joins.
  std::vector<std::unique_ptr<Lane>> exited;
  for (auto it = retired_.begin(); it != retired_.end();) {
    if ((*it)->exited && (*it)->waiters == 0 && (*it)->thread.get_id() != std::this_thread::get_id()) {
      exited.push_back(std::move(*it));
      it = retired_.erase(it);
    } else {
      ++it;
    }
  }
  if (exited.empty()) return;
  lock.unlock();
  for (auto& lane : exited) lane->thread.join();
  lock.lock();
}
