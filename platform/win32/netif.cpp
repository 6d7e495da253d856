// This machine's IPv4 addresses from GetAdaptersAddresses.
#include "platform/netif_interfaces.h"

#include <winsock2.h>
#include <iphlpapi.h>
#include <windows.h>

#include <cstdint>
#include <vector>

namespace sentrel::platform {

// Returns one entry per IPv4 unicast address, in network byte order and with loopback and repeats
// left in; an empty list can also mean that the query failed.
std::vector<std::uint32_t> ReadInterfaceAddresses() {
  std::vector<std::uint32_t> addresses;
  constexpr ULONG kFlags = GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_SKIP_DNS_SERVER;
  ULONG size = 16 * 1024;
  std::vector<BYTE> buffer;
  // Starts as overflow so that the loop makes its first call.
  ULONG result = ERROR_BUFFER_OVERFLOW;
  // The list may grow between the size query and the read: a few tries, then give up.
  for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
    buffer.resize(size);
    // On overflow the call writes the needed byte count to size, which the next resize uses.
    result = GetAdaptersAddresses(AF_INET, kFlags, nullptr,
                                  reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
  }
  if (result != NO_ERROR) return addresses;
  // The adapter nodes and their socket addresses point into buffer, so it must stay unchanged
  // during the walk.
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

}  // namespace sentrel::platform
