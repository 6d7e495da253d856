// What the trap listeners and the alert pipeline have seen since the process started.
// Written with relaxed increments on the listener thread, read at any time (metrics,
// sentrel-console status); each counter is exact on its own, the set is not a snapshot.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace sentrel::traps {

// The parser's failure kinds are counted by index; the last slot takes anything unnamed.
inline constexpr std::size_t kMalformedKinds = 24;

struct IntakeCounters {
  std::atomic<std::uint64_t> rawDatagrams{0};      // datagrams the raw UDP 162 listener read
  std::atomic<std::uint64_t> serviceTraps{0};      // traps the trap-service listener took
  std::atomic<std::uint64_t> trapsAccepted{0};     // traps that became an alert record
  std::atomic<std::uint64_t> malformed[kMalformedKinds]{};  // refused by the parser, by error
  std::atomic<std::uint64_t> kernelDrops{0};       // dropped by the kernel before the receiver saw them
  std::atomic<std::uint64_t> alertsToSink{0};      // alerts the sink took
  std::atomic<std::uint64_t> journalWriteFailures{0};  // alerts the sink could not journal
};

inline IntakeCounters& TheIntakeCounters() {
  static IntakeCounters counters;
  return counters;
}

inline void CountOne(std::atomic<std::uint64_t>& counter, std::uint64_t by = 1) {
  counter.fetch_add(by, std::memory_order_relaxed);
}

}  // namespace sentrel::traps
