// soak-client ROLE: one client process of the soak harness, on the session bus it is given.
// It creates QRXSentrelMgr out of process and prints "ready <cookie>"; then, for each line on
// standard input: "init" calls Init and prints "init <hr>". End of input ends the process
// (a keeper's reference goes with it). Roles:
//   keeper   holds the object and calls Init on request; no subscription
//   ok       subscribes, prints each event and answers S_OK
//   sfalse   subscribes, prints each event and answers S_FALSE
//   hang     subscribes, prints each event and never answers (until it is killed)
//   die      subscribes, prints its first event and exits at once, inside that call
//   count    subscribes, prints nothing per event and answers S_OK; the line "count" on
//            standard input prints "count <sum of AlertTrigger counts> <ServerHealth events>"
// Event lines: "AlertTrigger <count> <server> <statusBar>" or "ServerHealth <server> <health>",
// flushed before the answer.
#include "manager/events_sink_base.h"
#include "platform/codepage.h"
#include "platform/com_ptr.h"
#include "tests/support/scripted_manager_client.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

namespace {

using sentrel::platform::ComPtr;

enum class Role { kKeeper, kOk, kSFalse, kHang, kDie, kCount };

class SoakSubscriber final : public EventsSinkBase {
 public:
  explicit SoakSubscriber(Role role) : role_(role) {}
  STDMETHOD(AlertTrigger)(LONG lAlertCount, BSTR bstrServer, LONG bStatusBar) override {
    if (role_ == Role::kCount) {
      alertCounts += lAlertCount;
      return S_OK;
    }
    std::printf("AlertTrigger %d %s %d\n", static_cast<int>(lAlertCount),
                sentrel::platform::BstrToUtf8(bstrServer).c_str(), static_cast<int>(bStatusBar));
    return Answer();
  }
  STDMETHOD(ServerHealth)(BSTR bstrServer, SERVER_HEALTH health) override {
    if (role_ == Role::kCount) {
      ++serverHealths;
      return S_OK;
    }
    std::printf("ServerHealth %s %d\n", sentrel::platform::BstrToUtf8(bstrServer).c_str(), static_cast<int>(health));
    return Answer();
  }

 private:
  HRESULT Answer() {
    std::fflush(stdout);
    switch (role_) {
      case Role::kSFalse: return S_FALSE;
      case Role::kHang:
        // Bounded only by the harness, which kills this process.
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
      case Role::kDie: ::_exit(0);
      default: return S_OK;
    }
  }
  Role role_;

 public:
  std::atomic<long long> alertCounts{0};
  std::atomic<long long> serverHealths{0};
};

bool ParseRole(const char* text, Role& role) {
  static constexpr struct {
    const char* name;
    Role role;
  } kRoles[] = {{"keeper", Role::kKeeper}, {"ok", Role::kOk}, {"sfalse", Role::kSFalse},
                {"hang", Role::kHang},     {"die", Role::kDie},      {"count", Role::kCount}};
  for (const auto& entry : kRoles) {
    if (std::strcmp(text, entry.name) == 0) {
      role = entry.role;
      return true;
    }
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  Role role = Role::kKeeper;
  if (argc < 2 || !ParseRole(argv[1], role)) {
    std::fprintf(stderr, "usage: soak-client keeper|ok|sfalse|hang|die|count\n");
    return 2;
  }
  SoakSubscriber subscriber(role);
  ComPtr<IQRXSentrelMgr> manager = sentrel::testing::CreateManagerOutOfProcess();
  if (!manager) return 1;
  ComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  if (role != Role::kKeeper) {
    const HRESULT hr = AdviseEvents(manager, &subscriber, point, cookie);
    if (FAILED(hr)) {
      std::printf("failed Advise 0x%08X\n", static_cast<unsigned>(hr));
      return 1;
    }
  }
  sentrel::testing::ServeInitRequests(manager.get(), cookie, [&](const std::string& line) {
    if (line == "count") {
      std::printf("count %lld %lld\n", subscriber.alertCounts.load(), subscriber.serverHealths.load());
    }
  });
  if (point) point->Unadvise(cookie);
  return 0;
}
