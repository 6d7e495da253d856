// A benchmark counter for heap allocations per iteration, measured over the timed loop.
#pragma once

#include "support/allocation_counter.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace sentrel::bench {

// Take one before the loop; Report after it sets "allocs/op".
class AllocationsPerOp {
 public:
  AllocationsPerOp() : start_(AllocationCount()) {}
  void Report(benchmark::State& state) const {
    if (!AllocationCountingAvailable()) return;
    state.counters["allocs/op"] = benchmark::Counter(static_cast<double>(AllocationCount() - start_),
                                                     benchmark::Counter::kAvgIterations);
  }

 private:
  std::uint64_t start_;
};

}  // namespace sentrel::bench
