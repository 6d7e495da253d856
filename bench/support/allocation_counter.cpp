// malloc, calloc and realloc, counted and passed on to glibc's own allocator. operator new
// reaches malloc, and every loaded library binds to these, since the program's
// definitions come first in symbol lookup.
#include "support/allocation_counter.h"

#include <atomic>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define SENTREL_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define SENTREL_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef SENTREL_COUNT_ALLOCATIONS
#define SENTREL_COUNT_ALLOCATIONS 1
#endif

namespace {
std::atomic<std::uint64_t> allocations{0};
}  // namespace

namespace sentrel::bench {

bool AllocationCountingAvailable() { return SENTREL_COUNT_ALLOCATIONS != 0; }
std::uint64_t AllocationCount() { return allocations.load(std::memory_order_relaxed); }

}  // namespace sentrel::bench

#if SENTREL_COUNT_ALLOCATIONS

extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* memory, std::size_t size);

void* malloc(std::size_t size) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_malloc(size);
}

void* calloc(std::size_t count, std::size_t size) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}

void* realloc(void* memory, std::size_t size) noexcept {
  allocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(memory, size);
}
}

#endif
