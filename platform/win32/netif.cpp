// This machine's IPv4 addresses from GetAdaptersAddresses, cached and read again on a miss
// or when the list is over a second old.
#include "platform/netif.h"

#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <vector>

namespace sentrel::platform {
namespace {

// Addresses in network byte order, as sin_addr holds them.
std::vector<std::uint32_t> ReadInterfaceAddresses() {
  std::vector<std::uint32_t> addresses;
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<BYTE> buffer;
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the size query and the read: a few tries, then give up.
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    result = GetAdaptersAddresses(AF_INET, kFlags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return addresses;
  for (auto* adapter = reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()); adapter != nullptr;
       adapter = adapter->Next) {
    for (auto* unicast = adapter->FirstUnicastAddress; unicast != nullptr; unicast = unicast->Next) {
      const sockaddr* address = unicast->Address.lpSockaddr;
      if (address == nullptr || address->sa_family != AF_INET) continue;
      addresses.push_back(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
    }
  }
  return addresses;
}

class AddressCache {
 public:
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
