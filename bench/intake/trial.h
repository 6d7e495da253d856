// One trial of the intake benchmark: a paced blast of N traps at one receiver and the
// count of those that reached its far end.
#pragma once

#include "paced_sender.h"
#include "thread_cpu.h"

#include <cstdint>
#include <functional>

namespace sentrel::bench {

struct TrialResult {
  double requestedRate = 0;
  SendResult send;
  std::uint64_t received = 0;
  // How many had reached the far end when the last one was sent.
  std::uint64_t receivedAtBlastEnd = 0;
  // Kernel drops for a full receive buffer during the trial (the whole namespace).
  std::uint64_t bufferDrops = 0;
  // The busiest receiving thread's share of the blast's duration on a CPU.
  double busiestThreadShare = 0;
  // Nothing lost, and no more than kMostQueuedAtEnd of the trial still on its way when the
  // blast ended: a large buffer must not pass off a receiver slower than the blast.
  static constexpr double kMostQueuedAtEnd = 0.05;
  bool drainedInStep() const {
    return static_cast<double>(receivedAtBlastEnd) >= (1 - kMostQueuedAtEnd) * static_cast<double>(send.sent);
  }
  bool lossless() const { return send.error.empty() && send.sent > 0 && received == send.sent && drainedInStep(); }
};

// Reads how many traps the receiver has counted so far.
using ReceivedCount = std::function<std::uint64_t()>;

// Waits until the receiver is quiet, blasts count traps at rate to the port, then waits
// until all have been counted or the count has not moved for a while; threads tells how
// busy the receiver was during the blast. Bounded in time.
TrialResult RunTrial(PacedSender& sender, unsigned short port, const ReceivedCount& received, BusiestThread& threads,
                     std::uint64_t count, double rate);

}  // namespace sentrel::bench
