// Blaster: one thread's paced stream of trap datagrams at 127.0.0.1:162, sent in sendmmsg
// batches on a fixed schedule from the start (a late batch is caught up, not skipped).
#pragma once

#include "trap_factory.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace sentrel::soak {

struct StreamPlan {
  std::uint32_t firstSequence = 0;
  std::uint64_t validCount = 0;
  // One datagram in this many is a broken one (0: none), kinds in turn.
  unsigned malformedEvery = 0;
};

struct BlastResult {
  std::uint64_t validSent = 0;
  std::uint64_t malformedSent = 0;
  double seconds = 0;
  std::string error;  // empty on success
  double rate() const {
    return seconds > 0 ? static_cast<double>(validSent + malformedSent) / seconds : 0;
  }
};

class Blaster {
 public:
  // source: the loopback address the datagrams come from ("127.0.0.1" by default).
  Blaster(const TrapFactory& factory, const std::string& source = "127.0.0.1");
  Blaster(const Blaster&) = delete;
  Blaster& operator=(const Blaster&) = delete;
  ~Blaster();

  // Sends the plan at about rate datagrams per second; ends early when stop becomes true
  // or after timeoutSeconds.
  BlastResult Send(const StreamPlan& plan, double rate, double timeoutSeconds,
                   const std::atomic<bool>* stop = nullptr);

 private:
  const TrapFactory& factory_;
  int socket_ = -1;
};

// One datagram (e.g. a viewer command) from 127.0.0.1 to the port; true when it was sent.
bool SendDatagram(unsigned short port, const std::string& text);

// RcvbufErrors of this network namespace's UDP counters (/proc/net/snmp).
std::uint64_t UdpReceiveBufferErrors();

}  // namespace sentrel::soak
