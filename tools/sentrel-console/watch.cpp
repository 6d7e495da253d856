// The watch command: a subscriber object printing one line per event, and the wait for an
// interrupt that ends it with Unadvise.
#include "tools/sentrel-console/watch.h"

#include "manager/events_sink_base.h"
#include "platform/codepage.h"
#include "platform/dbus.h"
#include "tools/sentrel-console/event_line.h"
#include "tools/sentrel-console/hresult_names.h"
#include "tools/sentrel-console/receiver_connection.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

namespace {

using sentrel::platform::ComPtr;

volatile std::sig_atomic_t interrupted = 0;

extern "C" void OnInterrupt(int) { interrupted = 1; }

// Lives on main's stack for the whole subscription.
class PrintingSubscriber final : public EventsSinkBase {
 public:
  explicit PrintingSubscriber(bool json) : json_(json) {}

  STDMETHOD(AlertTrigger)(LONG lAlertCount, BSTR bstrServer, LONG bStatusBar) override {
    Print({std::chrono::system_clock::now(), ConsoleEvent::Kind::kAlertTrigger, Server(bstrServer), lAlertCount,
           bStatusBar});
    return S_OK;
  }
  STDMETHOD(ServerHealth)(BSTR bstrServer, SERVER_HEALTH enumServerHealth) override {
    Print({std::chrono::system_clock::now(), ConsoleEvent::Kind::kServerHealth, Server(bstrServer),
           static_cast<std::int32_t>(enumServerHealth), 0});
    return S_OK;
  }

 private:
  static std::string Server(BSTR text) {
    return sentrel::platform::WideToUtf8(sentrel::platform::OleStringView(text == nullptr ? OLESTR("") : text, SysStringLen(text)));
  }
  void Print(const ConsoleEvent& event) {
    const std::string line = json_ ? FormatEventJson(event) : FormatEventText(event);
    std::lock_guard lock(outputMutex_);
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }

  bool json_;
  std::mutex outputMutex_;
};

}  // namespace

namespace {

constexpr auto kTick = std::chrono::milliseconds(50);
constexpr int kTicksPerOwnerCheck = 10;  // the bus is asked every half second

// Sleeps one tick; false once interrupted.
bool Tick() {
  if (interrupted != 0) return false;
  std::this_thread::sleep_for(kTick);
  return interrupted == 0;
}

// One subscription to one receiver process, identified by its unique bus name.
struct Subscription {
  ComPtr<IQRXSentrelMgr> manager;
  ComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  std::string owner;
};

// Connects, subscribes, says so and (with --init) calls Init; false after saying why not.
bool Subscribe(const WatchOptions& options, PrintingSubscriber& subscriber, Subscription& subscription,
               const char* subscribed) {
  subscription.manager = ConnectToReceiver();
  if (!subscription.manager) return false;
  subscription.owner = sentrel::platform::LocalServerOwner(CLSID_QRXSentrelMgr);
  HRESULT hr = AdviseEvents(subscription.manager, &subscriber, subscription.point, subscription.cookie);
  if (FAILED(hr)) {
    std::fprintf(stderr, "sentrel-console: subscribing to the receiver's events failed: %s\n", HresultName(hr).c_str());
    return false;
  }
  std::fprintf(stderr, "sentrel-console: %s\n", subscribed);
  if (options.init) {
    hr = subscription.manager->Init();
    std::fprintf(stderr, "sentrel-console: Init: %s\n", HresultName(hr).c_str());
  }
  return true;
}

}  // namespace

int RunWatch(const WatchOptions& options) {
  std::signal(SIGINT, &OnInterrupt);
  std::signal(SIGTERM, &OnInterrupt);
  PrintingSubscriber subscriber(options.json);
  Subscription subscription;
  if (!Subscribe(options, subscriber, subscription, "watching the receiver's events (Ctrl-C to stop)")) return 1;
  for (;;) {
    // Watch the receiver's bus name: gone, or owned by another process, means it left.
    bool left = false;
    for (int tick = 1; !left; ++tick) {
      if (!Tick()) break;
      if (tick % kTicksPerOwnerCheck == 0) left = sentrel::platform::LocalServerOwner(CLSID_QRXSentrelMgr) != subscription.owner;
    }
    if (!left) break;  // interrupted while subscribed
    std::fprintf(stderr, "sentrel-console: the receiver left the bus\n");
    // The process holding the old subscription is gone: its proxies go without Unadvise
    // (their releases fail at once on a name nobody or someone else owns).
    subscription = Subscription{};
    if (options.once) return 1;
    std::fprintf(stderr, "sentrel-console: waiting for it to come back (Ctrl-C to stop)\n");
    bool back = false;
    for (int tick = 1; !back; ++tick) {
      if (!Tick()) return 0;
      if (tick % kTicksPerOwnerCheck == 0) back = !sentrel::platform::LocalServerOwner(CLSID_QRXSentrelMgr).empty();
    }
    if (!Subscribe(options, subscriber, subscription, "the receiver is back; watching its events again")) return 1;
  }
  const HRESULT hr = subscription.point->Unadvise(subscription.cookie);
  if (FAILED(hr)) {
    std::fprintf(stderr, "sentrel-console: Unadvise: %s\n", HresultName(hr).c_str());
  }
  return 0;
}
