// QRXSentrelMgr: the one alert manager object of the process, the hub the clients, the
// trap listener and the viewer channel all talk to.
#pragma once

#include "manager/components.h"
#include "manager/event_notifier.h"
#include "manager/interface_parts.h"
#include "manager/interfaces.h"
#include "manager/subscriber_list.h"
#include "platform/com.h"
#include "traps/alert_pipeline.h"
#include "traps/pipeline.h"
#include "traps/trap_listener_holder.h"
#include "viewer/viewer_channel.h"
#include "viewer/viewer_command_target.h"

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

// What a failed first-time Init gives when the installation directory setting is missing.
inline constexpr HRESULT kInitHomeNotFound = HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);

// The five interface tables in their fixed order. Its identity (IUnknown) is the
// IQRXSentrelMgr table. It has no reference count: every AddRef and Release is a server
// lock, and the object lives as long as whatever holds it (the class object, for the
// process's life).
class QRXSentrelMgr final : public ManagerInterface<ISupportErrorInfo>,
                            public ManagerInterface<IConnectionPointContainer>,
                            public ManagerDualInterface<IQRXSentrelMgr, IID_IQRXSentrelMgr>,
                            public ManagerConnectionPointInterface,
                            public ManagerDualInterface<IUpdateSettings, IID_IUpdateSettings>,
                            public AlertPipeline,
                            public AlertFanOuts,
                            public ViewerCommandTarget {
 public:
  // Builds the viewer channel (whose thread starts at once) and the listener holder; takes
  // no server lock, reads no setting, creates no component.
  QRXSentrelMgr();
  QRXSentrelMgr(const QRXSentrelMgr&) = delete;
  QRXSentrelMgr& operator=(const QRXSentrelMgr&) = delete;
  // The receiver never destroys its manager; tests do. Ends the listener and channel
  // threads, then releases the components.
  ~QRXSentrelMgr() = default;

  IUnknown* identity() { return static_cast<IQRXSentrelMgr*>(this); }

  // ISupportErrorInfo
  STDMETHOD(InterfaceSupportsErrorInfo)(REFIID iid) override;

  // IConnectionPointContainer
  STDMETHOD(EnumConnectionPoints)(IEnumConnectionPoints** out) override;
  STDMETHOD(FindConnectionPoint)(REFIID iid, IConnectionPoint** out) override;

  // IQRXSentrelMgr
  STDMETHOD(Init)() override;
  STDMETHOD(Stop)() override;
  STDMETHOD(LoadSTDisplay)(LONG bShow) override;
  STDMETHOD(LoadOptions)(LONG bShow) override;

  // IConnectionPoint for IQRXSentrelMgrEvents
  STDMETHOD(GetConnectionInterface)(IID* iid) override;
  STDMETHOD(GetConnectionPointContainer)(IConnectionPointContainer** out) override;
  STDMETHOD(Advise)(IUnknown* subscriber, DWORD* cookie) override;
  STDMETHOD(Unadvise)(DWORD cookie) override;
  STDMETHOD(EnumConnections)(IEnumConnections** out) override;

  // IUpdateSettings
  STDMETHOD(ReloadSettings)() override;

  // The event fan-outs. bstrServer stays the caller's and may be null. Both hand the event
  // to the notifier and return at once; the subscribers hear it on the notifier's threads.
  void FireAlertTrigger(LONG lAlertCount, BSTR bstrServer) override;
  void FireServerHealth(BSTR bstrServer, SERVER_HEALTH enumServerHealth) override;
  // The listener's batches (traps/pipeline.h): events fired on its thread in between wait
  // and go out together.
  void BeginEventBatch() override;
  void EndEventBatch() override;
  // Waits until every event fired so far has been delivered (or its walk ended); false
  // when timeout passed first.
  bool DrainEvents(std::chrono::milliseconds timeout) { return notifier_.Drain(timeout); }
  EventNotifier& notifier() { return notifier_; }
  // The viewer's FireNotificationSettings: LoadOptions on the channel's thread.
  HRESULT OpenOptions(LONG bShow) override { return LoadOptions(bShow); }

  // The alert pipeline (traps/pipeline.h), run on the calling listener's thread.
  HRESULT ProcessDatagram(const BYTE* bytes, LONG count) override { return pipeline_.ProcessDatagram(bytes, count); }
  HRESULT ProcessTrap(const TrapRecord* record) override { return pipeline_.ProcessTrap(record); }
  void BeginBatch() override { pipeline_.BeginBatch(); }
  void EndBatch() override { pipeline_.EndBatch(); }

  // What the pipeline and tests read; each read sees the old or the new value.
  ITrapPacketParser* parser() const { return parser_.load(); }
  IPetDecoder* decoder() const { return decoder_.load(); }
  IAlertSink* sink() const { return sink_.load(); }
  LONG statusNotify() const { return statusNotify_.load(); }
  LONG whenQRXMon() const { return whenQRXMon_.load(); }
  LONG launchQRX() const { return launchQRX_.load(); }
  bool initialised() const { return initialised_.load(); }
  ViewerChannel& viewerChannel() { return viewerChannel_; }

 private:
  HRESULT ManagerQueryInterface(REFIID iid, void** out) override;
  // The first-time work of Init, run under initLock_.
  HRESULT InitialiseOnce();
  void CreateComponents();
  // Whether the calling thread is between BeginEventBatch and EndEventBatch.
  bool InEventBatch() const;

  // Each holds one reference, written only by the first-time work of Init. Declared ahead
  // of the channel and the listener holder so that, when a test destroys the manager,
  // their threads have ended before the components go.
  struct ComponentReferences {
    std::atomic<IPetDecoder*> decoder{nullptr};
    std::atomic<ITrapPacketParser*> parser{nullptr};
    std::atomic<IAlertSink*> sink{nullptr};
    // The sink's group commit, when it has one.
    std::atomic<IAlertJournalBatch*> journalBatch{nullptr};
    ~ComponentReferences();
  };

  // Ahead of the notifier, whose lanes read the status-notify copy until they end.
  std::atomic<LONG> statusNotify_{0};
  std::atomic<LONG> whenQRXMon_{0};
  std::atomic<LONG> launchQRX_{0};
  // The subscriber list, with the object lock inside it.
  SubscriberList subscribers_;
  // Delivers the events; declared after the list, so its lanes end before the list
  // releases the subscribers they borrow.
  EventNotifier notifier_{&statusNotify_};
  ComponentReferences components_;
  std::atomic<IPetDecoder*>& decoder_ = components_.decoder;
  std::atomic<ITrapPacketParser*>& parser_ = components_.parser;
  std::atomic<IAlertSink*>& sink_ = components_.sink;
  std::atomic<IAlertJournalBatch*>& journalBatch_ = components_.journalBatch;
  // The listener thread's event batch (BeginEventBatch to EndEventBatch): the thread, and
  // the events it fired meanwhile.
  std::atomic<std::thread::id> batchThread_{};
  EventNotifier::Batch batchEvents_;
  int batchAlertTriggers_ = 0;
  LONG batchAlertsPending_ = 0;
  // Reads the references and settings above, and calls the fan-outs. Ahead of the channel
  // and the listener holder, whose threads use it until they end.
  TrapPipeline pipeline_{
      PipelineView{parser_, decoder_, sink_, statusNotify_, whenQRXMon_, launchQRX_, journalBatch_, *this}};
  ViewerChannel viewerChannel_;
  TrapListenerHolder listenerHolder_;
  std::atomic<bool> initialised_{false};
  // Makes overlapping first calls of Init run the first-time work once.
  std::mutex initLock_;
};
