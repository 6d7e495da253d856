// bench-pipeline: drives ProcessDatagram with the captured PET trap through the real
// parser, decoder and sink (journal on, in the raw listener's batches) and one in-process
// subscriber reached through the event notifier, and prints traps per second (until the
// last event was delivered) and allocations per trap. The last line is "traps/s: N".
#include "support/allocation_counter.h"
#include "manager/alert_manager.h"
#include "manager/event_counters.h"
#include "platform/com_library.h"
#include "platform/com_ptr.h"
#include "platform/prompt.h"
#include "platform/registry.h"
#include "settings/settings_store.h"
#include "support/in_process_subscriber.h"
#include "support/temp_registry.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Counts the events it hears; answers S_OK so the walk always reaches it.
class CountingSubscriber final : public sentrel::bench::InProcessSubscriber {
 public:
  STDMETHOD(AlertTrigger)(LONG, BSTR, LONG) override {
    ++events;
    return S_OK;
  }
  STDMETHOD(ServerHealth)(BSTR, SERVER_HEALTH) override {
    ++events;
    return S_OK;
  }

  std::atomic<std::uint64_t> events{0};
};

bool SetString(HKEY root, const char* path, const char* name, const std::string& value) {
  sentrel::platform::UniqueHkey key;
  if (RegCreateKeyA(root, path, key.put()) != ERROR_SUCCESS) return false;
  return RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

constexpr long kBatch = 64;

int Fail(const char* what) {
  std::fprintf(stderr, "bench-pipeline: %s\n", what);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The manager binds the receiver's fixed ports: run in a namespace of our own.
  if (std::getenv("SENTREL_IN_NETNS") == nullptr) {
    std::string self = argv[0];
    char* args[] = {const_cast<char*>(SENTREL_IN_NETNS_SCRIPT), self.data(), nullptr};
    (void)argc;
    ::execv(SENTREL_IN_NETNS_SCRIPT, args);
    return Fail("cannot start in a private network namespace");
  }
  const long traps = std::getenv("SENTREL_BENCH_TRAPS") != nullptr ? std::atol(std::getenv("SENTREL_BENCH_TRAPS")) : 200000;

  sentrel::testing::TempRegistry registry;
  sentrel::platform::SetPromptResponder([](const char*, const char*, UINT) { return 2; });
  sentrel::platform::LoadedLibrary* library = sentrel::platform::LoadServerLibrary(SENTREL_COMPONENTS_PATH);
  if (library == nullptr) return Fail("cannot load the component library");
  auto registerServer = reinterpret_cast<DllRegisterServerFn>(
      sentrel::platform::FindLibraryExport(library, "DllRegisterServer"));
  if (registerServer == nullptr || FAILED(registerServer())) return Fail("component registration failed");
  const std::string journal = registry.directory() + "/alerts.jsonl";
  if (!SetString(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brennick\\Maravel\\Console\\AlertSink", "JournalPath", journal) ||
      !SetString(HKEY_LOCAL_MACHINE, kSettingsKeyPath, kValueStatusNotify, "1") ||
      !SetString(HKEY_LOCAL_MACHINE, kSettingsKeyPath, kValueLaunchQRX, "1")) {
    return Fail("cannot write the settings");
  }

  std::ifstream file(std::string(SENTREL_FIXTURES_DIR) + "/pet-temperature.bin", std::ios::binary);
  const std::string datagram{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (datagram.empty()) return Fail("fixture pet-temperature.bin missing");
  const auto* bytes = reinterpret_cast<const BYTE*>(datagram.data());
  const auto count = static_cast<LONG>(datagram.size());

  auto manager = std::make_unique<QRXSentrelMgr>();
  if (manager->Init() != S_OK || manager->sink() == nullptr) return Fail("Init did not create the components");
  CountingSubscriber subscriber;
  DWORD cookie = 0;
  if (manager->Advise(&subscriber, &cookie) != S_OK) return Fail("Advise failed");

  // As the raw listener hands them on: batches of up to 64 datagrams, each batch's alerts
  // journaled with one write before their events go to the notifier.
  const auto run = [&](long n) {
    long failed = 0;
    for (long i = 0; i < n; i += kBatch) {
      manager->BeginBatch();
      for (long j = i; j < std::min(n, i + kBatch); ++j) {
        if (manager->ProcessDatagram(bytes, count) != S_OK) ++failed;
      }
      manager->EndBatch();
    }
    return failed;
  };
  run(2000);
  if (!manager->DrainEvents(std::chrono::seconds(60))) return Fail("the warm-up events were not delivered");
  const std::uint64_t allocationsBefore = sentrel::bench::AllocationCount();
  const auto start = std::chrono::steady_clock::now();
  const long failures = run(traps);
  // Done when every event has reached the subscriber too.
  if (!manager->DrainEvents(std::chrono::seconds(120))) return Fail("the events were not delivered");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::uint64_t allocations = sentrel::bench::AllocationCount() - allocationsBefore;

  manager->Unadvise(cookie);
  manager.reset();
  std::printf("datagram: %ld bytes, pet-temperature.bin\n", static_cast<long>(count));
  std::printf("set-up: in process, journal on (batches of %ld), gsStatusNotify and gsLaunchQRX on, one in-process "
              "subscriber, events delivered by the notifier's lane\n",
              kBatch);
  std::printf("traps: %ld in %.3f s (%ld failed), events heard: %llu, merged under a full queue: %llu\n", traps,
              seconds, failures, static_cast<unsigned long long>(subscriber.events.load()),
              static_cast<unsigned long long>(sentrel::manager::TheEventCounters().eventsMerged.load()));
  std::printf("per trap: %.3f us\n", seconds * 1e6 / static_cast<double>(traps));
  if (sentrel::bench::AllocationCountingAvailable()) {
    std::printf("allocations per trap: %.2f\n", static_cast<double>(allocations) / static_cast<double>(traps));
  } else {
    std::printf("allocations per trap: not counted under a sanitizer\n");
  }
  std::printf("traps/s: %.0f\n", static_cast<double>(traps) / seconds);
  return failures == 0 ? 0 : 1;
}
