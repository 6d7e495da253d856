// Counts heap allocations made anywhere in the process, the component library included,
// by standing in for malloc and friends. Not available under the sanitizers, which bring
// their own allocator.
#pragma once

#include <cstdint>

namespace sentrel::bench {

bool AllocationCountingAvailable();
std::uint64_t AllocationCount();

}  // namespace sentrel::bench
