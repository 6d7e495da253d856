// The paced loopback blast: batches due on a fixed schedule from the start, so a late
// batch is caught up rather than lowering the rate.
#include "paced_sender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace sentrel::bench {
namespace {

constexpr unsigned kMaxBatch = 64;
// A batch covers about this much of the schedule, so slow rates send one at a time.
constexpr double kBatchSeconds = 100e-6;
constexpr int kSendBufferBytes = 4 * 1024 * 1024;

}  // namespace

PacedSender::PacedSender(std::vector<unsigned char> datagram) : datagram_(std::move(datagram)) {
  socket_ = ::socket(AF_INET, SOCK_DGRAM, 0);
  if (socket_ >= 0) {
    int bytes = kSendBufferBytes;
    ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  }
}

PacedSender::~PacedSender() {
  if (socket_ >= 0) ::close(socket_);
}

SendResult PacedSender::Send(unsigned short port, std::uint64_t count, double rate, double timeoutSeconds) {
  SendResult result;
  if (socket_ < 0) {
    result.error = "no socket";
    return result;
  }
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  iovec payload{datagram_.data(), datagram_.size()};
  mmsghdr messages[kMaxBatch];
  std::memset(messages, 0, sizeof messages);
  for (mmsghdr& m : messages) {
    m.msg_hdr.msg_name = &target;
    m.msg_hdr.msg_namelen = sizeof target;
    m.msg_hdr.msg_iov = &payload;
    m.msg_hdr.msg_iovlen = 1;
  }
  const auto batch = static_cast<unsigned>(std::clamp(rate * kBatchSeconds, 1.0, static_cast<double>(kMaxBatch)));

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
  while (result.sent < count) {
    const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(static_cast<double>(result.sent) / rate));
    auto now = Clock::now();
    if (now > deadline) {
      result.error = "send timed out";
      break;
    }
    if (due > now) std::this_thread::sleep_until(due);
    const auto n = static_cast<unsigned>(std::min<std::uint64_t>(batch, count - result.sent));
    const int sent = ::sendmmsg(socket_, messages, n, 0);
    if (sent < 0) {
      // A full send queue only slows the blast; anything else ends it.
      if (errno == ENOBUFS || errno == EAGAIN || errno == EINTR) continue;
      result.error = std::string("sendmmsg: ") + std::strerror(errno);
      break;
    }
    result.sent += static_cast<std::uint64_t>(sent);
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

}  // namespace sentrel::bench
