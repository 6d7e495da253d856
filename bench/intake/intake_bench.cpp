// bench-intake: the captured PET trap blasted over loopback, first at the raw port-162
// listener of a real manager, then at snmptrapd, each through a rate search; prints every
// trial, each side's highest lossless rate and, last, "ratio: X".
// Environment: SENTREL_BENCH_RECEIVER_TRAPS and SENTREL_BENCH_TRAPD_TRAPS set the traps per
// trial; SENTREL_BENCH_TRAPD_RECVBUF gives snmptrapd a receive buffer of that many bytes
// (its serverRecvBuf) instead of the system default, which then wants about ten times the
// traps per trial so the buffer cannot hide losses, and SENTREL_BENCH_TRAPD_START the rate
// its search starts from.
#include "paced_sender.h"
#include "rate_search.h"
#include "receiver_target.h"
#include "snmptrapd_target.h"
#include "trial.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using namespace sentrel::bench;

// Traps per trial: enough that the receiver's 8 MiB socket buffer (a few thousand traps)
// cannot hide a pipeline slower than the blast.
constexpr std::uint64_t kReceiverTraps = 200000;
constexpr std::uint64_t kSnmptrapdTraps = 20000;

std::uint64_t FromEnvironment(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && std::atoll(text) > 0 ? static_cast<std::uint64_t>(std::atoll(text)) : fallback;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "bench-intake: %s\n", what.c_str());
  return 1;
}

void PrintTrial(const char* side, const TrialResult& t) {
  std::printf(
      "  %-9s asked %8.0f/s  sent %7llu at %8.0f/s  received %7llu  lost %6llu  buffer drops %6llu  busiest thread "
      "%3.0f%%  %s%s%s\n",
      side, t.requestedRate, static_cast<unsigned long long>(t.send.sent), t.send.rate(),
      static_cast<unsigned long long>(t.received),
      static_cast<unsigned long long>(t.send.sent - std::min(t.received, t.send.sent)),
      static_cast<unsigned long long>(t.bufferDrops), 100 * t.busiestThreadShare, t.lossless() ? "lossless" : "LOSS",
              t.send.error.empty() ? "" : "  ", t.send.error.c_str());
  std::fflush(stdout);
}

SearchResult Search(const char* side, PacedSender& sender, unsigned short port, const ReceivedCount& received,
                    BusiestThread& threads, std::uint64_t traps, const SearchLimits& limits) {
  std::printf("%s: %llu traps per trial, from %.0f/s, doubling then bisecting\n", side,
              static_cast<unsigned long long>(traps), limits.startRate);
  SearchResult result = FindLosslessRate(
      [&](double rate) {
        TrialResult t = RunTrial(sender, port, received, threads, traps, rate);
        PrintTrial(side, t);
        return t;
      },
      limits);
  std::printf("%s: search ended by %s\n", side, result.limit.c_str());
  return result;
}

std::string ReadRmemMax() {
  std::ifstream file("/proc/sys/net/core/rmem_max");
  std::string value;
  file >> value;
  return value;
}

}  // namespace

int main(int, char** argv) {
  // The manager binds the receiver's fixed ports: run in a namespace of our own.
  if (std::getenv("SENTREL_IN_NETNS") == nullptr) {
    std::string self = argv[0];
    char* args[] = {const_cast<char*>(SENTREL_IN_NETNS_SCRIPT), self.data(), nullptr};
    ::execv(SENTREL_IN_NETNS_SCRIPT, args);
    return Fail("cannot start in a private network namespace");
  }
  const auto started = std::chrono::steady_clock::now();

  std::ifstream file(std::string(SENTREL_FIXTURES_DIR) + "/pet-temperature.bin", std::ios::binary);
  std::vector<unsigned char> datagram{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (datagram.empty()) return Fail("fixture pet-temperature.bin missing");
  std::printf("datagram: pet-temperature.bin, %zu bytes; net.core.rmem_max %s\n", datagram.size(),
              ReadRmemMax().c_str());
  PacedSender sender(datagram);

  ReceiverTarget receiver;
  if (std::string error = receiver.Start(); !error.empty()) return Fail("receiver: " + error);
  std::printf("receiver: %s\n", receiver.Description().c_str());
  // One slow trial first: a receiver that hears nothing is a broken set-up, not a rate.
  const ReceivedCount receiverCount = [&] { return receiver.Received(); };
  // The sender runs on this thread: only the others count as receiving threads.
  BusiestThread receiverThreads(::getpid(), ::getpid());
  const TrialResult check = RunTrial(sender, ReceiverTarget::kPort, receiverCount, receiverThreads, 1000, 10000);
  PrintTrial("check", check);
  if (!check.lossless()) return Fail("the receiver did not count every trap of a slow blast");

  SearchLimits receiverLimits;
  receiverLimits.startRate = 40000;
  receiverLimits.capRate = 2000000;
  receiverLimits.budgetSeconds = 45;
  const SearchResult receiverResult =
      Search("receiver", sender, ReceiverTarget::kPort, receiverCount, receiverThreads,
             FromEnvironment("SENTREL_BENCH_RECEIVER_TRAPS", kReceiverTraps), receiverLimits);

  SnmptrapdTarget snmptrapd(static_cast<int>(FromEnvironment("SENTREL_BENCH_TRAPD_RECVBUF", 0)));
  if (std::string error = snmptrapd.Start(); !error.empty()) return Fail("snmptrapd: " + error);
  std::printf("snmptrapd: %s\n", snmptrapd.Description().c_str());
  BusiestThread trapdThreads(snmptrapd.pid(), 0);
  SearchLimits trapdLimits;
  trapdLimits.startRate = static_cast<double>(FromEnvironment("SENTREL_BENCH_TRAPD_START", 2500));
  trapdLimits.capRate = 1000000;
  trapdLimits.budgetSeconds = 45;
  const SearchResult trapdResult =
      Search("snmptrapd", sender, SnmptrapdTarget::kPort, [&] { return snmptrapd.Received(); }, trapdThreads,
             FromEnvironment("SENTREL_BENCH_TRAPD_TRAPS", kSnmptrapdTraps), trapdLimits);

  std::printf("run time: %.1f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  std::printf("receiver lossless traps/s: %.0f\n", receiverResult.losslessRate);
  std::printf("snmptrapd lossless traps/s: %.0f\n", trapdResult.losslessRate);
  if (trapdResult.losslessRate <= 0) {
    std::printf("ratio: n/a\n");
    return 1;
  }
  std::printf("ratio: %.2f\n", receiverResult.losslessRate / trapdResult.losslessRate);
  return receiverResult.losslessRate > 0 ? 0 : 1;
}
