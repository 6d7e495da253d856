// The event notifier on its own: slot order and the answer that ends a walk per event, lanes
// that overlap while each subscriber keeps its order, bStatusBar read at the call, the
// bounded queue's merging, batches, a subscriber leaving with events queued, and a
// subscriber that keeps timing out being passed over until it answers again.
#include "manager/event_counters.h"
#include "manager/event_notifier.h"
#include "platform/codepage.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sentrel::manager::TheEventCounters;
using Entries = std::vector<std::string>;

// A subscriber whose answers are scripted per call and whose calls can be held at a gate.
class ScriptedSubscriber final : public IQRXSentrelMgrEvents {
 public:
  explicit ScriptedSubscriber(std::string name) : name_(std::move(name)) {}

  STDMETHOD(QueryInterface)(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  STDMETHOD_(ULONG, Release)() override { return --refs; }
  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  STDMETHOD(AlertTrigger)(LONG lAlertCount, BSTR bstrServer, LONG bStatusBar) override {
    return Heard("AlertTrigger " + std::to_string(lAlertCount) + " " + Text(bstrServer) + " " +
                 std::to_string(bStatusBar));
  }
  STDMETHOD(ServerHealth)(BSTR bstrServer, SERVER_HEALTH health) override {
    return Heard("ServerHealth " + Text(bstrServer) + " " + std::to_string(health));
  }

  // Answers for the next calls, in order; S_OK once they are used up.
  void Script(std::vector<HRESULT> answers) {
    std::lock_guard lock(lock_);
    answers_.assign(answers.begin(), answers.end());
  }
  // Calls wait at the gate while it is closed.
  void CloseGate() {
    std::lock_guard lock(lock_);
    gateOpen_ = false;
  }
  void OpenGate() {
    {
      std::lock_guard lock(lock_);
      gateOpen_ = true;
    }
    changed_.notify_all();
  }
  // Waits (bounded) until at least n calls have begun.
  bool WaitForCalls(std::size_t n) {
    std::unique_lock lock(lock_);
    return changed_.wait_for(lock, 10s, [&] { return heard_.size() >= n; });
  }
  Entries heard() {
    std::lock_guard lock(lock_);
    return heard_;
  }

  std::atomic<ULONG> refs{1};

 private:
  static std::string Text(BSTR s) { return s == nullptr ? "(null)" : sentrel::platform::BstrToAnsi(s); }
  HRESULT Heard(std::string entry) {
    std::unique_lock lock(lock_);
    heard_.push_back(std::move(entry));
    changed_.notify_all();
    changed_.wait_for(lock, 10s, [&] { return gateOpen_; });
    if (answers_.empty()) return S_OK;
    const HRESULT answer = answers_.front();
    answers_.pop_front();
    return answer;
  }

  std::string name_;
  std::mutex lock_;
  std::condition_variable changed_;
  Entries heard_;
  std::deque<HRESULT> answers_;
  bool gateOpen_ = true;
};

class EventNotifierTest : public ::testing::Test {
 protected:
  ~EventNotifierTest() override {
    for (auto& s : subscribers_) s->OpenGate();
    notifier_.reset();
  }

  ScriptedSubscriber& Attach(const std::string& name, std::size_t slot) {
    subscribers_.push_back(std::make_unique<ScriptedSubscriber>(name));
    EXPECT_TRUE(notifier_->Attach(slot, subscribers_.back().get()));
    return *subscribers_.back();
  }
  void AlertTrigger(LONG count, const char16_t* server) {
    BSTR s = server == nullptr ? nullptr : SysAllocString(server);
    notifier_->PostAlertTrigger(count, s);
    SysFreeString(s);
  }
  void ServerHealth(const char16_t* server, SERVER_HEALTH health) {
    BSTR s = SysAllocString(server);
    notifier_->PostServerHealth(s, health);
    SysFreeString(s);
  }
  bool Drain() { return notifier_->Drain(10s); }

