// The paced datagram stream, one socket, batches of distinct datagrams.
#include "blaster.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace sentrel::soak {
namespace {

constexpr unsigned kMaxBatch = 64;
// The slice of schedule one batch covers: 40,000/s gives batches of 4, 640,000/s the full 64, and
// anything under 10,000/s goes out one datagram at a time.
constexpr double kBatchSeconds = 100e-6;
constexpr int kSendBufferBytes = 4 * 1024 * 1024;
constexpr unsigned short kTrapPort = 162;

sockaddr_in Loopback(unsigned short port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

}  // namespace

// Any failure here leaves socket_ at -1, which Send reports as "no socket"; nothing is thrown. The
// local port stays 0, so the kernel picks a free one and several senders can share a source
// address.
Blaster::Blaster(const TrapFactory& factory, const std::string& source) : factory_(factory) {
  socket_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) return;
  int bytes = kSendBufferBytes;
  ::setsockopt(socket_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  if (::inet_pton(AF_INET, source.c_str(), &local.sin_addr) != 1 ||
      ::bind(socket_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(socket_);
    socket_ = -1;
  }
}

Blaster::~Blaster() {
  if (socket_ >= 0) ::close(socket_);
}

// Alternates between waiting for the next due time, building a batch and handing it to the kernel.
// The rate must be above zero, since the schedule divides by it.
BlastResult Blaster::Send(const StreamPlan& plan, double rate, double timeoutSeconds, const std::atomic<bool>* stop) {
  BlastResult result;
  if (socket_ < 0) {
    result.error = "no socket";
    return result;
  }
  sockaddr_in target = Loopback(kTrapPort);
  // These own the bytes the iovecs point at, so they must outlive each sendmmsg call; the slots
  // are reused from batch to batch.
  std::vector<std::vector<std::uint8_t>> buffers(kMaxBatch);
  iovec payloads[kMaxBatch];
  mmsghdr messages[kMaxBatch];
  std::memset(messages, 0, sizeof messages);
  // The headers are wired up once; later only the payloads entries change.
  for (unsigned i = 0; i < kMaxBatch; ++i) {
    messages[i].msg_hdr.msg_name = &target;
    messages[i].msg_hdr.msg_namelen = sizeof target;
    messages[i].msg_hdr.msg_iov = &payloads[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }
  const auto batch = static_cast<unsigned>(std::clamp(rate * kBatchSeconds, 1.0, static_cast<double>(kMaxBatch)));
  // Seeded from the plan, so the same first sequence draws the same random numbers again.
  std::mt19937_64 random(plan.firstSequence * 7919ULL + 17);

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(timeoutSeconds));
  std::uint64_t index = 0;  // datagrams made so far, valid and broken
  std::uint64_t valid = 0;
  std::uint64_t broken = 0;
  while (result.validSent < plan.validCount) {
    // A stop is noticed between batches and leaves the error empty; the caller sees it as a short
    // validSent.
    if (stop != nullptr && stop->load()) break;
    // The due time follows from the total sent, not from the previous batch, so delays do not add
    // up: at 40,000/s, datagram 4,000 is due 100 ms after the start however late earlier ones
    // were.
    const auto done = result.validSent + result.malformedSent;
    const auto due = start + std::chrono::duration_cast<Clock::duration>(
                                 std::chrono::duration<double>(static_cast<double>(done) / rate));
    const auto now = Clock::now();
    if (now > deadline) {
      result.error = "send timed out";
      break;
    }
    if (due > now) std::this_thread::sleep_until(due);
    // Make the batch: the datagrams from index on.
    unsigned n = 0;
    std::uint64_t batchValid = 0;
    while (n < batch && valid < plan.validCount) {
      // With malformedEvery at 10, indexes 9, 19, 29 and so on are broken. They come on top of
      // validCount, so 90 valid traps bring at most 10 broken ones.
      const bool isBroken = plan.malformedEvery != 0 && index % plan.malformedEvery == plan.malformedEvery - 1;
      if (isBroken) {
        const auto kind = static_cast<Malformation>(broken % static_cast<unsigned>(Malformation::kCount));
        factory_.Malformed(kind, static_cast<std::uint32_t>(broken), random, buffers[n]);
        ++broken;
      } else {
        // Sequence numbers advance on valid traps alone, so broken ones leave no gap for the
        // journal check to take as missing.
        factory_.Valid(plan.firstSequence + static_cast<std::uint32_t>(valid), buffers[n]);
        ++valid;
        ++batchValid;
      }
      // Set after the factory has filled the buffer, because filling it may move its storage.
      payloads[n] = iovec{buffers[n].data(), buffers[n].size()};
      ++index;
      ++n;
    }
    // Send all of it; a full send queue only slows the blast.
    unsigned offset = 0;
    // sendmmsg may take fewer messages than offered; offset marks the first one still to go.
    while (offset < n) {
      const int sent = ::sendmmsg(socket_, messages + offset, n - offset, 0);
      if (sent < 0) {
        if (errno == ENOBUFS || errno == EAGAIN || errno == EINTR || errno == ECONNREFUSED) continue;
        // An oversized datagram the loopback MTU refuses still counts as offered.
        if (errno == EMSGSIZE) {
          // sendmmsg fails only when the first message of the call does, so the refused datagram
          // is the one at offset.
          ++offset;
          continue;
        }
        result.error = std::string("sendmmsg: ") + std::strerror(errno);
        break;
      }
      offset += static_cast<unsigned>(sent);
      if (Clock::now() > deadline) break;
    }
    if (!result.error.empty() || offset < n) {
      if (result.error.empty()) result.error = "send timed out";
      break;
    }
    // Counted once the whole batch is through; n - batchValid is its broken share.
    result.validSent += batchValid;
    result.malformedSent += n - batchValid;
  }
  result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return result;
}

bool SendDatagram(unsigned short port, const std::string& text) {
  const int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in target = Loopback(port);
  const bool sent = ::sendto(s, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&target), sizeof target) ==
                    static_cast<ssize_t>(text.size());
  ::close(s);
  return sent;
}

// The file holds two "Udp:" lines, names first and values second, so the column is found by name.
// The counter is cumulative: callers subtract an earlier reading. Returns 0 when the file or the
// column is absent.
std::uint64_t UdpReceiveBufferErrors() {
  std::ifstream file("/proc/net/snmp");
  std::vector<std::string> names;
  for (std::string line; std::getline(file, line);) {
    // The colon keeps the "UdpLite:" lines out.
    if (line.rfind("Udp:", 0) != 0) continue;
    std::istringstream words(line);
    std::vector<std::string> row;
    for (std::string w; words >> w;) row.push_back(w);
    if (names.empty()) {
      names = row;
      continue;
    }
    for (std::size_t i = 1; i < names.size() && i < row.size(); ++i) {
      if (names[i] == "RcvbufErrors") return std::stoull(row[i]);
    }
  }
  return 0;
}

}  // namespace sentrel::soak
