// The network namespace's UDP counters, read from /proc/net/snmp: how many datagrams the
// kernel dropped because a receive buffer was full.
#pragma once

#include <cstdint>

namespace sentrel::bench {

// RcvbufErrors of this network namespace; 0 when the counters cannot be read.
std::uint64_t UdpReceiveBufferErrors();

}  // namespace sentrel::bench
