// What the event fan-outs and the connection point have done since the process started:
// relaxed increments where the work happens, read at any time by the metrics exporter.
#pragma once

#include <atomic>
#include <cstdint>

namespace sentrel::manager {

struct EventCounters {
  std::atomic<std::uint64_t> alertTriggersFired{0};   // AlertTrigger events queued or sent
  std::atomic<std::uint64_t> serverHealthsFired{0};   // ServerHealth events queued or sent
  std::atomic<std::uint64_t> walksEndedByFailure{0};  // a subscriber answered a failure
  std::atomic<std::uint64_t> walksEndedByFalse{0};    // a subscriber answered S_FALSE
  std::atomic<std::uint64_t> walksEndedByTimeout{0};  // a subscriber's call ran past its bound
  std::atomic<std::uint64_t> eventsMerged{0};         // pending events merged while the queue was full
  std::atomic<std::int64_t> queueDepth{0};            // events waiting for delivery now
  std::atomic<std::int64_t> subscribers{0};           // occupied subscriber slots now
  std::atomic<std::uint64_t> advisesRefused{0};       // Advise refused by a bound or a sink that is not one
  std::atomic<std::uint64_t> sinksSkipped{0};         // events not waited on at a sink that kept timing out
  std::atomic<std::uint64_t> eventsDropped{0};        // events that found the queue past twice its bound with nothing to merge into
};

inline EventCounters& TheEventCounters() {
  static EventCounters counters;
  return counters;
}

}  // namespace sentrel::manager
