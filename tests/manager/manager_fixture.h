// The manager tests' fixture: a temporary registry with the fake components registered, a
// prompt that never waits, a recording subscriber, and helpers for settings.
#pragma once

#include "manager/alert_manager.h"
#include "manager/server_lock.h"
#include "platform/codepage.h"
#include "platform/com_library.h"
#include "platform/com_ptr.h"
#include "platform/prompt.h"
#include "platform/registry.h"
#include "platform/snmpapi.h"
#include "settings/settings_store.h"
#include "support/temp_registry.h"
#include "tests/manager/fake/fake_control.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sentrel::testing {

// Everything the subscribers of one test heard, in order, across subscribers and threads.
class EventLog {
 public:
  void Add(std::string entry) {
    std::lock_guard g(lock_);
    entries_.push_back(std::move(entry));
  }
  // Returns a copy made under the lock, so a test can walk it while delivery threads are still
  // adding.
  std::vector<std::string> entries() {
    std::lock_guard g(lock_);
    return entries_;
  }
  void Clear() {
    std::lock_guard g(lock_);
    entries_.clear();
  }

 private:
  std::mutex lock_;
  std::vector<std::string> entries_;
};

// A client's event sink: implements IQRXSentrelMgrEvents and records each call.
class RecordingSubscriber final : public IQRXSentrelMgrEvents {
 public:
  // The log is borrowed and must outlive the subscriber; the fixture declares events before
  // subscribers for that reason.
  RecordingSubscriber(std::string name, EventLog* log) : name_(std::move(name)), log_(log) {}

  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    // The three accepted interfaces form one inheritance chain, so a single pointer serves them
    // all.
    if (iid != IID_IUnknown && iid != IID_IDispatch && iid != IID_IQRXSentrelMgrEvents) return E_NOINTERFACE;
    *out = static_cast<IQRXSentrelMgrEvents*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  // Only counts and never deletes, because a unique_ptr in the fixture owns the object. Tests can
  // therefore read refs at any time.
  STDMETHOD_(ULONG, Release)() override { return --refs; }
  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Refused, so an event is recorded only when it arrives through the interface's own methods.
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  STDMETHOD(AlertTrigger)(LONG lAlertCount, BSTR bstrServer, LONG bStatusBar) override {
    log_->Add(name_ + " AlertTrigger " + std::to_string(lAlertCount) + " " + Text(bstrServer) + " " +
              std::to_string(bStatusBar));
    return result.load();
  }
  STDMETHOD(ServerHealth)(BSTR bstrServer, SERVER_HEALTH health) override {
    log_->Add(name_ + " ServerHealth " + Text(bstrServer) + " " + std::to_string(health));
    return result.load();
  }

  std::atomic<ULONG> refs{1};
  std::atomic<HRESULT> result{S_OK};

 private:
  // Null is spelled out so that a missing server differs from an empty one in the log.
  static std::string Text(BSTR s) { return s == nullptr ? "(null)" : sentrel::platform::BstrToAnsi(s); }

  std::string name_;
  EventLog* log_;
};

class ManagerTest : public ::testing::Test {
 protected:
  ManagerTest() {
    // Answers a prompt at once with IDCANCEL, so no test blocks waiting for a user.
    sentrel::platform::SetPromptResponder([](const char*, const char*, UINT) { return IDCANCEL; });
    for (REFCLSID clsid : {CLSID_TrapPacketParser, CLSID_PetDecoder, CLSID_AlertSink}) {
      RegisterFake(clsid);
    }
    control = Control();
    ResetControl();
  }
  ~ManagerTest() override {
    // The manager goes first, while the prompt responder, the subscribers and the temporary
    // registry it may still use are in place.
    manager.reset();
    sentrel::platform::SetPromptResponder({});
  }

  static FakeControl* Control() {
    // Loads the library by the same path that RegisterFake writes, so the test and the manager's
    // components share one control object. A missing export gives null, which ResetControl
    // reports.
    sentrel::platform::LoadedLibrary* library = sentrel::platform::LoadServerLibrary(SENTREL_FAKE_COMPONENTS_PATH);
    auto fn = reinterpret_cast<FakeControlFn>(sentrel::platform::FindLibraryExport(library, "SentrelFakeComponents"));
    return fn != nullptr ? fn() : nullptr;
  }

