// The subscriber slots: first empty slot reused, slots never moved, cookies never 0.
#include "manager/subscriber_list.h"

#include "manager/event_counters.h"

#include <new>

namespace {

// The occupied slots of every list in the process, for the counters.
void CountSubscribers(std::int64_t change) {
  // Relaxed order is enough for a plain tally: the atomic add loses no change, and nothing here
  // uses the count to order other memory.
  sentrel::manager::TheEventCounters().subscribers.fetch_add(change, std::memory_order_relaxed);
}

}  // namespace

// Takes no lock, so no other thread may still be using the list when it is destroyed.
SubscriberList::~SubscriberList() {
  for (Entry& slot : slots_) {
    if (slot.subscriber != nullptr) {
      slot.subscriber->Release();
      CountSubscribers(-1);
    }
  }
}

// Reads the slots without locking, so the caller must hold objectLock_, as Add does. With
// lastCookie_ at 0xFFFFFFFF the increment wraps to 0, which is passed over; 1 is tried next, and
// if a slot still holds 1 the result is 2.
DWORD SubscriberList::NextCookie() {
  // Skips 0 and, after a wrap, any cookie still in use.
  for (;;) {
    if (++lastCookie_ == 0) continue;
    bool inUse = false;
    for (const Entry& slot : slots_) {
      if (slot.subscriber != nullptr && slot.cookie == lastCookie_) inUse = true;
    }
    if (!inUse) return lastCookie_;
  }
}

// The client's own bound is tested first, so a client at its bound gets kClientAtBound even when
// the list is full too. With perClient at 2, a client's second subscription fits and its third is
// refused.
SubscriberList::AddResult SubscriberList::RoomLocked(const std::string& client,
                                                     const SubscriptionBounds& bounds) const {
  std::size_t all = 0;
  std::size_t ofClient = 0;
  for (const Entry& slot : slots_) {
    if (slot.subscriber == nullptr) continue;
    ++all;
    if (slot.client == client) ++ofClient;
  }
  if (ofClient >= bounds.perClient) return AddResult::kClientAtBound;
  if (all >= bounds.inAll) return AddResult::kListAtBound;
  return AddResult::kAdded;
}

// The answer holds only until the lock is released, so Add checks the room again under the lock it
// inserts with.
SubscriberList::AddResult SubscriberList::Room(const std::string& client, const SubscriptionBounds& bounds) {
  std::lock_guard lock(objectLock_);
  return RoomLocked(client, bounds);
}

// Subscribers added this way share the empty client name and so count together against the default
// perClient.
bool SubscriberList::Add(IQRXSentrelMgrEvents* subscriber, DWORD* cookie, std::size_t* slot) {
  return Add(subscriber, std::string(), SubscriptionBounds{}, cookie, slot) == AddResult::kAdded;
}

SubscriberList::AddResult SubscriberList::Add(IQRXSentrelMgrEvents* subscriber, const std::string& client,
                                              const SubscriptionBounds& bounds, DWORD* cookie, std::size_t* slot) {
  std::lock_guard lock(objectLock_);
  if (const AddResult room = RoomLocked(client, bounds); room != AddResult::kAdded) return room;
  try {
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      if (slots_[i].subscriber == nullptr) {
        // The new entry is built before the slot is assigned, so a failed copy of the client name
        // leaves the slot empty and uses up only a cookie number.
        slots_[i] = {subscriber, NextCookie(), client};
        *cookie = slots_[i].cookie;
        if (slot != nullptr) *slot = i;
        CountSubscribers(1);
        return AddResult::kAdded;
      }
    }
    slots_.push_back({subscriber, NextCookie(), client});
  } catch (const std::bad_alloc&) {
    return AddResult::kNoMemory;
  } catch (const std::length_error&) {
    return AddResult::kNoMemory;
  }
  *cookie = slots_.back().cookie;
  if (slot != nullptr) *slot = slots_.size() - 1;
  CountSubscribers(1);
  return AddResult::kAdded;
}

IQRXSentrelMgrEvents* SubscriberList::Remove(DWORD cookie, std::size_t* slot) {
  if (cookie == 0) return nullptr;
  std::lock_guard lock(objectLock_);
  for (std::size_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].subscriber != nullptr && slots_[i].cookie == cookie) {
      IQRXSentrelMgrEvents* removed = slots_[i].subscriber;
      // The slot is emptied, not erased, so the indexes handed out for later slots stay right.
      slots_[i] = {nullptr, 0, {}};
      if (slot != nullptr) *slot = i;
      CountSubscribers(-1);
      return removed;
    }
  }
  return nullptr;
}

bool SubscriberList::Snapshot(std::vector<CONNECTDATA>* out) {
  std::lock_guard lock(objectLock_);
  try {
    out->reserve(slots_.size());
  } catch (const std::exception&) {
    return false;
  }
  for (const Entry& slot : slots_) {
    if (slot.subscriber == nullptr) continue;
    // This reference keeps the subscriber alive for the caller even if Remove takes it out once
    // the lock is gone.
    slot.subscriber->AddRef();
    out->push_back({slot.subscriber, slot.cookie});  // within the reserved room: no throw
  }
  return true;
}