  std::atomic<LONG> statusBar_{1};
  std::unique_ptr<EventNotifier> notifier_ = std::make_unique<EventNotifier>(&statusBar_);
  std::vector<std::unique_ptr<ScriptedSubscriber>> subscribers_;
};

TEST_F(EventNotifierTest, EachEventWalksTheSlotsInOrder) {
  // Slots given out of order: the walk follows the slot, not the order of attaching.
  ScriptedSubscriber& c = Attach("C", 2);
  ScriptedSubscriber& a = Attach("A", 0);
  ScriptedSubscriber& b = Attach("B", 1);
  // B holds the first event, so its walk cannot have reached C while C is checked.
  b.CloseGate();
  AlertTrigger(1, u"10.0.0.1");
  ASSERT_TRUE(b.WaitForCalls(1));
  EXPECT_EQ(a.heard().size(), 1u);
  EXPECT_TRUE(c.heard().empty());
  b.OpenGate();
  ASSERT_TRUE(Drain());
  EXPECT_EQ(c.heard(), (Entries{"AlertTrigger 1 10.0.0.1 1"}));
}

struct EndingRow {
  const char* name;
  HRESULT answer;
  std::atomic<std::uint64_t> sentrel::manager::EventCounters::*counter;
};

void PrintTo(const EndingRow& row, std::ostream* out) { *out << row.name; }

class WalkEnding : public EventNotifierTest, public ::testing::WithParamInterface<EndingRow> {};

TEST_P(WalkEnding, AtTheFirstAnswerOtherThanOkForThatEventOnly) {
  ScriptedSubscriber& a = Attach("A", 0);
  ScriptedSubscriber& b = Attach("B", 1);
  ScriptedSubscriber& c = Attach("C", 2);
  b.Script({GetParam().answer});
  const std::uint64_t before = (TheEventCounters().*GetParam().counter).load();
  AlertTrigger(1, u"10.0.0.9");
  ServerHealth(u"10.0.0.9", SERVER_CRITICAL);
  ASSERT_TRUE(Drain());
  EXPECT_EQ(a.heard(), (Entries{"AlertTrigger 1 10.0.0.9 1", "ServerHealth 10.0.0.9 2"}));
  EXPECT_EQ(b.heard(), (Entries{"AlertTrigger 1 10.0.0.9 1", "ServerHealth 10.0.0.9 2"}));
  // The walk of the first event ended at B; B stays in the walk of the next one.
  EXPECT_EQ(c.heard(), (Entries{"ServerHealth 10.0.0.9 2"}));
  EXPECT_EQ((TheEventCounters().*GetParam().counter).load(), before + 1);
}

INSTANTIATE_TEST_SUITE_P(Rows, WalkEnding,
                         ::testing::Values(EndingRow{"sFalse", S_FALSE, &sentrel::manager::EventCounters::walksEndedByFalse},
                                           EndingRow{"failure", E_FAIL, &sentrel::manager::EventCounters::walksEndedByFailure},
                                           EndingRow{"timeout", RPC_E_TIMEOUT,
                                                     &sentrel::manager::EventCounters::walksEndedByTimeout}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(EventNotifierTest, AnEarlierSubscriberHearsTheNextEventWhileALaterOneIsStillInThePreviousOne) {
  ScriptedSubscriber& a = Attach("A", 0);
  ScriptedSubscriber& b = Attach("B", 1);
  b.CloseGate();
  AlertTrigger(1, u"10.0.0.1");
  AlertTrigger(2, u"10.0.0.1");
  AlertTrigger(3, u"10.0.0.1");
  // A goes on to events 2 and 3 while B still holds event 1.
  ASSERT_TRUE(a.WaitForCalls(3));
  ASSERT_TRUE(b.WaitForCalls(1));
  EXPECT_EQ(b.heard().size(), 1u);
  b.OpenGate();
  ASSERT_TRUE(Drain());
  const Entries inOrder{"AlertTrigger 1 10.0.0.1 1", "AlertTrigger 2 10.0.0.1 1", "AlertTrigger 3 10.0.0.1 1"};
  EXPECT_EQ(a.heard(), inOrder);
  EXPECT_EQ(b.heard(), inOrder);
}

TEST_F(EventNotifierTest, StatusBarIsReadAtTheCallNotWhenTheEventWasPosted) {
  ScriptedSubscriber& a = Attach("A", 0);
  a.CloseGate();
  AlertTrigger(1, nullptr);
  ASSERT_TRUE(a.WaitForCalls(1));
  AlertTrigger(2, nullptr);
  statusBar_.store(0);
  a.OpenGate();
  ASSERT_TRUE(Drain());
  EXPECT_EQ(a.heard(), (Entries{"AlertTrigger 1 (null) 1", "AlertTrigger 2 (null) 0"}));
}

TEST_F(EventNotifierTest, AFullQueueMergesPendingEventsPerServerAndKeepsTheTotals) {
  notifier_->SetQueueLimit(4);
  ScriptedSubscriber& a = Attach("A", 0);
  a.CloseGate();
  AlertTrigger(1, u"10.0.0.1");  // in A's call at once: started, never merged into
  ASSERT_TRUE(a.WaitForCalls(1));
  ServerHealth(u"10.0.0.1", SERVER_UNKNOWN);
  AlertTrigger(1, u"10.0.0.2");
  AlertTrigger(1, u"10.0.0.1");
  EXPECT_EQ(notifier_->depth(), 4u);
  const std::uint64_t merged = TheEventCounters().eventsMerged.load();
  // Full now: these fold into the pending events of their server.
  AlertTrigger(2, u"10.0.0.1");
  AlertTrigger(5, u"10.0.0.2");
  ServerHealth(u"10.0.0.1", SERVER_UNKNOWN);
  EXPECT_EQ(notifier_->depth(), 4u);
  EXPECT_EQ(TheEventCounters().eventsMerged.load(), merged + 3);
  // Nothing pending to merge with (another health value): queued past the bound.
  ServerHealth(u"10.0.0.1", SERVER_CRITICAL);
  EXPECT_EQ(notifier_->depth(), 5u);
  a.OpenGate();
  ASSERT_TRUE(Drain());
  EXPECT_EQ(a.heard(), (Entries{"AlertTrigger 1 10.0.0.1 1", "ServerHealth 10.0.0.1 3", "AlertTrigger 6 10.0.0.2 1",
                                "AlertTrigger 3 10.0.0.1 1", "ServerHealth 10.0.0.1 2"}));
}

TEST_F(EventNotifierTest, ABatchIsPostedWholeInItsOrder) {
  ScriptedSubscriber& a = Attach("A", 0);
  EventNotifier::Batch batch;
  BSTR server = SysAllocString(u"10.0.0.1");
  batch.AlertTrigger(1, server);
  batch.ServerHealth(server, SERVER_UNKNOWN);
  batch.AlertTrigger(2, nullptr);
  SysFreeString(server);
  EXPECT_FALSE(notifier_->Drain(50ms) && !a.heard().empty());
  EXPECT_TRUE(a.heard().empty());
  notifier_->Post(batch);
  EXPECT_TRUE(batch.empty());
  ASSERT_TRUE(Drain());
  EXPECT_EQ(a.heard(), (Entries{"AlertTrigger 1 10.0.0.1 1", "ServerHealth 10.0.0.1 3", "AlertTrigger 2 (null) 1"}));
}

TEST_F(EventNotifierTest, ASubscriberThatLeavesIsPassedLikeAnEmptySlot) {
  ScriptedSubscriber& a = Attach("A", 0);
  ScriptedSubscriber& b = Attach("B", 1);
  ScriptedSubscriber& c = Attach("C", 2);
  a.CloseGate();
  AlertTrigger(1, u"10.0.0.1");
  AlertTrigger(2, u"10.0.0.1");
  ASSERT_TRUE(a.WaitForCalls(1));
  notifier_->Detach(1);
  a.OpenGate();
  ASSERT_TRUE(Drain());
  EXPECT_TRUE(b.heard().empty());
  EXPECT_EQ(c.heard(), (Entries{"AlertTrigger 1 10.0.0.1 1", "AlertTrigger 2 10.0.0.1 1"}));
  // A newcomer hears only what is posted after it came.
  ScriptedSubscriber& d = Attach("D", 1);
  AlertTrigger(3, u"10.0.0.1");
  ASSERT_TRUE(Drain());
  EXPECT_EQ(d.heard(), (Entries{"AlertTrigger 3 10.0.0.1 1"}));
  EXPECT_EQ(c.heard().size(), 3u);
}

// A subscriber that leaves during a call is not called or held once Detach has returned; the
// slot it leaves can be taken and left again while that call still runs.
TEST_F(EventNotifierTest, DetachWaitsForTheCallInProgressAndTheSlotCanBeReused) {
  ScriptedSubscriber& a = Attach("A", 0);
  ScriptedSubscriber& b = Attach("B", 1);
  b.CloseGate();
  AlertTrigger(1, u"10.0.0.1");
  ASSERT_TRUE(b.WaitForCalls(1));
  std::atomic<bool> detached{false};
  std::thread leaving([&] {
    notifier_->Detach(1);
    detached = true;
  });
  // Bounded: Detach is still waiting for B's call while the gate stays shut.
  for (int i = 0; i < 20 && !detached.load(); ++i) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(detached.load());
  b.OpenGate();
  leaving.join();
  EXPECT_EQ(b.refs.load(), 1u);
  ScriptedSubscriber& c = Attach("C", 1);
  AlertTrigger(2, u"10.0.0.1");
  ASSERT_TRUE(Drain());
  notifier_->Detach(1);
  EXPECT_EQ(c.heard(), (Entries{"AlertTrigger 2 10.0.0.1 1"}));
  EXPECT_EQ(a.heard().size(), 2u);
  EXPECT_EQ(b.heard().size(), 1u);
}

TEST_F(EventNotifierTest, TwoTimeoutsInARowAndTheSubscriberIsNoLongerWaitedOnUntilItAnswers) {
  ScriptedSubscriber& a = Attach("A", 0);
  ScriptedSubscriber& b = Attach("B", 1);
  a.Script({RPC_E_TIMEOUT, RPC_E_TIMEOUT});
  AlertTrigger(1, u"10.0.0.1");
  AlertTrigger(2, u"10.0.0.1");
  ASSERT_TRUE(Drain());
  EXPECT_TRUE(b.heard().empty());

  // Skipping now. A's next call (the latest event that reached it) hangs at the gate; the
  // events that reach A meanwhile end there without waiting for it.
  const std::uint64_t skipped = TheEventCounters().sinksSkipped.load();
  a.CloseGate();
  a.Script({RPC_E_TIMEOUT});
  AlertTrigger(3, u"10.0.0.1");
  ASSERT_TRUE(a.WaitForCalls(3));
  AlertTrigger(4, u"10.0.0.1");
  AlertTrigger(5, u"10.0.0.1");
  EXPECT_EQ(notifier_->depth(), 0u);
  EXPECT_EQ(TheEventCounters().sinksSkipped.load(), skipped + 3);
  a.OpenGate();
  ASSERT_TRUE(Drain());
  EXPECT_EQ(a.heard().size(), 3u);
  EXPECT_TRUE(b.heard().empty());

  // It answers a call within the bound again: from the next event on it is waited on, and
  // the walk goes on past it.
  AlertTrigger(6, u"10.0.0.1");
  ASSERT_TRUE(Drain());
  AlertTrigger(7, u"10.0.0.1");
  ASSERT_TRUE(Drain());
  EXPECT_EQ(a.heard().back(), "AlertTrigger 7 10.0.0.1 1");
  EXPECT_EQ(b.heard(), (Entries{"AlertTrigger 7 10.0.0.1 1"}));
}

TEST_F(EventNotifierTest, NoSubscriberNoQueue) {
  const std::uint64_t fired = TheEventCounters().alertTriggersFired.load();
  for (int i = 0; i < 100; ++i) AlertTrigger(1, u"10.0.0.1");
  EXPECT_EQ(notifier_->depth(), 0u);
  EXPECT_EQ(TheEventCounters().alertTriggersFired.load(), fired + 100);
}

TEST_F(EventNotifierTest, LongServerNamesTravelWhole) {
  ScriptedSubscriber& a = Attach("A", 0);
  const std::u16string name(ServerName::kInlineUnits + 20, u'x');
  AlertTrigger(1, name.c_str());
  ASSERT_TRUE(Drain());
  EXPECT_EQ(a.heard(), (Entries{"AlertTrigger 1 " + std::string(name.size(), 'x') + " 1"}));
}

}  // namespace
