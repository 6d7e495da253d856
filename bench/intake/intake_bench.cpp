// bench-intake: the configuration people run against net-snmp's snmptrapd, in one run.
// The captured PET trap is blasted over loopback at the real QRXSentrelManager process
// (a COM local server on a private bus, journal on, gsStatusNotify and gsWhenQRXMon on)
// with 0, 1 and 10 consoles subscribed over D-Bus from their own processes, then at
// snmptrapd with the same receive buffer asked for (serverRecvBuf). Each set-up's highest
// lossless rate is found by the same search (lossless: every trap reached the journal, or
// snmptrapd's output, and no more than 5% of the trial was still on its way when the blast
// ended). With one console attached it also sends bursts of 200,000 traps as fast as
// loopback takes them (from one sending thread, then from all) and counts how many reached
// the journal. Prints every trial, one line per set-up and, last, "ratio: X" of the
// one-console set-up against snmptrapd.
// Environment: SENTREL_BENCH_RECEIVER_TRAPS and SENTREL_BENCH_TRAPD_TRAPS set the traps per
// trial, SENTREL_BENCH_BURST_TRAPS the burst, SENTREL_BENCH_CONSOLES the console counts
// (a comma list, default 0,1,10), SENTREL_BENCH_SENDERS the sending threads (default 4),
// SENTREL_BENCH_TRAPD_START the rate snmptrapd's search starts from (default 10000).
#include "paced_sender.h"
#include "private_namespace.h"
#include "rate_search.h"
#include "receiver_process_target.h"
#include "snmptrapd_target.h"
#include "traps/raw_trap_listener.h"
#include "trial.h"
#include "udp_counters.h"
#include "udp_receive_buffer.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace sentrel::bench;
using namespace std::chrono_literals;

// Traps per trial: well beyond what the receive buffer holds of this small trap.
constexpr std::uint64_t kReceiverTraps = 200000;
constexpr std::uint64_t kSnmptrapdTraps = 50000;
constexpr std::uint64_t kBurstTraps = 200000;

std::uint64_t FromEnvironment(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && std::atoll(text) > 0 ? static_cast<std::uint64_t>(std::atoll(text)) : fallback;
}

std::vector<int> ConsoleCounts() {
  const char* text = std::getenv("SENTREL_BENCH_CONSOLES");
  std::vector<int> counts;
  std::stringstream list(text != nullptr && *text != '\0' ? text : "0,1,10");
  for (std::string item; std::getline(list, item, ',');) {
    if (!item.empty()) counts.push_back(std::atoi(item.c_str()));
  }
  return counts;
}

int Fail(const std::string& what) {
  std::fprintf(stderr, "bench-intake: %s\n", what.c_str());
  return 1;
}

void PrintTrial(const char* side, const TrialResult& t) {
  std::printf(
      "  %-12s asked %8.0f/s  sent %7llu at %8.0f/s  received %7llu (%3.0f%% at the blast's end)  lost %6llu  "
      "buffer drops %6llu  busiest thread %3.0f%%  %s%s%s\n",
      side, t.requestedRate, static_cast<unsigned long long>(t.send.sent), t.send.rate(),
      static_cast<unsigned long long>(t.received),
      t.send.sent > 0 ? 100.0 * static_cast<double>(t.receivedAtBlastEnd) / static_cast<double>(t.send.sent) : 0.0,
      static_cast<unsigned long long>(t.send.sent - std::min(t.received, t.send.sent)),
      static_cast<unsigned long long>(t.bufferDrops), 100 * t.busiestThreadShare,
      t.lossless() ? "lossless" : (t.received == t.send.sent ? "SLOW" : "LOSS"), t.send.error.empty() ? "" : "  ",
      t.send.error.c_str());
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

// Polls the journal until it holds target records or has not grown for quiet (bounded).
std::uint64_t WaitForJournal(ReceiverProcessTarget& receiver, std::uint64_t target, std::chrono::milliseconds quiet,
                             std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::uint64_t last = receiver.Journaled();
  auto lastChange = std::chrono::steady_clock::now();
  while (last < target && std::chrono::steady_clock::now() < deadline &&
         std::chrono::steady_clock::now() - lastChange < quiet) {
    std::this_thread::sleep_for(10ms);
    const std::uint64_t now = receiver.Journaled();
    if (now != last) {
      last = now;
      lastChange = std::chrono::steady_clock::now();
    }
  }
  return last;
}

struct SetUpLine {
  std::string name;
  double rate = 0;
  std::string limit;
};

}  // namespace

