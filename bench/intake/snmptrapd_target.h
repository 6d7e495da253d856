// SnmptrapdTarget: net-snmp's snmptrapd started as a child on a loopback port, accepting
// community "public" and printing one line per trap to a pipe that a thread counts.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

namespace sentrel::bench {

class SnmptrapdTarget {
 public:
  static constexpr unsigned short kPort = 10162;

  // receiveBufferBytes 0 leaves snmptrapd's socket buffer at the system default.
  explicit SnmptrapdTarget(int receiveBufferBytes = 0) : receiveBufferBytes_(receiveBufferBytes) {}
  SnmptrapdTarget(const SnmptrapdTarget&) = delete;
  SnmptrapdTarget& operator=(const SnmptrapdTarget&) = delete;
  // Ends the child and its reader.
  ~SnmptrapdTarget();

  // Writes the configuration into a temporary directory, starts snmptrapd and waits (at
  // most a few seconds) until it says it is up. Empty on success; what failed otherwise.
  std::string Start();
  // Trap lines printed so far.
  std::uint64_t Received() const { return traps_.load(std::memory_order_relaxed); }
  std::string Description() const;
  int pid() const { return pid_; }

 private:
  void ReadOutput();

  int receiveBufferBytes_;
  std::string directory_;
  int pid_ = -1;
  int output_ = -1;
  std::thread reader_;
  std::atomic<bool> ready_{false};
  std::atomic<std::uint64_t> traps_{0};
};

}  // namespace sentrel::bench
