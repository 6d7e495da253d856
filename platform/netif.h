// This machine's own IPv4 addresses: whether a datagram's sender is this host.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#endif

namespace sentrel::platform {

// True for the loopback network 127.0.0.0/8 and for every address of one of this machine's
// interfaces. The interface list is cached and read again (once) when an address is not in
// it, so an address added after the first call is recognised.
bool IsOwnAddress(const sockaddr_in& address);

}  // namespace sentrel::platform
