// The receiver's counters in the Prometheus text exposition format (version 0.0.4): one
// snapshot of plain numbers, and the text made from it, with nothing else involved.
#pragma once

#include "traps/intake_counters.h"

#include <array>
#include <cstdint>
#include <string>

namespace sentrel::service {

struct MetricsSnapshot {
  std::uint64_t rawDatagrams = 0;
  std::uint64_t serviceTraps = 0;
  std::uint64_t trapsAccepted = 0;
  std::array<std::uint64_t, traps::kMalformedKinds> malformed{};
  std::uint64_t kernelDrops = 0;
  std::uint64_t alertsToSink = 0;
  std::uint64_t journalWriteFailures = 0;
  std::uint64_t alertTriggersFired = 0;
  std::uint64_t serverHealthsFired = 0;
  std::uint64_t walksEndedByFailure = 0;
  std::uint64_t walksEndedByFalse = 0;
  std::uint64_t walksEndedByTimeout = 0;
  std::uint64_t eventsMerged = 0;
  std::int64_t queueDepth = 0;
  std::int64_t subscribers = 0;
  std::uint64_t advisesRefused = 0;
  std::uint64_t sinksSkipped = 0;
  std::uint64_t viewerDatagramsAccepted = 0;
  std::uint64_t viewerDatagramsRefused = 0;
};

// Reads every counter of the process once (each exact, the set not one instant).
MetricsSnapshot TakeMetricsSnapshot();

// The reason label of a malformed-datagram slot: the parser's error in snake case
// ("truncated_length"), "unknown" for the slot of reasons the parser did not name.
std::string MalformedReasonLabel(std::size_t slot);

// The exposition text: HELP and TYPE for each family, then its samples, every family
// present even at zero, so a scraper sees a series from the first scrape on.
std::string FormatMetrics(const MetricsSnapshot& snapshot);

inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

}  // namespace sentrel::service
