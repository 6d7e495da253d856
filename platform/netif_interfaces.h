// What each backend gives the address cache of platform/netif.cpp: this machine's interface
// addresses, read afresh on every call.
#pragma once

#include <cstdint>
#include <vector>

namespace sentrel::platform {

// IPv4 addresses in network byte order, as sin_addr holds them; empty when the list cannot
// be read.
std::vector<std::uint32_t> ReadInterfaceAddresses();

}  // namespace sentrel::platform
