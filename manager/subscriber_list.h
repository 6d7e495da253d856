// The subscribers of IQRXSentrelMgrEvents: ordered slots, each empty or holding one counted
// reference and its cookie, guarded by the manager's object lock.
#pragma once

#include "manager/interfaces.h"
#include "platform/com_ptr.h"

#include <mutex>
#include <vector>

class SubscriberList {
 public:
  struct Entry {
    IQRXSentrelMgrEvents* subscriber;  // null: an empty slot
    DWORD cookie;
  };

  SubscriberList() = default;
  SubscriberList(const SubscriberList&) = delete;
  SubscriberList& operator=(const SubscriberList&) = delete;
  // Releases every subscriber still held.
  ~SubscriberList();

  // Takes over the reference; puts it into the first empty slot, or a new last one. False
  // when the list cannot grow (the reference stays the caller's). slot, when given, receives
  // the slot's index.
  bool Add(IQRXSentrelMgrEvents* subscriber, DWORD* cookie, std::size_t* slot = nullptr);
  // Empties the slot of cookie and gives back its reference for the caller to release after
  // the lock is gone; null when no subscription has that cookie (0 included).
  IQRXSentrelMgrEvents* Remove(DWORD cookie, std::size_t* slot = nullptr);
  // Appends the occupied slots in slot order to out, each with a new reference (the
  // caller's); false, with nothing appended, when there is no memory for it.
  bool Snapshot(std::vector<CONNECTDATA>* out);

  // Calls event on each occupied slot in slot order with the object lock held for the whole
  // walk, so subscribers cannot come or go under it. Each subscriber is held by an extra
  // reference for its call, so not even a re-entrant Unadvise from the same thread frees it
  // mid-call. The walk ends at the first result other than S_OK.
  template <class Event>
  void Walk(Event&& event) {
    std::lock_guard lock(objectLock_);
    // By index: a re-entrant Advise on this thread may grow the vector during the walk.
    for (std::size_t i = 0; i < slots_.size(); ++i) {
      sentrel::platform::ComPtr<IQRXSentrelMgrEvents> subscriber(slots_[i].subscriber);
      if (!subscriber) continue;
      if (event(subscriber.get()) != S_OK) return;
    }
  }

  std::recursive_mutex& objectLock() { return objectLock_; }

 private:
  DWORD NextCookie();

  std::recursive_mutex objectLock_;
  std::vector<Entry> slots_;
  DWORD lastCookie_ = 0;
};
