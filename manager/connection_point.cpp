// The manager's connection point for IQRXSentrelMgrEvents, its container side, and the two
// event fan-outs over the subscriber list.
#include "manager/alert_manager.h"

#include <thread>
#include "manager/connection_enumerators.h"
#include "platform/com_ptr.h"

HRESULT QRXSentrelMgr::EnumConnectionPoints(IEnumConnectionPoints** out) {
  RETURN_HR_IF(E_POINTER, out == nullptr);
  return CreateConnectionPointEnumerator(static_cast<IConnectionPoint*>(this), out);
}

HRESULT QRXSentrelMgr::FindConnectionPoint(REFIID iid, IConnectionPoint** out) {
  RETURN_HR_IF(E_POINTER, out == nullptr);
  *out = nullptr;
  RETURN_HR_IF(CONNECT_E_NOCONNECTION, iid != IID_IQRXSentrelMgrEvents);
  *out = static_cast<IConnectionPoint*>(this);
  (*out)->AddRef();
  return S_OK;
}

HRESULT QRXSentrelMgr::GetConnectionInterface(IID* iid) {
  RETURN_HR_IF(E_POINTER, iid == nullptr);
  *iid = IID_IQRXSentrelMgrEvents;
  return S_OK;
}

HRESULT QRXSentrelMgr::GetConnectionPointContainer(IConnectionPointContainer** out) {
  RETURN_HR_IF(E_POINTER, out == nullptr);
  *out = static_cast<IConnectionPointContainer*>(this);
  (*out)->AddRef();
  return S_OK;
}

HRESULT QRXSentrelMgr::Advise(IUnknown* subscriber, DWORD* cookie) {
  RETURN_HR_IF(E_POINTER, subscriber == nullptr || cookie == nullptr);
  *cookie = 0;
  IQRXSentrelMgrEvents* events = nullptr;
  const HRESULT hr = subscriber->QueryInterface(IID_IQRXSentrelMgrEvents, reinterpret_cast<void**>(&events));
  RETURN_HR_IF(CONNECT_E_CANNOTCONNECT, hr == E_NOINTERFACE);
  RETURN_IF_FAILED(hr);
  RETURN_HR_IF(CONNECT_E_CANNOTCONNECT, events == nullptr);
  // The list and the notifier change together under the object lock, so a slot's lane
  // always belongs to the subscriber in that slot.
  std::lock_guard lock(subscribers_.objectLock());
  std::size_t slot = 0;
  if (!subscribers_.Add(events, cookie, &slot)) {
    events->Release();
    *cookie = 0;
    return CONNECT_E_ADVISELIMIT;
  }
  if (!notifier_.Attach(slot, events)) {
    subscribers_.Remove(*cookie);
    events->Release();
    *cookie = 0;
    return CONNECT_E_ADVISELIMIT;
  }
  return S_OK;
}

HRESULT QRXSentrelMgr::Unadvise(DWORD cookie) {
  IQRXSentrelMgrEvents* removed = nullptr;
  {
    std::lock_guard lock(subscribers_.objectLock());
    std::size_t slot = 0;
    removed = subscribers_.Remove(cookie, &slot);
    RETURN_HR_IF(CONNECT_E_NOCONNECTION, removed == nullptr);
    notifier_.Detach(slot);
  }
  // A call still in progress holds a reference of its own.
  removed->Release();
  return S_OK;
}

HRESULT QRXSentrelMgr::EnumConnections(IEnumConnections** out) {
  RETURN_HR_IF(E_POINTER, out == nullptr);
  *out = nullptr;
  std::vector<CONNECTDATA> snapshot;
  RETURN_HR_IF(E_OUTOFMEMORY, !subscribers_.Snapshot(&snapshot));
  return CreateConnectionEnumerator(std::move(snapshot), out);
}

bool QRXSentrelMgr::InEventBatch() const {
  return batchThread_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

void QRXSentrelMgr::FireAlertTrigger(LONG lAlertCount, BSTR bstrServer) {
  if (InEventBatch()) {
    // Gathered, in order, until the batch's journal write has returned.
    batchEvents_.AlertTrigger(lAlertCount, bstrServer);
    ++batchAlertTriggers_;
    batchAlertsPending_ = lAlertCount != 0 ? 1 : 0;
    return;
  }
  // The sink hears of pending alerts before any client, on the firing thread.
  if (IAlertSink* sink = sink_.load()) sink->SetAlertsPending(lAlertCount != 0 ? 1 : 0);
  notifier_.PostAlertTrigger(lAlertCount, bstrServer);
}

void QRXSentrelMgr::FireServerHealth(BSTR bstrServer, SERVER_HEALTH enumServerHealth) {
  if (InEventBatch()) {
    batchEvents_.ServerHealth(bstrServer, enumServerHealth);
    return;
  }
  notifier_.PostServerHealth(bstrServer, enumServerHealth);
}

void QRXSentrelMgr::BeginEventBatch() { batchThread_.store(std::this_thread::get_id(), std::memory_order_relaxed); }

void QRXSentrelMgr::EndEventBatch() {
  if (!InEventBatch()) return;
  batchThread_.store(std::thread::id(), std::memory_order_relaxed);
  // The sink hears once per batch, as the last AlertTrigger of it would have told it, and
  // before any client hears of the batch's alerts.
  if (IAlertSink* sink = sink_.load(); sink != nullptr && batchAlertTriggers_ > 0) {
    sink->SetAlertsPending(batchAlertsPending_);
  }
  batchAlertTriggers_ = 0;
  notifier_.Post(batchEvents_);
}
