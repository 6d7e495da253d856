// The bounds on subscriptions: per client (the caller's connection) and in all, from the
// settings key with their defaults; refusals give CONNECT_E_ADVISELIMIT and are counted.
#include "manager/event_counters.h"
#include "manager_fixture.h"
#include "platform/posix/com_call_context.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using sentrel::testing::ManagerTest;
using sentrel::testing::RecordingSubscriber;

// Tests compare two readings of this counter rather than its absolute value, so refusals counted
// earlier in the same process do not disturb them.
std::uint64_t Refused() { return sentrel::manager::TheEventCounters().advisesRefused.load(); }

struct Attempt {
  const char* client;  // as the transport names the caller; "" inside the process
  HRESULT expected;
};

// The attempts of a row run in order against one manager and nothing is unadvised between them, so
// each expected result depends on how many earlier attempts were accepted.
struct BoundsCase {
  const char* name;
  const char* perClient;  // setting text; null: not set
  const char* inAll;
  std::vector<Attempt> attempts;
};

void PrintTo(const BoundsCase& row, std::ostream* out) { *out << row.name; }

class SubscriptionBoundsTest : public ManagerTest, public ::testing::WithParamInterface<BoundsCase> {
 protected:
  // The scope names the caller only until this returns, so successive attempts can come from
  // different clients.
  HRESULT AdviseAs(const char* client, DWORD* cookie) {
    sentrel::platform::CallContextScope caller(client);
    return Manager().Advise(&NewSubscriber(client), cookie);
  }
};

TEST_P(SubscriptionBoundsTest, EachAdviseIsTakenOrRefusedByTheBounds) {
  // Settings are written before the first Advise; a null leaves the value unset, which is how a
  // row reaches the defaults.
  if (GetParam().perClient != nullptr) SetSetting(kValueMaxSubscriptionsPerClient, GetParam().perClient);
  if (GetParam().inAll != nullptr) SetSetting(kValueMaxSubscriptions, GetParam().inAll);
  std::uint64_t refusals = 0;
  const std::uint64_t before = Refused();
  for (std::size_t i = 0; i < GetParam().attempts.size(); ++i) {
    const Attempt& attempt = GetParam().attempts[i];
    // The start value is not zero, so a refused Advise passes the check below only if it writes 0
    // to the cookie itself.
    DWORD cookie = 77;
    EXPECT_EQ(AdviseAs(attempt.client, &cookie), attempt.expected) << "attempt " << i << " of " << attempt.client;
    EXPECT_EQ(cookie != 0, attempt.expected == S_OK) << "attempt " << i;
    if (attempt.expected != S_OK) ++refusals;
  }
  EXPECT_EQ(Refused() - before, refusals);
}

std::vector<Attempt> Repeat(const char* client, int times, HRESULT expected) {
  return std::vector<Attempt>(static_cast<std::size_t>(times), Attempt{client, expected});
}

std::vector<Attempt> Join(std::vector<std::vector<Attempt>> parts) {
  std::vector<Attempt> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// In the third row the total of 3 is reached by 2 + 1 subscriptions, so ":1.9" is refused though
// it holds none, and ":1.7" though it holds 2 of its 5. In the second row the empty client name
// has its own bound of 2 like the others. In the last row "0" and "-4" are both ignored, so the
// 65th attempt is the first one refused.
INSTANTIATE_TEST_SUITE_P(
    Settings, SubscriptionBoundsTest,
    ::testing::Values(
        BoundsCase{"DefaultsSixtyFourPerClient", nullptr, nullptr,
                   Join({Repeat(":1.7", 64, S_OK), Repeat(":1.7", 2, CONNECT_E_ADVISELIMIT), Repeat(":1.8", 1, S_OK),
                         Repeat("", 1, S_OK)})},
        BoundsCase{"PerClientSetting", "2", nullptr,
                   Join({Repeat(":1.7", 2, S_OK), Repeat(":1.7", 1, CONNECT_E_ADVISELIMIT), Repeat(":1.8", 2, S_OK),
                         Repeat("", 2, S_OK), Repeat("", 1, CONNECT_E_ADVISELIMIT)})},
        BoundsCase{"InAllSetting", "5", "3",
                   Join({Repeat(":1.7", 2, S_OK), Repeat(":1.8", 1, S_OK), Repeat(":1.9", 1, CONNECT_E_ADVISELIMIT),
                         Repeat(":1.7", 1, CONNECT_E_ADVISELIMIT)})},
        BoundsCase{"NotAPositiveNumberGivesTheDefault", "0", "-4",
                   Join({Repeat(":1.7", 64, S_OK), Repeat(":1.7", 1, CONNECT_E_ADVISELIMIT)})}),
    [](const ::testing::TestParamInfo<BoundsCase>& info) { return std::string(info.param.name); });

// Sixteen clients with 64 subscriptions each give exactly 1024, filling the total without taking a
// client past its own default of 64.
TEST_F(ManagerTest, TheDefaultBoundInAllIsOneThousandAndTwentyFour) {
  DWORD cookie = 0;
  for (int client = 0; client < 16; ++client) {
    const std::string name = ":1." + std::to_string(client);
    sentrel::platform::CallContextScope caller(name);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(Manager().Advise(&NewSubscriber(name), &cookie), S_OK);
  }
  // This client holds no subscription yet, so only the bound in all can refuse it.
  sentrel::platform::CallContextScope caller(":1.99");
  const std::uint64_t before = Refused();
  EXPECT_EQ(Manager().Advise(&NewSubscriber("late"), &cookie), CONNECT_E_ADVISELIMIT);
  // The cookie went in holding the value of the last accepted Advise, so 0 shows that the refusal
  // overwrote it.
  EXPECT_EQ(cookie, 0u);
  EXPECT_EQ(Refused() - before, 1u);
}

TEST_F(ManagerTest, AnUnadvisedSubscriptionNoLongerCountsAgainstItsClient) {
  SetSetting(kValueMaxSubscriptionsPerClient, "1");
  sentrel::platform::CallContextScope caller(":1.7");
  DWORD first = 0;
  DWORD second = 0;
  ASSERT_EQ(Manager().Advise(&NewSubscriber("a"), &first), S_OK);
  EXPECT_EQ(Manager().Advise(&NewSubscriber("b"), &second), CONNECT_E_ADVISELIMIT);
  // With a bound of 1, the third Advise can succeed only if this call gives the place back.
  ASSERT_EQ(Manager().Unadvise(first), S_OK);
  EXPECT_EQ(Manager().Advise(&NewSubscriber("c"), &second), S_OK);
}

TEST_F(ManagerTest, AnObjectThatIsNoSinkIsCountedAsRefused) {
  // The object lives on the stack, so its reference counts are fixed numbers and Release never
  // deletes it.
  class NoSink final : public IUnknown {
   public:
    STDMETHOD(QueryInterface)(REFIID, void** out) override {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return 2; }
    STDMETHOD_(ULONG, Release)() override { return 1; }
  } noSink;
  const std::uint64_t before = Refused();
  DWORD cookie = 0;
  // The result differs from that of a full table, but the same counter goes up.
  EXPECT_EQ(Manager().Advise(&noSink, &cookie), CONNECT_E_CANNOTCONNECT);
  EXPECT_EQ(Refused() - before, 1u);
}

}  // namespace
