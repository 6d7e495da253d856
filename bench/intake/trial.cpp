// A trial's waits: before the blast, for stragglers of the last one to stop arriving;
// after it, for the receiver's queue to drain.
#include "trial.h"

#include "udp_counters.h"

#include <chrono>
#include <thread>

namespace sentrel::bench {
namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kPoll = std::chrono::milliseconds(5);
constexpr auto kQuietBefore = std::chrono::milliseconds(100);
constexpr auto kQuietAfter = std::chrono::milliseconds(300);
constexpr auto kMaxWaitBefore = std::chrono::seconds(2);
constexpr auto kMaxDrain = std::chrono::seconds(10);
// Slack over the scheduled send time before the blast is abandoned.
constexpr double kSendSlackSeconds = 5;

// Polls until the count reaches target, stays the same for quiet, or limit passes.
std::uint64_t WaitForCount(const ReceivedCount& received, std::uint64_t target, Clock::duration quiet,
                           Clock::duration limit) {
  const auto deadline = Clock::now() + limit;
  std::uint64_t last = received();
  auto lastChange = Clock::now();
  while (last < target && Clock::now() < deadline && Clock::now() - lastChange < quiet) {
    std::this_thread::sleep_for(kPoll);
    const std::uint64_t now = received();
    if (now != last) {
      last = now;
      lastChange = Clock::now();
    }
  }
  return last;
}

}  // namespace

TrialResult RunTrial(PacedSender& sender, unsigned short port, const ReceivedCount& received, BusiestThread& threads,
                     std::uint64_t count, double rate) {
  TrialResult result;
  result.requestedRate = rate;
  const std::uint64_t base = WaitForCount(received, UINT64_MAX, kQuietBefore, kMaxWaitBefore);
  const std::uint64_t dropsBefore = UdpReceiveBufferErrors();
  threads.Start();
  result.send = sender.Send(port, count, rate, static_cast<double>(count) / rate + kSendSlackSeconds);
  result.receivedAtBlastEnd = received() - base;
  result.busiestThreadShare = threads.BusyShare(result.send.seconds);
  result.received = WaitForCount(received, base + result.send.sent, kQuietAfter, kMaxDrain) - base;
  result.bufferDrops = UdpReceiveBufferErrors() - dropsBefore;
  return result;
}

}  // namespace sentrel::bench
