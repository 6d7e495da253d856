// Rates are searched by what was asked of the sender; what is reported is what it
// achieved, so a sender that falls behind never inflates a receiver's figure.
#include "rate_search.h"

#include <algorithm>
#include <chrono>

namespace sentrel::bench {
namespace {

// A lossless trial whose sender achieved less than this share of the request means the
// sender, not the receiver, is the limit.
constexpr double kSenderShortfall = 0.9;
// How far below the start rate the search goes when even the start loses traps.
constexpr int kMaxHalvings = 4;

}  // namespace

SearchResult FindLosslessRate(const Trial& trial, const SearchLimits& limits) {
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  auto outOfTime = [&] {
    return std::chrono::duration<double>(Clock::now() - start).count() > limits.budgetSeconds;
  };

  SearchResult result;
  double passed = 0;  // requested rate of the fastest lossless trial
  double failed = 0;  // requested rate of the slowest lossy trial
  auto run = [&](double rate) {
    const TrialResult t = trial(rate);
    if (t.lossless()) {
      passed = std::max(passed, rate);
      result.losslessRate = std::max(result.losslessRate, t.send.rate());
    } else {
      failed = failed == 0 ? rate : std::min(failed, rate);
    }
    return t;
  };

  for (double rate = limits.startRate;; rate *= 2) {
    if (outOfTime()) {
      result.limit = "time budget";
      return result;
    }
    const TrialResult t = run(rate);
    if (!t.lossless()) {
      result.limit = "traps lost";
      break;
    }
    if (t.send.rate() < kSenderShortfall * rate) {
      result.limit = "sender limit";
      return result;
    }
    if (rate * 2 > limits.capRate) {
      result.limit = "rate cap";
      return result;
    }
  }

  for (int i = 0; passed == 0 && i < kMaxHalvings && !outOfTime(); ++i) run(failed / 2);
  if (passed == 0) return result;

  for (int i = 0; i < limits.maxBisections && failed - passed > limits.precision * passed && !outOfTime(); ++i) {
    run((passed + failed) / 2);
  }
  return result;
}

}  // namespace sentrel::bench
