// The manager's identity, QueryInterface table, Init with component creation, the settings
// copies and the display requests it passes to the alert sink.
#include "manager/alert_manager.h"

#include "manager/server_lock.h"
#include "platform/com_ptr.h"
#include "settings/install_failure.h"
#include "settings/settings_store.h"

namespace {

// A component's Release may fault inside the component; the reference is gone either way.
template <class T>
void GuardedRelease(std::atomic<T*>& slot) {
  T* p = slot.exchange(nullptr);
  if (p == nullptr) return;
  try {
    p->Release();
  } catch (...) {
  }
}

template <class T>
HRESULT CreateComponent(REFCLSID clsid, REFIID iid, std::atomic<T*>& slot) {
  void* object = nullptr;
  const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, &object);
  if (FAILED(hr)) return hr;
  slot.store(static_cast<T*>(object));
  return S_OK;
}

}  // namespace

QRXSentrelMgr::QRXSentrelMgr() { viewerChannel_.SetManager(this); }

QRXSentrelMgr::ComponentReferences::~ComponentReferences() {
  GuardedRelease(journalBatch);
  GuardedRelease(sink);
  GuardedRelease(decoder);
  GuardedRelease(parser);
}

HRESULT QRXSentrelMgr::ManagerQueryInterface(REFIID iid, void** out) {
  RETURN_HR_IF(E_POINTER, out == nullptr);
  *out = nullptr;
  if (iid == IID_IUnknown || iid == IID_IQRXSentrelMgr || iid == IID_IDispatch) {
    *out = static_cast<IQRXSentrelMgr*>(this);
  } else if (iid == IID_IUpdateSettings) {
    *out = static_cast<IUpdateSettings*>(this);
  } else if (iid == IID_ISupportErrorInfo) {
    *out = static_cast<ISupportErrorInfo*>(this);
  } else if (iid == IID_IConnectionPointContainer) {
    *out = static_cast<IConnectionPointContainer*>(this);
  } else {
    return E_NOINTERFACE;
  }
  LockModule();
  return S_OK;
}

HRESULT QRXSentrelMgr::InterfaceSupportsErrorInfo(REFIID iid) {
  return iid == IID_IQRXSentrelMgr ? S_OK : S_FALSE;
}

HRESULT QRXSentrelMgr::Init() {
  // Every call adds a server lock that is never given back.
  LockModule();
  if (initialised_.load()) return S_OK;
  std::lock_guard lock(initLock_);
  if (initialised_.load()) return S_OK;
  return InitialiseOnce();
}

HRESULT QRXSentrelMgr::InitialiseOnce() {
  // A later attempt after a failed one keeps the components the earlier attempt made: the
  // viewer channel's thread may be calling the sink, so it is never swapped under it.
  if (sink_.load() == nullptr) {
    CreateComponents();
  } else {
    static_cast<IUpdateSettings*>(this)->ReloadSettings();
  }
  if (listenerHolder_.CreateListener(this) == nullptr) return E_FAIL;
  try {
    listenerHolder_.StartListener();
  } catch (const InstallFailure& failure) {
    // No exception may leave a COM method; the manager stays uninitialised.
    return failure.code == kHomeNotFound ? kInitHomeNotFound : E_FAIL;
  }
  initialised_.store(true);
  return S_OK;
}

void QRXSentrelMgr::CreateComponents() {
  static_cast<IUpdateSettings*>(this)->ReloadSettings();
  if (FAILED(CreateComponent(CLSID_TrapPacketParser, IID_ITrapPacketParser, parser_))) return;
  if (FAILED(CreateComponent(CLSID_PetDecoder, IID_IPetDecoder, decoder_))) {
    GuardedRelease(parser_);
    return;
  }
  // Created into a local first: the sink reference is published only once SetManager can
  // follow, and never seen half-made by the viewer channel's thread.
  void* object = nullptr;
  if (FAILED(CoCreateInstance(CLSID_AlertSink, nullptr, CLSCTX_INPROC_SERVER, IID_IAlertSink, &object))) {
    GuardedRelease(parser_);
    GuardedRelease(decoder_);
    return;
  }
  auto* sink = static_cast<IAlertSink*>(object);
  void* batch = nullptr;
  if (SUCCEEDED(sink->QueryInterface(IID_IAlertJournalBatch, &batch))) {
    journalBatch_.store(static_cast<IAlertJournalBatch*>(batch));
  }
  sink_.store(sink);
  // The sink owns the reference it is given: one more server lock, never given back.
  identity()->AddRef();
  sink->SetManager(static_cast<IQRXSentrelMgr*>(this));
}

HRESULT QRXSentrelMgr::Stop() { return S_OK; }

HRESULT QRXSentrelMgr::LoadSTDisplay(LONG bShow) {
  IAlertSink* sink = sink_.load();
  return sink != nullptr ? sink->ShowAlertDisplay(bShow) : S_OK;
}

HRESULT QRXSentrelMgr::LoadOptions(LONG bShow) {
  IAlertSink* sink = sink_.load();
  return sink != nullptr ? sink->ShowOptions(bShow) : E_FAIL;
}

HRESULT QRXSentrelMgr::ReloadSettings() {
  SettingsStore store;
  LONG value = 0;
  store.ReadLaunchQRX(value);
  launchQRX_.store(value);
  value = 0;
  store.ReadStatusNotify(value);
  statusNotify_.store(value);
  value = 0;
  store.ReadWhenQRXMon(value);
  whenQRXMon_.store(value);
  char limit[kTextBufferSize] = {};
  const LONG queueLimit = store.ReadValue(kValueEventQueueLimit, limit) ? ParseSettingNumber(limit) : 0;
  notifier_.SetQueueLimit(queueLimit > 0 ? static_cast<std::size_t>(queueLimit) : 0);
  return S_OK;
}
