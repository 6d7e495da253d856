// Whether an address is this machine's: the cache of its interface addresses over the list
// each backend reads (platform/netif_interfaces.h).
#include "platform/netif.h"
#include "platform/netif_interfaces.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace sentrel::platform {
namespace {

class AddressCache {
 public:
  // A miss reads the list again at once; a hit on a list older than kMaxHitAge reads it
  // again too, so an address removed from this machine stops counting soon after.
  bool Contains(std::uint32_t address) {
    std::lock_guard<std::mutex> hold(lock_);
    const auto now = std::chrono::steady_clock::now();
    if (loaded_ && Find(address) && now - readAt_ < kMaxHitAge) return true;
    addresses_ = ReadInterfaceAddresses();
    readAt_ = now;
    loaded_ = true;
    return Find(address);
  }

 private:
  bool Find(std::uint32_t address) const {
    return std::find(addresses_.begin(), addresses_.end(), address) != addresses_.end();
  }

  static constexpr std::chrono::seconds kMaxHitAge{1};
  std::mutex lock_;
  bool loaded_ = false;
  std::chrono::steady_clock::time_point readAt_;
  std::vector<std::uint32_t> addresses_;
};

}  // namespace

bool IsOwnAddress(const sockaddr_in& address) {
  if (address.sin_family != AF_INET) return false;
  const std::uint32_t host = ntohl(address.sin_addr.s_addr);
  if ((host >> 24) == 127) return true;
  static AddressCache cache;
  return cache.Contains(address.sin_addr.s_addr);
}

}  // namespace sentrel::platform