int main(int, char** argv) {
  // The receiver binds the fixed ports 162 and 8001: run in a network namespace of our own.
  sentrel::soak::EnterPrivateNetworkNamespace(argv, SENTREL_IN_NETNS_SCRIPT);
  if (std::getenv("SENTREL_IN_NETNS") == nullptr) return Fail("cannot start in a private network namespace");
  const auto started = std::chrono::steady_clock::now();

  std::ifstream file(std::string(SENTREL_FIXTURES_DIR) + "/pet-temperature.bin", std::ios::binary);
  std::vector<unsigned char> datagram{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
  if (datagram.empty()) return Fail("fixture pet-temperature.bin missing");
  std::printf("datagram: pet-temperature.bin, %zu bytes; net.core.rmem_max %s; %u CPUs; %s\n", datagram.size(),
              ReadRmemMax().c_str(), std::thread::hardware_concurrency(), sentrel::soak::NamespaceDescription().c_str());
  const int senders = static_cast<int>(FromEnvironment("SENTREL_BENCH_SENDERS", 4));
  PacedSender sender(datagram, senders);
  std::printf("sender: %d threads, each its own socket and share of the rate\n", sender.threads());

  ReceiverProcessTarget receiver;
  if (std::string error = receiver.Start(); !error.empty()) return Fail("receiver: " + error);
  const int receiveBuffer = RawTrapListener::kReceiveBufferBytes;
  std::printf("receiver: asks for a receive buffer of %d bytes, granted rb %ld\n", receiveBuffer,
              GrantedReceiveBuffer(ReceiverProcessTarget::kPort));
  const ReceivedCount journaled = [&] { return receiver.Journaled(); };
  // The sender runs on this thread; the receiver's threads are the ones that count.
  BusiestThread receiverThreads(receiver.pid(), 0);
  const TrialResult check = RunTrial(sender, ReceiverProcessTarget::kPort, journaled, receiverThreads, 1000, 10000);
  PrintTrial("check", check);
  if (!check.lossless()) return Fail("the receiver did not journal every trap of a slow blast");

  std::vector<SetUpLine> lines;
  double oneConsoleRate = -1;
  std::uint64_t consoleBase = 0;
  std::vector<std::string> burstLines;
  for (const int consoles : ConsoleCounts()) {
    const bool firstConsoleNew = receiver.consoles() == 0 && consoles > 0;
    if (std::string error = receiver.AttachConsoles(consoles); !error.empty()) return Fail("consoles: " + error);
    // The first console hears of the alerts journaled from its arrival on.
    if (firstConsoleNew) consoleBase = receiver.Journaled();
    // The events of the last set-up are delivered before this one starts.
    if (consoles > 0) receiver.WaitForFirstConsole(receiver.Journaled() - consoleBase, 120s);
    const std::string name = "receiver, journal, both notifications, " + std::to_string(consoles) + " console" +
                             (consoles == 1 ? "" : "s");
    std::printf("%s: %s\n", name.c_str(), receiver.Description().c_str());
    SearchLimits limits;
    limits.startRate = 20000;
    limits.capRate = 2000000;
    limits.budgetSeconds = 45;
    const std::string side = std::to_string(consoles) + " consoles";
    const SearchResult result = Search(side.c_str(), sender, ReceiverProcessTarget::kPort, journaled, receiverThreads,
                                       FromEnvironment("SENTREL_BENCH_RECEIVER_TRAPS", kReceiverTraps), limits);
    lines.push_back({name, result.losslessRate, result.limit});
    if (consoles > 0) {
      const std::uint64_t since = receiver.Journaled() - consoleBase;
      const std::optional<std::uint64_t> heard = receiver.WaitForFirstConsole(since, 120s);
      std::printf("%s: the first console heard of %llu of the %llu alerts journaled since it came\n", side.c_str(),
                  static_cast<unsigned long long>(heard.value_or(0)), static_cast<unsigned long long>(since));
    }
    if (consoles != 1) continue;
    oneConsoleRate = result.losslessRate;

    // The bursts: as fast as loopback takes them, one console attached; from one sending
    // thread, then from all of them.
    PacedSender single(datagram, 1);
    for (PacedSender* burstSender : {&single, &sender}) {
      const std::uint64_t burst = FromEnvironment("SENTREL_BENCH_BURST_TRAPS", kBurstTraps);
      const std::uint64_t before = WaitForJournal(receiver, UINT64_MAX, 200ms, 5s);
      const std::uint64_t heardBefore = receiver.WaitForFirstConsole(before - consoleBase, 120s).value_or(0);
      const std::uint64_t dropsBefore = UdpReceiveBufferErrors();
      const long rssBefore = receiver.RssKiB();
      const SendResult sent = burstSender->Send(ReceiverProcessTarget::kPort, burst, 1e9, 60);
      const std::uint64_t atEnd = receiver.Journaled() - before;
      const std::uint64_t reached = WaitForJournal(receiver, before + sent.sent, 2s, 120s) - before;
      const std::uint64_t drops = UdpReceiveBufferErrors() - dropsBefore;
      const std::uint64_t heard =
          receiver.WaitForFirstConsole(heardBefore + reached, 120s).value_or(heardBefore) - heardBefore;
      char text[640];
      std::snprintf(text, sizeof text,
                    "burst, 1 console, %d sending thread%s: %llu traps sent at %.0f/s in %.2f s, %llu in the journal "
                    "(%llu when the last was sent), %llu missing, %llu kernel buffer drops; the console heard of %llu "
                    "of %llu alerts; RSS %ld -> %ld KiB",
                    burstSender->threads(), burstSender->threads() == 1 ? "" : "s",
                    static_cast<unsigned long long>(sent.sent), sent.rate(), sent.seconds,
                    static_cast<unsigned long long>(reached), static_cast<unsigned long long>(atEnd),
                    static_cast<unsigned long long>(sent.sent - std::min(reached, sent.sent)),
                    static_cast<unsigned long long>(drops), static_cast<unsigned long long>(heard),
                    static_cast<unsigned long long>(reached), rssBefore, receiver.RssKiB());
      burstLines.push_back(text);
      std::printf("%s\n", text);
    }
  }

  SnmptrapdTarget snmptrapd(receiveBuffer);
  if (std::string error = snmptrapd.Start(); !error.empty()) return Fail("snmptrapd: " + error);
  std::printf("snmptrapd: %s, granted rb %ld\n", snmptrapd.Description().c_str(),
              GrantedReceiveBuffer(SnmptrapdTarget::kPort));
  BusiestThread trapdThreads(snmptrapd.pid(), 0);
  SearchLimits trapdLimits;
  trapdLimits.startRate = static_cast<double>(FromEnvironment("SENTREL_BENCH_TRAPD_START", 10000));
  trapdLimits.capRate = 1000000;
  trapdLimits.budgetSeconds = 45;
  const SearchResult trapdResult =
      Search("snmptrapd", sender, SnmptrapdTarget::kPort, [&] { return snmptrapd.Received(); }, trapdThreads,
             FromEnvironment("SENTREL_BENCH_TRAPD_TRAPS", kSnmptrapdTraps), trapdLimits);
  lines.push_back({"snmptrapd, serverRecvBuf " + std::to_string(receiveBuffer) + ", one line per trap",
                   trapdResult.losslessRate, trapdResult.limit});

  std::printf("run time: %.1f s\n", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  for (const SetUpLine& line : lines) {
    std::printf("set-up: %s: lossless traps/s: %.0f (search ended by %s)", line.name.c_str(), line.rate,
                line.limit.c_str());
    if (trapdResult.losslessRate > 0 && line.rate != trapdResult.losslessRate) {
      std::printf(", %.2fx snmptrapd", line.rate / trapdResult.losslessRate);
    }
    std::printf("\n");
  }
  for (const std::string& line : burstLines) std::printf("%s\n", line.c_str());
  if (trapdResult.losslessRate <= 0 || oneConsoleRate < 0) {
    std::printf("ratio: n/a\n");
    return 1;
  }
  std::printf("ratio: %.2f\n", oneConsoleRate / trapdResult.losslessRate);
  return oneConsoleRate > 0 ? 0 : 1;
}
