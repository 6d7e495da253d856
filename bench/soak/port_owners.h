// Which process holds a local UDP port: /proc/net/udp of this network namespace gives the
// socket's inode, /proc/<pid>/fd the processes that have it open.
#pragma once

#include <sys/types.h>

namespace sentrel::soak {

// Whether process pid has a UDP socket bound to port open.
bool HoldsUdpPort(pid_t pid, unsigned short port);

}  // namespace sentrel::soak
