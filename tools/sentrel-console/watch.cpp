// The watch command: a subscriber object printing one line per event, and the wait for an
// interrupt that ends it with Unadvise.
#include "tools/sentrel-console/watch.h"

#include "manager/events_sink_base.h"
#include "platform/codepage.h"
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

int RunWatch(const WatchOptions& options) {
  std::signal(SIGINT, &OnInterrupt);
  std::signal(SIGTERM, &OnInterrupt);
  ComPtr<IQRXSentrelMgr> manager = ConnectToReceiver();
  if (!manager) return 1;
  PrintingSubscriber subscriber(options.json);
  ComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  HRESULT hr = AdviseEvents(manager, &subscriber, point, cookie);
  if (FAILED(hr)) {
    std::fprintf(stderr, "sentrel-console: subscribing to the receiver's events failed: %s\n", HresultName(hr).c_str());
    return 1;
  }
  std::fprintf(stderr, "sentrel-console: watching the receiver's events (Ctrl-C to stop)\n");
  if (options.init) {
    hr = manager->Init();
    std::fprintf(stderr, "sentrel-console: Init: %s\n", HresultName(hr).c_str());
  }
  while (interrupted == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  hr = point->Unadvise(cookie);
  if (FAILED(hr)) {
    std::fprintf(stderr, "sentrel-console: Unadvise: %s\n", HresultName(hr).c_str());
  }
  return 0;
}
