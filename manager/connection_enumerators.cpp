// Snapshot enumerators over the subscriptions and over the one connection point. Their
// position is not guarded: like any enumerator, one is used from one thread at a time.
#include "manager/connection_enumerators.h"

#include "manager/server_lock.h"
#include "platform/com_ptr.h"

#include <atomic>
#include <memory>
#include <new>

namespace {

// What both enumerators share: a counted list of T, a position, the server lock.
template <class Interface, class Item, const IID& kIid>
class SnapshotEnumerator : public Interface {
 public:
  // The list is shared, not copied: a clone points at the same vector and keeps it alive. refs_
  // starts at 1, so whoever builds the object hands it out without a further AddRef.
  explicit SnapshotEnumerator(std::shared_ptr<const std::vector<Item>> items, ULONG position = 0)
      : items_(std::move(items)), position_(position) {
    LockModule();
  }
  SnapshotEnumerator(const SnapshotEnumerator&) = delete;
  SnapshotEnumerator& operator=(const SnapshotEnumerator&) = delete;
  virtual ~SnapshotEnumerator() { UnlockModule(); }

  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != kIid) return E_NOINTERFACE;
    *out = static_cast<Interface*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    // The new count is kept in a local because refs_ no longer exists once the object has deleted
    // itself.
    const ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }

 protected:
  // Copies up to count items into out, each with a new reference for the caller.
  template <class Out, class Copy>
  HRESULT NextItems(ULONG count, Out* out, ULONG* fetched, Copy copy) {
    if (out == nullptr) return E_POINTER;
    // Without fetched the caller could not learn how many entries were filled, so null is accepted
    // only for a single item, where the return code tells it.
    if (fetched == nullptr && count != 1) return E_POINTER;
    ULONG n = 0;
    while (n < count && position_ < items_->size()) copy((*items_)[position_++], &out[n++]);
    if (fetched != nullptr) *fetched = n;
    // With 3 items and the position at 2, a request for 5 copies one, sets fetched to 1 and
    // returns S_FALSE. A request for 0 returns S_OK.
    return n == count ? S_OK : S_FALSE;
  }
  HRESULT SkipItems(ULONG count) {
    // position_ never passes the size of the list, so this cannot wrap below zero. Comparing count
    // with what is left also avoids the overflow that position_ + count could have. With 3 items
    // at position 1, skipping 2 ends at 3 with S_OK, while skipping 5 ends there with S_FALSE.
    const ULONG left = static_cast<ULONG>(items_->size()) - position_;
    if (count > left) {
      position_ = static_cast<ULONG>(items_->size());
      return S_FALSE;
    }
    position_ += count;
    return S_OK;
  }
  void ResetPosition() { position_ = 0; }

  std::shared_ptr<const std::vector<Item>> items_;
  ULONG position_;

 private:
  std::atomic<ULONG> refs_{1};
};

// The snapshot owns one reference per subscriber, given back when the last enumerator
// sharing it goes.
struct ConnectionsSnapshot {
  std::vector<CONNECTDATA> connections;
  ~ConnectionsSnapshot() {
    for (CONNECTDATA& c : connections) c.pUnk->Release();
  }
};

