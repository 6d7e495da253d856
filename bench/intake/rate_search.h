// The search for a receiver's highest lossless rate: doubling from a start rate until a
// trial loses traps (or a cap or the sender's own limit is reached), then bisection.
#pragma once

#include "trial.h"

#include <functional>
#include <string>

namespace sentrel::bench {

struct SearchLimits {
  double startRate = 10000;
  double capRate = 2000000;
  // Bisection stops when the gap is below this share of the lower rate, or after
  // maxBisections trials.
  double precision = 0.03;
  int maxBisections = 6;
  // No new trial starts after this many seconds.
  double budgetSeconds = 50;
};

struct SearchResult {
  // The achieved send rate of the fastest lossless trial; 0 when none was lossless.
  double losslessRate = 0;
  // What ended the search upward: "traps lost", "rate cap", "sender limit", "time budget".
  std::string limit;
};

using Trial = std::function<TrialResult(double rate)>;

SearchResult FindLosslessRate(const Trial& trial, const SearchLimits& limits);

}  // namespace sentrel::bench
