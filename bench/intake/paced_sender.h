// PacedSender: a blast of a single pre-encoded datagram at a loopback UDP port from a few
// threads (each with its own socket and an equal share of the count and the rate), paced to
// a requested rate and sent in sendmmsg batches. On loopback the sending thread also does
// the kernel's receive work, so one thread alone cannot outrun a fast receiver.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace sentrel::bench {

struct SendResult {
  std::uint64_t sent = 0;
  double seconds = 0;
  // Datagrams per second actually achieved, which is below the request when the sender
  // itself cannot keep up.
  double rate() const { return seconds > 0 ? static_cast<double>(sent) / seconds : 0; }
  // Empty on success; what went wrong otherwise.
  std::string error;
};

class PacedSender {
 public:
  explicit PacedSender(std::vector<unsigned char> datagram, int threads = 1);
  PacedSender(const PacedSender&) = delete;
  PacedSender& operator=(const PacedSender&) = delete;
  ~PacedSender();

  // Sends count copies to 127.0.0.1:port at about rate datagrams per second; gives up
  // after timeoutSeconds whatever was sent by then.
  SendResult Send(unsigned short port, std::uint64_t count, double rate, double timeoutSeconds);
  int threads() const { return static_cast<int>(sockets_.size()); }

 private:
  SendResult SendFrom(int socket, unsigned short port, std::uint64_t count, double rate, double timeoutSeconds);

  std::vector<unsigned char> datagram_;
  std::vector<int> sockets_;
};

}  // namespace sentrel::bench
