// This machine's own IPv4 addresses: whether a datagram's sender is this host.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <netinet/in.h>
#endif

namespace sentrel::platform {

// True for the loopback network 127.0.0.0/8 and for every address of one of this machine's
// interfaces. The interface list is cached; it is read again (once) when an address is not
// in it, so an address added later is recognised at once, and when it is over a second old,
// so an address removed from this machine stops counting a second later at most.
bool IsOwnAddress(const sockaddr_in& address);

}  // namespace sentrel::platform
