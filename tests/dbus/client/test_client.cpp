// dbus-test-client ANSWER [DELAY_MS]: a subscriber process for the transport tests. It
// creates QRXSentrelMgr out of process, subscribes, prints "ready", and for each event
// prints "<event> <args> <CLOCK_MONOTONIC ns>" (flushed before it answers), then answers
// ANSWER (S_OK, S_FALSE or a hex HRESULT) after DELAY_MS. On end of standard input it
// unsubscribes, prints "done <hr>" and exits 0.
#include "manager/events_sink_base.h"
#include "platform/codepage.h"
#include "platform/com_ptr.h"
#include "tests/support/scripted_manager_client.h"

#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace {

using sentrel::platform::ComPtr;

long long MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

class PrintingSink final : public EventsSinkBase {
 public:
  PrintingSink(HRESULT answer, int delayMs) : answer_(answer), delayMs_(delayMs) {}
  STDMETHOD(AlertTrigger)(LONG lAlertCount, BSTR bstrServer, LONG bStatusBar) override {
    std::printf("AlertTrigger %d %s %d %lld\n", lAlertCount, sentrel::platform::BstrToUtf8(bstrServer).c_str(),
                bStatusBar, MonotonicNs());
    return Answer();
  }
  STDMETHOD(ServerHealth)(BSTR bstrServer, SERVER_HEALTH health) override {
    std::printf("ServerHealth %s %d %lld\n", sentrel::platform::BstrToUtf8(bstrServer).c_str(),
                static_cast<int>(health), MonotonicNs());
    return Answer();
  }

 private:
  HRESULT Answer() {
    std::fflush(stdout);
    if (delayMs_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delayMs_));
    return answer_;
  }
  HRESULT answer_;
  int delayMs_;
};

HRESULT ParseAnswer(const char* text) {
  if (std::strcmp(text, "S_OK") == 0) return S_OK;
  if (std::strcmp(text, "S_FALSE") == 0) return S_FALSE;
  return static_cast<HRESULT>(std::strtoul(text, nullptr, 16));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  PrintingSink sink(ParseAnswer(argv[1]), argc > 2 ? std::atoi(argv[2]) : 0);
  ComPtr<IQRXSentrelMgr> manager = sentrel::testing::CreateManagerOutOfProcess();
  if (!manager) return 1;
  ComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  HRESULT hr = AdviseEvents(manager, &sink, point, cookie);
  if (FAILED(hr)) {
    std::printf("failed Advise 0x%08X\n", static_cast<unsigned>(hr));
    return 1;
  }
  sentrel::testing::ServeInitRequests(manager.get(), cookie);
  hr = point->Unadvise(cookie);
  std::printf("done 0x%08X\n", static_cast<unsigned>(hr));
  std::fflush(stdout);
  return 0;
}
