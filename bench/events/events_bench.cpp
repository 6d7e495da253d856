// bench-events: how fast the receiver's events reach subscribers in other processes. The
// program is the server (the real manager's class object registered for
// CLSCTX_LOCAL_SERVER on a private bus) and, run again with "subscriber", each subscriber:
// it advises a sink that notes CLOCK_MONOTONIC on every AlertTrigger, answers S_OK, and
// prints "<sequence> <ns>" per event when told to stop. The server fires numbered events
// back to back; the manager's notifier delivers them on its own threads, so a run's time
// is from the first fire until every subscriber has answered the last event.
#include "dbus/child_process.h"
#include "dbus/private_bus.h"
#include "manager/alert_manager.h"
#include "manager/class_factory.h"
#include "manager/events_sink_base.h"
#include "manager/interfaces.h"
#include "platform/com_ptr.h"
#include "support/temp_registry.h"

#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using sentrel::platform::ComPtr;

// Warm-up events are fired with negative numbers, -1 to -200, so that their arrivals can be told
// from the measured ones, 1 to 3000.
constexpr int kWarmupEvents = 200;
constexpr int kMeasuredEvents = 3000;

// CLOCK_MONOTONIC is shared by the processes of one machine, so a subscriber's arrival time can be
// subtracted from the server's fire time.
long long MonotonicNs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

class TimingSink final : public EventsSinkBase {
 public:
  STDMETHOD(AlertTrigger)(LONG lAlertCount, BSTR, LONG) override {
    // Taken before the lock, so waiting for the mutex does not count as delivery time.
    const long long at = MonotonicNs();
    std::lock_guard lock(mutex_);
    arrivals_.emplace_back(lAlertCount, at);
    return S_OK;
  }
  STDMETHOD(ServerHealth)(BSTR, SERVER_HEALTH) override { return S_OK; }