  // The control can outlive a test, so results, logs and counters are put back here. The live
  // count is left alone because it follows real objects, and the last-seen values stay too: read
  // those only after a call that sets them.
  void ResetControl() {
    ASSERT_NE(control, nullptr);
    for (auto* hr : {&control->createParser, &control->createDecoder, &control->createSink, &control->parsePacket,
                     &control->getTrapRecord, &control->decodePet, &control->getDecodedEvent,
                     &control->showOptions, &control->showAlertDisplay}) {
      hr->store(S_OK);
    }
    control->nullRecordStrings = false;
    control->releaseThrows = false;
    control->parseCalls = 0;
    control->decodeCalls = 0;
    control->alerts = 0;
    std::lock_guard g(control->lock);
    control->log.clear();
    control->alertFields.clear();
    control->alertNulls.clear();
  }

  static void RegisterFake(REFCLSID clsid) {
    const std::string path = SENTREL_FAKE_COMPONENTS_PATH;
    sentrel::platform::UniqueHkey key;
    const std::string subKey = "CLSID\\" + sentrel::platform::GuidToString(clsid) + "\\InprocServer32";
    ASSERT_EQ(RegCreateKeyA(HKEY_CLASSES_ROOT, subKey.c_str(), key.put()), ERROR_SUCCESS);
    // A null value name writes the key's default value, where COM looks for the server path. The
    // size counts the terminating null, as REG_SZ data requires.
    ASSERT_EQ(RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                             static_cast<DWORD>(path.size() + 1)),
              ERROR_SUCCESS);
  }

  // Writes the store only. A manager takes the value up at its next Init or ReloadSettings, so
  // call this before either.
  static void SetSetting(const char* name, const char* text) {
    SettingsStore store;
    ASSERT_TRUE(store.WriteValue(name, text));
  }

  QRXSentrelMgr& Manager() {
    // Built on first use, so a test can write settings or arrange failures before the manager
    // exists.
    if (!manager) manager = std::make_unique<QRXSentrelMgr>();
    return *manager;
  }

  // Outlives the manager, which may still hold it when the test ends.
  RecordingSubscriber& NewSubscriber(const std::string& name) {
    subscribers.push_back(std::make_unique<RecordingSubscriber>(name, &events));
    return *subscribers.back();
  }

  // What the subscribers heard, once every event fired so far has been delivered (the
  // notifier's lanes deliver them on threads of their own).
  std::vector<std::string> Heard() {
    // Fails the test after ten seconds but still returns what was heard, which helps to see what
    // is missing.
    EXPECT_TRUE(Manager().DrainEvents(std::chrono::seconds(10)));
    return events.entries();
  }
  // The same, of one subscriber: lanes run side by side, so only each subscriber's own
  // order is fixed once more than one event is queued.
  std::vector<std::string> HeardBy(const std::string& name) {
    std::vector<std::string> heard;
    for (std::string& entry : Heard()) {
      // The added space makes the whole name match: "A" does not pick up entries of a subscriber
      // called "AB".
      if (entry.rfind(name + " ", 0) == 0) heard.push_back(std::move(entry));
    }
    return heard;
  }

  DWORD Subscribe(RecordingSubscriber& subscriber) {
    // Stays 0 if Advise fails without writing a cookie.
    DWORD cookie = 0;
    EXPECT_EQ(Manager().Advise(&subscriber, &cookie), S_OK);
    return cookie;
  }

  // Members are destroyed in reverse order, so the registry, declared first, goes last, and events
  // outlives the subscribers that point to it.
  TempRegistry registry;
  FakeControl* control = nullptr;
  EventLog events;
  std::vector<std::unique_ptr<RecordingSubscriber>> subscribers;
  std::unique_ptr<QRXSentrelMgr> manager;
};

}  // namespace sentrel::testing