class ConnectionEnumerator final
    : public SnapshotEnumerator<IEnumConnections, CONNECTDATA, IID_IEnumConnections> {
 public:
  // The aliasing shared_ptr points at the vector but shares the count of the whole snapshot. The
  // base class therefore sees a plain list, and the snapshot's destructor still runs only after
  // the last enumerator is gone.
  ConnectionEnumerator(std::shared_ptr<const ConnectionsSnapshot> owner, ULONG position)
      : SnapshotEnumerator(std::shared_ptr<const std::vector<CONNECTDATA>>(owner, &owner->connections),
                           position) {}

  STDMETHOD(Next)(ULONG count, CONNECTDATA* out, ULONG* fetched) override {
    return NextItems(count, out, fetched, [](const CONNECTDATA& from, CONNECTDATA* to) {
      // The entry handed out carries a reference for the caller to release; the snapshot keeps its
      // own for later clones and resets.
      from.pUnk->AddRef();
      *to = from;
    });
  }
  STDMETHOD(Skip)(ULONG count) override { return SkipItems(count); }
  STDMETHOD(Reset)() override {
    ResetPosition();
    return S_OK;
  }
  STDMETHOD(Clone)(IEnumConnections** out) override {
    // A clone starts at the current position and then moves on its own. The nothrow new turns a
    // failed allocation into a null result, so no exception crosses the COM call.
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) ConnectionEnumerator(items_, position_);
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
  }

 private:
  // For Clone: items already shares the snapshot's count, so copying the pointer is enough to keep
  // the subscribers' references alive.
  ConnectionEnumerator(std::shared_ptr<const std::vector<CONNECTDATA>> items, ULONG position)
      : SnapshotEnumerator(std::move(items), position) {}
};

struct PointsSnapshot {
  std::vector<IConnectionPoint*> points;
  // Gives back the reference CreateConnectionPointEnumerator took on the point.
  ~PointsSnapshot() {
    for (IConnectionPoint* p : points) p->Release();
  }
};

class ConnectionPointEnumerator final
    : public SnapshotEnumerator<IEnumConnectionPoints, IConnectionPoint*, IID_IEnumConnectionPoints> {
 public:
  ConnectionPointEnumerator(std::shared_ptr<const PointsSnapshot> owner, ULONG position)
      : SnapshotEnumerator(std::shared_ptr<const std::vector<IConnectionPoint*>>(owner, &owner->points),
                           position) {}

  STDMETHOD(Next)(ULONG count, IConnectionPoint** out, ULONG* fetched) override {
    return NextItems(count, out, fetched, [](IConnectionPoint* from, IConnectionPoint** to) {
      from->AddRef();
      *to = from;
    });
  }
  STDMETHOD(Skip)(ULONG count) override { return SkipItems(count); }
  STDMETHOD(Reset)() override {
    ResetPosition();
    return S_OK;
  }
  STDMETHOD(Clone)(IEnumConnectionPoints** out) override {
    if (out == nullptr) return E_POINTER;
    *out = new (std::nothrow) ConnectionPointEnumerator(items_, position_);
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
  }

 private:
  ConnectionPointEnumerator(std::shared_ptr<const std::vector<IConnectionPoint*>> items, ULONG position)
      : SnapshotEnumerator(std::move(items), position) {}
};

}  // namespace

HRESULT CreateConnectionEnumerator(std::vector<CONNECTDATA>&& connections, IEnumConnections** out) {
  if (out == nullptr) {
    // The references belong to this function from the moment it is called, so they are released
    // even when there is nowhere to put the result.
    for (CONNECTDATA& c : connections) c.pUnk->Release();
    return E_POINTER;
  }
  *out = nullptr;
  try {
    auto snapshot = std::make_shared<ConnectionsSnapshot>();
    // The move leaves connections empty. If building the enumerator then fails, the loop in the
    // handler finds nothing, and each reference is released once, by the snapshot.
    snapshot->connections = std::move(connections);
    *out = new ConnectionEnumerator(std::move(snapshot), 0);
  } catch (const std::bad_alloc&) {
    // Whatever was not yet moved into the snapshot is released here; the snapshot
    // releases the rest as it goes.
    for (CONNECTDATA& c : connections) c.pUnk->Release();
    connections.clear();
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CreateConnectionPointEnumerator(IConnectionPoint* point, IEnumConnectionPoints** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  try {
    auto snapshot = std::make_shared<PointsSnapshot>();
    // The pointer is stored before its reference is taken: if push_back throws, the list is still
    // empty and the snapshot's destructor releases nothing. After AddRef, a failure below is
    // undone by that destructor.
    snapshot->points.push_back(point);
    point->AddRef();
    *out = new ConnectionPointEnumerator(std::move(snapshot), 0);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  return S_OK;
}
