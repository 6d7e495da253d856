// The connection point: finding it, its own QueryInterface, Advise and Unadvise results,
// slot order, the rule that ends a walk, and the enumerators.
#include "manager_fixture.h"

#include <gtest/gtest.h>

namespace {

using sentrel::platform::ComPtr;
using sentrel::testing::ManagerTest;
using sentrel::testing::RecordingSubscriber;
using Entries = std::vector<std::string>;

// An object that is not an event sink, or whose QueryInterface fails oddly.
class NotASubscriber final : public IUnknown {
 public:
  explicit NotASubscriber(HRESULT answer) : answer_(answer) {}
  STDMETHOD(QueryInterface)(REFIID, void** out) override {
    *out = nullptr;
    return answer_;
  }
  // The counts are fixed because the object lives on the test's stack and nothing here depends on
  // its lifetime.
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }

 private:
  HRESULT answer_;
};

class ConnectionPointTest : public ManagerTest {
 protected:
  ComPtr<IConnectionPoint> Point() {
    ComPtr<IConnectionPoint> point;
    EXPECT_EQ(Manager().FindConnectionPoint(IID_IQRXSentrelMgrEvents, point.put()), S_OK);
    return point;
  }
};

TEST_F(ConnectionPointTest, FoundOnlyForTheEventInterface) {
  QRXSentrelMgr& m = Manager();
  // A non-null start value lets the check below prove that a refused lookup clears the pointer.
  IConnectionPoint* point = reinterpret_cast<IConnectionPoint*>(0x1);
  EXPECT_EQ(m.FindConnectionPoint(IID_IQRXSentrelMgr, &point), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(point, nullptr);
  EXPECT_EQ(m.FindConnectionPoint(IID_IQRXSentrelMgrEvents, nullptr), E_POINTER);
  ComPtr<IConnectionPoint> found = Point();
  IID iid = GUID_NULL;
  EXPECT_EQ(found->GetConnectionInterface(&iid), S_OK);
  EXPECT_EQ(iid, IID_IQRXSentrelMgrEvents);
  ComPtr<IConnectionPointContainer> container;
  EXPECT_EQ(found->GetConnectionPointContainer(container.put()), S_OK);
  EXPECT_EQ(container.get(), static_cast<IConnectionPointContainer*>(&m));
}

TEST_F(ConnectionPointTest, AnswersQueryInterfaceForItselfOnly) {
  ComPtr<IConnectionPoint> point = Point();
  ComPtr<IUnknown> unknown = point.As<IUnknown>(IID_IUnknown);
  // COM identity is compared through IUnknown. The point answers with its own, which differs from
  // the manager's identity, so a client sees two objects even though one C++ object implements
  // both.
  EXPECT_EQ(unknown.get(), static_cast<IUnknown*>(point.get()));
  EXPECT_NE(unknown.get(), Manager().identity());
  EXPECT_EQ(point.As<IConnectionPoint>(IID_IConnectionPoint).get(), point.get());
  EXPECT_FALSE(point.As<IUnknown>(IID_IQRXSentrelMgr));
  EXPECT_FALSE(point.As<IUnknown>(IID_IConnectionPointContainer));
}

TEST_F(ConnectionPointTest, AdviseRefusals) {
  QRXSentrelMgr& m = Manager();
  // A non-zero start value shows that a failed Advise writes 0 over the cookie instead of leaving
  // it alone.
  DWORD cookie = 77;
  EXPECT_EQ(m.Advise(nullptr, &cookie), E_POINTER);
  RecordingSubscriber& a = NewSubscriber("A");
  EXPECT_EQ(m.Advise(&a, nullptr), E_POINTER);
  NotASubscriber notOne(E_NOINTERFACE);
  // E_NOINTERFACE is translated into the connection point's own refusal code, while another
  // failure, such as E_UNEXPECTED below, is passed on unchanged.
  EXPECT_EQ(m.Advise(&notOne, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(cookie, 0u);
  cookie = 77;
  NotASubscriber broken(E_UNEXPECTED);
  EXPECT_EQ(m.Advise(&broken, &cookie), E_UNEXPECTED);
  EXPECT_EQ(cookie, 0u);
}

TEST_F(ConnectionPointTest, UnadviseUnknownCookies) {
  RecordingSubscriber& a = NewSubscriber("A");
  const DWORD cookie = Subscribe(a);
  EXPECT_NE(cookie, 0u);
  // One reference is the test's own and one is the list's. Unadvise gives the second back, which
  // is why the count returns to 1 below.
  EXPECT_EQ(a.refs, 2u);
  EXPECT_EQ(Manager().Unadvise(0), CONNECT_E_NOCONNECTION);
  EXPECT_EQ(Manager().Unadvise(cookie), S_OK);
  EXPECT_EQ(a.refs, 1u);
  EXPECT_EQ(Manager().Unadvise(cookie), CONNECT_E_NOCONNECTION);
}

TEST_F(ConnectionPointTest, FreedSlotIsReusedInPlace) {
  RecordingSubscriber& a = NewSubscriber("A");
  RecordingSubscriber& b = NewSubscriber("B");
  RecordingSubscriber& c = NewSubscriber("C");
  RecordingSubscriber& d = NewSubscriber("D");
  Subscribe(a);
  const DWORD cookieB = Subscribe(b);
  Subscribe(c);
  ASSERT_EQ(Manager().Unadvise(cookieB), S_OK);
  // D takes the slot B left between A and C, so it is called second. Appending it instead would
  // give the order A, C, D.
  const DWORD cookieD = Subscribe(d);
  EXPECT_NE(cookieD, 0u);
  Manager().FireServerHealth(nullptr, SERVER_UNKNOWN);
  EXPECT_EQ(Heard(), (Entries{"A ServerHealth (null) 3", "D ServerHealth (null) 3", "C ServerHealth (null) 3"}));
}

TEST_F(ConnectionPointTest, AnswerOtherThanOkEndsTheWalk) {
  RecordingSubscriber& a = NewSubscriber("A");
  RecordingSubscriber& b = NewSubscriber("B");
  RecordingSubscriber& c = NewSubscriber("C");
  Subscribe(a);
  Subscribe(b);
  Subscribe(c);
  // S_FALSE is a success code, so this tells a walk that tests for S_OK from one that only tests
  // for failure.
  b.result = S_FALSE;
  BSTR server = SysAllocString(u"10.0.0.9");
  Manager().FireAlertTrigger(1, server);
  // The second event reaches A and B again: the answer ends the walk in progress but does not drop
  // B from the list.
  Manager().FireAlertTrigger(2, server);
  EXPECT_EQ(HeardBy("A"), (Entries{"A AlertTrigger 1 10.0.0.9 0", "A AlertTrigger 2 10.0.0.9 0"}));
  EXPECT_EQ(HeardBy("B"), (Entries{"B AlertTrigger 1 10.0.0.9 0", "B AlertTrigger 2 10.0.0.9 0"}));
  EXPECT_TRUE(HeardBy("C").empty());
  events.Clear();
  b.result = E_FAIL;
  Manager().FireServerHealth(server, SERVER_CRITICAL);
  EXPECT_EQ(Heard(), (Entries{"A ServerHealth 10.0.0.9 2", "B ServerHealth 10.0.0.9 2"}));
  // All three stay subscribed.
  EXPECT_EQ(c.refs, 2u);
  events.Clear();
  b.result = S_OK;
  Manager().FireServerHealth(server, SERVER_NORMAL);
  EXPECT_EQ(Heard().size(), 3u);
  SysFreeString(server);
}

TEST_F(ConnectionPointTest, BeforeInitAlertCountReachesSubscribersWithoutSink) {
  RecordingSubscriber& a = NewSubscriber("A");
  Subscribe(a);
  Manager().FireAlertTrigger(0, nullptr);
  EXPECT_EQ(Heard(), (Entries{"A AlertTrigger 0 (null) 0"}));
  // The empty log shows that the event went to the subscriber without any recorded call to a sink.
  EXPECT_TRUE(control->Log().empty());
}

TEST_F(ConnectionPointTest, EnumConnectionsIsASnapshotHoldingAServerLock) {
  RecordingSubscriber& a = NewSubscriber("A");
  RecordingSubscriber& b = NewSubscriber("B");
  const DWORD cookieA = Subscribe(a);
  const DWORD cookieB = Subscribe(b);
  // The baseline is taken after both subscriptions, so the later differences count the enumerators
  // alone.
  const LONG locks = ModuleLockCount();
  ComPtr<IEnumConnections> enumerator;
  ASSERT_EQ(Manager().EnumConnections(enumerator.put()), S_OK);
  EXPECT_EQ(ModuleLockCount(), locks + 1);
  // Later changes do not reach the snapshot, which keeps its own references.
  ASSERT_EQ(Manager().Unadvise(cookieA), S_OK);
  // A had three references: the test's, the list's and the snapshot's. Unadvise removed only the
  // list's.
  EXPECT_EQ(a.refs, 2u);
  CONNECTDATA data[3] = {};
  ULONG fetched = 0;
  // Asking for 3 when 2 are left returns S_FALSE but still delivers both, so a caller must go by
  // fetched and not by the result alone.
  EXPECT_EQ(enumerator->Next(3, data, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(data[0].pUnk, static_cast<IUnknown*>(&a));
  EXPECT_EQ(data[0].dwCookie, cookieA);
  EXPECT_EQ(data[1].pUnk, static_cast<IUnknown*>(&b));
  EXPECT_EQ(data[1].dwCookie, cookieB);
  // Next hands out a reference with each entry, and the caller must release it. Without these
  // calls the final counts of 1 and 2 would be too high.
  data[0].pUnk->Release();
  data[1].pUnk->Release();
  EXPECT_EQ(enumerator->Next(1, data, nullptr), S_FALSE);
  // The fetched pointer may be null only when a single entry is asked for, since otherwise the
  // caller could not tell how many arrived. This is refused even at the end of the list.
  EXPECT_EQ(enumerator->Next(2, data, nullptr), E_POINTER);
  EXPECT_EQ(enumerator->Reset(), S_OK);
  EXPECT_EQ(enumerator->Skip(1), S_OK);
  // After the reset and the skip of one, a single entry is left, so skipping 5 runs off the end.
  EXPECT_EQ(enumerator->Skip(5), S_FALSE);
  EXPECT_EQ(enumerator->Reset(), S_OK);
  ComPtr<IEnumConnections> clone;
  // The enumerator was rewound just before, so the clone starts at the first entry and its Next
  // below gives A.
  ASSERT_EQ(enumerator->Clone(clone.put()), S_OK);
  EXPECT_EQ(ModuleLockCount(), locks + 2);
  // With a dot this is the smart pointer's Reset, which releases the enumerator. The calls through
  // the arrow above rewind it. The clone has its own server lock, so one remains.
  enumerator.Reset();
  EXPECT_EQ(ModuleLockCount(), locks + 1);
  EXPECT_EQ(clone->Next(1, data, nullptr), S_OK);
  EXPECT_EQ(data[0].pUnk, static_cast<IUnknown*>(&a));
  data[0].pUnk->Release();
  clone.Reset();
  EXPECT_EQ(ModuleLockCount(), locks);
  EXPECT_EQ(a.refs, 1u);
  // B is still subscribed, so the list's reference stays beside the test's, while A is down to the
  // test's own.
  EXPECT_EQ(b.refs, 2u);
}

TEST_F(ConnectionPointTest, EnumConnectionPointsGivesTheOnePoint) {
  const LONG locks = ModuleLockCount();
  ComPtr<IEnumConnectionPoints> enumerator;
  EXPECT_EQ(Manager().EnumConnectionPoints(nullptr), E_POINTER);
  ASSERT_EQ(Manager().EnumConnectionPoints(enumerator.put()), S_OK);
  // Only a lower bound is checked while the enumerator is alive. The exact count is required again
  // once it is released.
  EXPECT_GE(ModuleLockCount(), locks + 1);
  IConnectionPoint* points[2] = {};
  ULONG fetched = 0;
  EXPECT_EQ(enumerator->Next(2, points, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 1u);
  EXPECT_EQ(points[0], static_cast<IConnectionPoint*>(&Manager()));
  // The reference that came with the point must go back too, before the lock count is compared.
  points[0]->Release();
  enumerator.Reset();
  EXPECT_EQ(ModuleLockCount(), locks);
}

}  // namespace
