// The library's lock count: objects alive, factory references handed out, LockServer.
#include "components/com/module_count.h"

#include <atomic>

namespace sentrel::components {
namespace {
std::atomic<long> libraryLocks{0};
}

void LockLibrary() { libraryLocks.fetch_add(1, std::memory_order_relaxed); }
void UnlockLibrary() { libraryLocks.fetch_sub(1, std::memory_order_acq_rel); }
bool LibraryInUse() { return libraryLocks.load(std::memory_order_acquire) != 0; }

}  // namespace sentrel::components