  // Returns a copy made under the lock, so the caller can walk it while further events arrive.
  std::vector<std::pair<LONG, long long>> arrivals() {
    std::lock_guard lock(mutex_);
    return arrivals_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::pair<LONG, long long>> arrivals_;
};

// The subscriber's side of a line protocol with Measure: it prints "ready" or "failed", waits for
// one line on standard input, then prints its arrivals and closes with "end".
int RunSubscriber() {
  TimingSink sink;
  ComPtr<IQRXSentrelMgr> manager;
  ComPtr<IConnectionPoint> point;
  DWORD cookie = 0;
  HRESULT hr = CoCreateInstance(CLSID_QRXSentrelMgr, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRXSentrelMgr,
                                manager.put_void());
  if (SUCCEEDED(hr)) hr = AdviseEvents(manager, &sink, point, cookie);
  std::printf(SUCCEEDED(hr) ? "ready\n" : "failed 0x%08X\n", static_cast<unsigned>(hr));
  // Output to a pipe is buffered in full, so without the flush the server would wait for "ready"
  // until its time ran out.
  std::fflush(stdout);
  if (FAILED(hr)) return 1;
  std::string line;
  std::getline(std::cin, line);  // until told to stop (or end of input)
  // The subscription ends before the arrivals are listed and before the sink, a local object, is
  // destroyed.
  point->Unadvise(cookie);
  for (const auto& [sequence, at] : sink.arrivals()) std::printf("%d %lld\n", sequence, at);
  std::printf("end\n");
  std::fflush(stdout);
  return 0;
}

// Writes the default value (the null name) of the class key or of a key below it. An empty subKey
// means the class key itself.
void SetClassValue(const std::string& subKey, const std::string& value) {
  sentrel::platform::UniqueHkey key;
  const std::string path = std::string("CLSID\\") + SENTREL_CLSID_TEXT + subKey;
  RegCreateKeyExA(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.put(), nullptr);
  RegSetValueExA(key.get(), nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
}

// Sorts its own copy and takes the element at the index rounded down, without interpolating. For
// 3000 values the median is index 1499 (0.5 * 2999 = 1499.5) and p99 is index 2969.
long long Percentile(std::vector<long long> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto index = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
  return values[index];
}

bool Measure(QRXSentrelMgr& manager, const std::string& self, int subscribers) {
  std::vector<std::unique_ptr<sentrel::testing::ChildProcess>> children;
  for (int i = 0; i < subscribers; ++i) {
    children.push_back(std::make_unique<sentrel::testing::ChildProcess>(std::vector<std::string>{self, "subscriber"}));
    // Each child must report before the next is started, so all are subscribed when the first
    // event is fired. A timeout gives an empty string and fails like a wrong answer.
    if (children.back()->ReadLine(15s).value_or("") != "ready") {
      std::fprintf(stderr, "bench-events: subscriber %d did not subscribe\n", i + 1);
      return false;
    }
  }
  sentrel::platform::Bstr server = sentrel::platform::Bstr::FromUtf8("192.0.2.10");
  std::map<LONG, long long> fired;
  for (LONG sequence = 1; sequence <= kWarmupEvents; ++sequence) manager.FireAlertTrigger(-sequence, server.get());
  // The queue must be empty before the clock starts, or the measured time would include delivering
  // the warm-up events.
  if (!manager.DrainEvents(60s)) {
    std::fprintf(stderr, "bench-events: the warm-up events were not delivered within 60 s\n");
    return false;
  }
  const long long start = MonotonicNs();
  for (LONG sequence = 1; sequence <= kMeasuredEvents; ++sequence) {
    // Noted before the call, so the latency includes the time spent inside FireAlertTrigger.
    fired[sequence] = MonotonicNs();
    manager.FireAlertTrigger(sequence, server.get());
  }
  const long long firedFor = MonotonicNs() - start;
  // A timeout here is only reported. The delivery count at the end decides whether the run passed.
  if (!manager.DrainEvents(120s)) std::fprintf(stderr, "bench-events: events still queued after 120 s\n");
  const long long elapsed = MonotonicNs() - start;
  std::vector<long long> latencies;
  for (auto& child : children) {
    child->Write("stop\n");
    for (;;) {
      std::optional<std::string> line = child->ReadLine(30s);
      // No line means a timeout or a child that has gone. What it had sent by then is kept, and
      // the shortfall shows in the count.
      if (!line || *line == "end") break;
      LONG sequence = 0;
      long long at = 0;
      // Lines that do not hold both numbers are skipped, and so are the warm-up events with their
      // negative sequence.
      if (std::sscanf(line->c_str(), "%d %lld", &sequence, &at) == 2 && sequence > 0) {
        latencies.push_back(at - fired[sequence]);
      }
    }
  }
  // The rate counts an event once however many subscribers get it: 3000 events in 0.5 s is 6000
  // events/s with one subscriber or with ten.
  const double seconds = static_cast<double>(elapsed) / 1e9;
  std::printf("%2d subscriber%s: %8.0f events/s delivered (each to every subscriber), firing %6.1f us per event, "
              "%6zu deliveries, latency from fire: median %7.1f us, p99 %7.1f us\n",
              subscribers, subscribers == 1 ? " " : "s", kMeasuredEvents / seconds,
              static_cast<double>(firedFor) / 1e3 / kMeasuredEvents, latencies.size(),
              static_cast<double>(Percentile(latencies, 0.5)) / 1e3,
              static_cast<double>(Percentile(latencies, 0.99)) / 1e3);
  // With ten subscribers this asks for 30000 latencies, one for each event at each subscriber.
  return latencies.size() == static_cast<std::size_t>(kMeasuredEvents * subscribers);
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before anything else, so a child goes straight to subscribing and sets up no bus or
  // registry of its own.
  if (argc > 1 && std::string(argv[1]) == "subscriber") return RunSubscriber();
  std::string self = argv[0];
  // The path is used again by the script and to start the subscribers, so it is made absolute
  // where possible. realpath allocates the result, hence the free.
  if (char* resolved = ::realpath(argv[0], nullptr)) {
    self = resolved;
    std::free(resolved);
  }
  if (std::getenv("SENTREL_IN_NETNS") == nullptr) {
    // execv returns only on failure, so the two lines after it run only when the script could not
    // be started.
    char* args[] = {const_cast<char*>(SENTREL_IN_NETNS_SCRIPT), self.data(), nullptr};
    ::execv(SENTREL_IN_NETNS_SCRIPT, args);
    std::perror("bench-events: in-netns");
    return 1;
  }
  sentrel::testing::PrivateBus bus;
  if (!bus.ready()) {
    std::fprintf(stderr, "bench-events: no private dbus-daemon\n");
    return 1;
  }
  sentrel::testing::TempRegistry registry;
  SetClassValue("", "QRXSentrelMgr Class");
  SetClassValue("\\ProgID", "QRXSentrelManager.QRXSentrelMgr.1");
  SetClassValue("\\VersionIndependentProgID", "QRXSentrelManager.QRXSentrelMgr");
  ComPtr<IUnknown> classObject;
  DWORD cookie = 0;
  // The chain stops at the first failure. Its last test makes sure there is a manager, since
  // Measure is handed *ProcessManager().
  if (FAILED(CreateManagerClassObject(classObject.put())) ||
      FAILED(CoRegisterClassObject(CLSID_QRXSentrelMgr, classObject.get(), CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                   &cookie)) ||
      ProcessManager() == nullptr) {
    std::fprintf(stderr, "bench-events: the manager could not be registered\n");
    return 1;
  }
  std::printf("bench-events: FireAlertTrigger in the server to subscriber processes over D-Bus, %d events each run\n",
              kMeasuredEvents);
  const bool one = Measure(*ProcessManager(), self, 1);
  // A separate statement, so the run with ten subscribers takes place even if the first one
  // failed.
  const bool ten = Measure(*ProcessManager(), self, 10);
  // _Exit neither runs destructors nor flushes stdio, so results still in the buffer would be lost
  // without this.
  std::fflush(stdout);
  std::_Exit(one && ten ? 0 : 1);
}
