// PacedSender: one thread's blast of a single pre-encoded datagram at a loopback UDP port,
// paced to a requested rate and sent in sendmmsg batches.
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
  explicit PacedSender(std::vector<unsigned char> datagram);
  PacedSender(const PacedSender&) = delete;
  PacedSender& operator=(const PacedSender&) = delete;
  ~PacedSender();

  // Sends count copies to 127.0.0.1:port at about rate datagrams per second; gives up
  // after timeoutSeconds whatever was sent by then.
  SendResult Send(unsigned short port, std::uint64_t count, double rate, double timeoutSeconds);

 private:
  std::vector<unsigned char> datagram_;
  int socket_ = -1;
};

}  // namespace sentrel::bench
