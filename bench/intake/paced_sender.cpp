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

// Also the size of the message array in SendFrom. Batches stop growing at 640,000 datagrams/s,
// where 100 us of the schedule is 64 of them.
constexpr unsigned kMaxBatch = 64;
// A batch covers about this much of the schedule, so slow rates send one at a time.
constexpr double kBatchSeconds = 100e-6;
// Only a request: the kernel may grant less, and sending works with a smaller buffer too.
constexpr int kSendBufferBytes = 4 * 1024 * 1024;

}  // namespace

PacedSender::PacedSender(std::vector<unsigned char> datagram, int threads) : datagram_(std::move(datagram)) {
  for (int i = 0; i < std::max(threads, 1); ++i) {
    const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
    // A socket that cannot be opened is left out, so there may be fewer senders than asked for.
    // Send divides the work by the sockets that exist.
    if (s < 0) continue;
    int bytes = kSendBufferBytes;
    ::setsockopt(s, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
    sockets_.push_back(s);
  }
}

PacedSender::~PacedSender() {
  for (int s : sockets_) ::close(s);
}

// Uses one thread for each socket, with the calling thread serving the first, and returns when all
// have finished. Each thread writes only its own element of parts, so no lock is needed.
SendResult PacedSender::Send(unsigned short port, std::uint64_t count, double rate, double timeoutSeconds) {
  if (sockets_.empty()) {
    SendResult result;
    result.error = "no socket";
    return result;
  }
  const std::size_t n = sockets_.size();
  std::vector<SendResult> parts(n);
  std::vector<std::thread> others;
  const auto start = std::chrono::steady_clock::now();
  for (std::size_t i = 1; i < n; ++i) {
    others.emplace_back([&, i] {
      parts[i] = SendFrom(sockets_[i], port, count / n, rate / static_cast<double>(n), timeoutSeconds);
    });
  }
  // The first socket also takes the remainder: for 10 datagrams on 4 sockets the others send 2
  // each and this one 10 - 3 * 2 = 4.
  parts[0] = SendFrom(sockets_[0], port, count - (n - 1) * (count / n), rate / static_cast<double>(n), timeoutSeconds);
  for (std::thread& t : others) t.join();
  SendResult result;
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (const SendResult& part : parts) {
    result.sent += part.sent;
    // Keeps the first error in socket order, while the sent counts are added up whether or not a
    // part failed.
    if (result.error.empty()) result.error = part.error;
  }
  return result;
}

SendResult PacedSender::SendFrom(int socket, unsigned short port, std::uint64_t count, double rate,
                                 double timeoutSeconds) {
  SendResult result;
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);

  // All messages share this one payload and target, which sending only reads, so a batch needs no
  // copies of the datagram.
  iovec payload{datagram_.data(), datagram_.size()};
  mmsghdr messages[kMaxBatch];
  std::memset(messages, 0, sizeof messages);
  for (mmsghdr& m : messages) {
    m.msg_hdr.msg_name = &target;
    m.msg_hdr.msg_namelen = sizeof target;
    m.msg_hdr.msg_iov = &payload;
    m.msg_hdr.msg_iovlen = 1;
  }
  // At 10,000/s the batch is 1, at 200,000/s it is 20.
  const auto batch = static_cast<unsigned>(std::clamp(rate * kBatchSeconds, 1.0, static_cast<double>(kMaxBatch)));

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
  while (result.sent < count) {
    // The due time follows from the total sent so far: at 10,000/s, datagram 500 is due 50 ms
    // after the start. When that has passed, the loop sends without sleeping.
    const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(static_cast<double>(result.sent) / rate));
    auto now = Clock::now();
    if (now > deadline) {
      result.error = "send timed out";
      break;
    }
    if (due > now) std::this_thread::sleep_until(due);
    // The last batch is cut to what is left, so the total never exceeds count.
    const auto n = static_cast<unsigned>(std::min<std::uint64_t>(batch, count - result.sent));
    const int sent = ::sendmmsg(socket, messages, n, 0);
    if (sent < 0) {
      // A full send queue only slows the blast; anything else ends it.
      if (errno == ENOBUFS || errno == EAGAIN || errno == EINTR) continue;
      result.error = std::string("sendmmsg: ") + std::strerror(errno);
      break;
    }
    // sendmmsg may take fewer messages than offered. Only those taken are counted, and the next
    // rounds send the rest.
    result.sent += static_cast<std::uint64_t>(sent);
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

}  // namespace sentrel::bench
