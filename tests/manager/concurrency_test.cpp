// Fan-outs from two threads while subscribers come and go: meant for ThreadSanitizer, and
// checks that a subscriber is never released while a walk calls it.
#include "manager_fixture.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

using sentrel::testing::ManagerTest;

// Counts its calls, and fails the test if it is called after the list let it go.
class ChurnSubscriber final : public IQRXSentrelMgrEvents {
 public:
  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IQRXSentrelMgrEvents) return E_NOINTERFACE;
    *out = static_cast<IQRXSentrelMgrEvents*>(this);
    AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs; }
  // The count never deletes the object. The subscribers live on the test's stack, so refs can
  // still be read at the end even if it fell too low.
  STDMETHOD_(ULONG, Release)() override { return --refs; }
  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  STDMETHOD(AlertTrigger)(LONG, BSTR, LONG) override { return Called(); }
  STDMETHOD(ServerHealth)(BSTR, SERVER_HEALTH) override { return Called(); }

  HRESULT Called() {
    // One reference is the test's own, so a call made while the list or the walk holds the object
    // sees at least 2. If Unadvise dropped the list's reference during a walk that had taken none,
    // refs would read 1 here and the call would be counted.
    if (refs.load() < 2) ++calledUnheld;
    ++calls;
    return S_OK;
  }

  std::atomic<ULONG> refs{1};
  std::atomic<int> calls{0};
  std::atomic<int> calledUnheld{0};
};

TEST_F(ManagerTest, FanOutsFromTwoThreadsWhileSubscribersComeAndGo) {
  SetSetting(kValueStatusNotify, "1");
  QRXSentrelMgr& m = Manager();
  ASSERT_EQ(m.Init(), S_OK);
  constexpr int kSubscribers = 8;
  ChurnSubscriber subscribers[kSubscribers];
  ChurnSubscriber steady;
  DWORD steadyCookie = 0;
  ASSERT_EQ(m.Advise(&steady, &steadyCookie), S_OK);
  std::atomic<bool> done{false};
  std::atomic<bool> churnDone{false};
  BSTR server = SysAllocString(u"10.9.8.7");

  // Each fan-out thread runs at least 500 walks and keeps going while the churn lasts.
  std::thread alerts([&] {
    // The floor of 500 walks in each of the two threads gives the 1000 calls checked at the end.
    // The cap of 20000 ends the loop even if the churn is slow.
    for (int i = 0; i < 20000 && (i < 500 || !churnDone.load()); ++i) m.FireAlertTrigger(1, server);
  });
  std::thread health([&] {
    for (int i = 0; i < 20000 && (i < 500 || !churnDone.load()); ++i) m.FireServerHealth(server, SERVER_UNKNOWN);
  });
  std::thread settings([&] {
    IUpdateSettings* update = &m;
    for (int i = 0; i < 20 && !done.load(); ++i) update->ReloadSettings();
  });
  std::thread churn([&] {
    DWORD cookies[kSubscribers] = {};
    for (int round = 0; round < 300; ++round) {
      // Rounds 0 to 7 subscribe each entry in turn, rounds 8 to 15 remove them again, and so on.
      // Rounds 296 to 299 remove entries 0 to 3, so entries 4 to 7 are still subscribed when the
      // loop ends.
      const int k = round % kSubscribers;
      if (cookies[k] != 0) {
        EXPECT_EQ(m.Unadvise(cookies[k]), S_OK);
        cookies[k] = 0;
      } else {
        EXPECT_EQ(m.Advise(&subscribers[k], &cookies[k]), S_OK);
      }
      sentrel::platform::ComPtr<IEnumConnections> snapshot;
      EXPECT_EQ(m.EnumConnections(snapshot.put()), S_OK);
    }
    for (DWORD& cookie : cookies) {
      if (cookie != 0) m.Unadvise(cookie);
    }
    churnDone = true;
  });
  alerts.join();
  health.join();
  done = true;
  settings.join();
  churn.join();
  // Both fan-out threads pass this string, so it is freed only after they have joined.
  SysFreeString(server);
  EXPECT_EQ(m.Unadvise(steadyCookie), S_OK);
  EXPECT_GE(steady.calls, 1000);
  EXPECT_EQ(steady.calledUnheld, 0);

  for (ChurnSubscriber& s : subscribers) {
    EXPECT_EQ(s.calledUnheld, 0);
    // Only the test's own reference may remain, so the list, the walks and the snapshots must each
    // have released what they took.
    EXPECT_EQ(s.refs, 1u);
  }
}

}  // namespace
