// The soak run's scenarios and what they share. Each adds its figures and checks to the
// summary and never waits without a bound.
#pragma once

#include "soak_environment.h"
#include "summary.h"
#include "trap_factory.h"

#include <cstdint>

namespace sentrel::soak {

struct SoakConfig {
  std::uint64_t burstTraps = 1000000;  // SENTREL_SOAK_TRAPS
  std::uint64_t mixedTraps = 1000000;  // SENTREL_SOAK_MIXED_TRAPS (valid ones; a tenth more are broken)
  double rate = 0;                     // SENTREL_SOAK_RATE; 0: found by a short search
  double rateMargin = 0.6;             // SENTREL_SOAK_RATE_MARGIN: share of the found rate the bursts use
  int killRounds = 20;                 // SENTREL_SOAK_KILL_ROUNDS
  double killLoadRate = 20000;         // SENTREL_SOAK_KILL_RATE
};

struct SoakContext {
  SoakEnvironment& environment;
  const TrapFactory& factory;
  Summary& summary;
  SoakConfig config;
  // Sequence numbers are never reused within a run.
  std::uint32_t nextSequence = 1;
};

// The highest rate at which a trial lost nothing, with both notifications on and a console
// attached; 0 when even the first lost traps.
double FindLosslessRate(SoakContext& context);
// notifications: gsStatusNotify and gsWhenQRXMon on and one console attached (soak-client
// count), which must hear of every journaled alert; off: neither.
void RunBurst(SoakContext& context, const char* name, std::uint64_t traps, unsigned malformedEvery, double rate,
              bool notifications);
void RunSubscribers(SoakContext& context);
void RunKillRounds(SoakContext& context);
void RunTwoReceivers(SoakContext& context);

// Waits until the journal at path stops growing for quiet (or reaches lines when that is not
// 0), at most timeout; the newlines counted from offset on are added to lines.
std::uint64_t WaitForJournal(const std::string& path, std::uint64_t& offset, std::uint64_t expectedLines,
                             std::chrono::milliseconds quiet, std::chrono::milliseconds timeout);

}  // namespace sentrel::soak
