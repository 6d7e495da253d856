// The bursts: a short rate search, a million valid traps, and the same again with one
// datagram in ten broken on purpose; every valid trap in the journal once, in order, intact,
// and the receiver's memory after the burst no higher than after its first 10,000 traps.
#include "blaster.h"
#include "journal_check.h"
#include "receiver.h"
#include "scenarios.h"

#include "manager/event_notifier.h"

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <thread>

namespace sentrel::soak {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kRssSampleAfter = 10000;
// RSS is read in whole pages and the allocator may keep a few more: growth up to this much
// is reported but not taken for a leak.
constexpr long kRssSlackKiB = 1024;
// With notifications on, events wait for the console in the notifier's queue, which may
// fill to its bound (then pending events merge): that much growth is the bound at work.
constexpr long kEventQueueKiB =
    static_cast<long>(EventNotifier::kDefaultQueueLimit * (sizeof(QueuedEvent) + sizeof(void*)) / 1024);

// Both notification settings on (as ./run writes them) or off, read by the receiver's Init;
// the base settings (off) are back once it has started.
std::string StartReceiver(SoakEnvironment& environment, Receiver& receiver, bool notifications) {
  const char* value = notifications ? "1" : "0";
  environment.WriteSetting(SoakEnvironment::kSettingsKey, "gsStatusNotify", value);
  environment.WriteSetting(SoakEnvironment::kSettingsKey, "gsWhenQRXMon", value);
  std::string error = receiver.Start();
  environment.WriteSetting(SoakEnvironment::kSettingsKey, "gsStatusNotify", "0");
  environment.WriteSetting(SoakEnvironment::kSettingsKey, "gsWhenQRXMon", "0");
  return error;
}

// The sum of the alert counts the console heard (merged AlertTriggers carry several).
std::optional<std::uint64_t> ConsoleAlerts(ChildProcess& console) {
  console.Write("count\n");
  std::optional<std::string> line = console.ReadLineStartingWith("count ", 5s);
  if (!line) return std::nullopt;
  return std::strtoull(line->c_str() + 6, nullptr, 10);
}

// Waits (bounded) until the console has heard of alerts alerts; the sum it reached.
std::uint64_t WaitForConsole(ChildProcess& console, std::uint64_t alerts, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<std::uint64_t> heard = ConsoleAlerts(console);
  while (heard && *heard < alerts && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    heard = ConsoleAlerts(console);
  }
  return heard.value_or(0);
}

}  // namespace

std::uint64_t WaitForJournal(const std::string& path, std::uint64_t& offset, std::uint64_t expectedLines,
                             std::chrono::milliseconds quiet, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::uint64_t lines = 0;
  auto lastGrowth = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    const std::uint64_t more = CountNewLines(path, offset);
    lines += more;
    if (more != 0) lastGrowth = std::chrono::steady_clock::now();
    if (expectedLines != 0 && lines >= expectedLines) break;
    if (std::chrono::steady_clock::now() - lastGrowth >= quiet) break;
    std::this_thread::sleep_for(20ms);
  }
  return lines;
}

double FindLosslessRate(SoakContext& context) {
  SoakEnvironment& environment = context.environment;
  const std::string journal = environment.dir() + "/search.jsonl";
  environment.SetJournal(journal);
  Receiver receiver(environment, environment.bus(), "search");
  std::string error = StartReceiver(environment, receiver, true);
  // The set-up people run: both notifications on and a console attached.
  std::unique_ptr<ChildProcess> console;
  if (error.empty()) console = StartSubscriber(receiver, environment, "count", error);
  if (!error.empty()) {
    context.summary.Check("rate search receiver started", false, error);
    return 0;
  }
  // Long enough that the socket buffer (a few thousand traps) cannot hide a slower pipeline.
  const std::uint64_t traps = std::clamp<std::uint64_t>(context.config.burstTraps / 5, 100000, 200000);
  Blaster blaster(context.factory);
  std::uint64_t offset = 0;
  double lossless = 0;
  double lossy = 0;
  std::uint64_t lossyDrops = 0;
  // Doubling from 40k/s until a trial loses traps, then three bisections.
  double rate = 40000;
  for (int trial = 0; trial < 12; ++trial) {
    const std::uint64_t dropsBefore = UdpReceiveBufferErrors();
    const BlastResult sent = blaster.Send({context.nextSequence, traps, 0}, rate, 60);
    context.nextSequence += static_cast<std::uint32_t>(sent.validSent);
    const std::uint64_t got = WaitForJournal(journal, offset, sent.validSent, 1500ms, 60s);
    const std::uint64_t drops = UdpReceiveBufferErrors() - dropsBefore;
    const bool ok = sent.error.empty() && got == sent.validSent && drops == 0;
    std::printf("soak: search  asked %8.0f/s  sent %7llu at %8.0f/s  journal %7llu  kernel drops %6llu  %s\n", rate,
                static_cast<unsigned long long>(sent.validSent), sent.rate(), static_cast<unsigned long long>(got),
                static_cast<unsigned long long>(drops), ok ? "lossless" : "LOSS");
    std::fflush(stdout);
    if (ok) {
      lossless = std::max(lossless, std::min(rate, sent.rate()));
    } else if (lossy == 0 || rate < lossy) {
      lossy = rate;
      lossyDrops = drops;
    }
    if (lossy == 0) {
      if (rate >= 640000) break;
      rate *= 2;
    } else {
      if (lossless == 0 || trial >= 11 || lossy - lossless < lossless * 0.05) break;
      rate = (lossless + lossy) / 2;
    }
  }
  console.reset();
  receiver.Kill();
  context.summary.Figure("search: set-up", "both notifications on, one console attached");
  context.summary.Figure("search: traps per trial", std::to_string(traps));
  context.summary.Figure("search: highest lossless rate", Format("%.0f traps/s", lossless));
  if (lossy > 0) {
    context.summary.Figure("search: lowest rate that lost traps",
                           Format("%.0f traps/s (%llu dropped by the kernel for a full receive buffer)", lossy,
                                  static_cast<unsigned long long>(lossyDrops)));
  }
  context.summary.Check("rate search found a lossless rate", lossless > 0);
  return lossless;
}

void RunBurst(SoakContext& context, const char* name, std::uint64_t traps, unsigned malformedEvery, double rate,
              bool notifications) {
  SoakEnvironment& environment = context.environment;
  Summary& summary = context.summary;
  const std::string label = name;
  const std::string journal = environment.dir() + "/" + label + ".jsonl";
  environment.SetJournal(journal);
  Receiver receiver(environment, environment.bus(), label);
  std::string error = StartReceiver(environment, receiver, notifications);
  std::unique_ptr<ChildProcess> console;
  if (error.empty() && notifications) console = StartSubscriber(receiver, environment, "count", error);
  if (!error.empty()) {
    summary.Check(label + ": receiver started", false, error);
    return;
  }
  summary.Figure(label + ": set-up", notifications ? "gsStatusNotify and gsWhenQRXMon on, one console attached"
                                                   : "notifications off, no console");
  const long rssStart = receiver.RssKiB();
  std::atomic<long> rssAfterSample{0};
  std::atomic<long> rssHalfway{0};
  std::atomic<bool> done{false};
  // Follows the journal to take the RSS once the first 10,000 records are in.
  std::thread sampler([&] {
    std::uint64_t offset = 0;
    std::uint64_t lines = 0;
    while (!done.load() && lines < traps / 2) {
      lines += CountNewLines(journal, offset);
      if (lines >= kRssSampleAfter && rssAfterSample.load() == 0) rssAfterSample.store(receiver.RssKiB());
      if (lines >= traps / 2) rssHalfway.store(receiver.RssKiB());
      std::this_thread::sleep_for(2ms);
    }
  });
  const std::uint32_t first = context.nextSequence;
  const std::uint64_t dropsBefore = UdpReceiveBufferErrors();
  Blaster blaster(context.factory);
  const double seconds = static_cast<double>(traps) / rate;
  const BlastResult sent = blaster.Send({first, traps, malformedEvery}, rate, seconds * 2 + 30);
  context.nextSequence += static_cast<std::uint32_t>(sent.validSent);
  std::uint64_t offset = 0;
  const std::uint64_t lines = WaitForJournal(journal, offset, 0, 2000ms, 300s);
  const std::uint64_t drops = UdpReceiveBufferErrors() - dropsBefore;
  done.store(true);
  sampler.join();
  // Every journaled alert reaches the console, merged or one by one.
  const std::uint64_t heard = console ? WaitForConsole(*console, lines, 120s) : 0;
  const long rssEnd = receiver.RssKiB();
  const bool alive = receiver.Running();
  receiver.Kill();

  JournalExpectation expected;
  expected.firstSequence = first;
  expected.count = traps;
  const JournalCheck check = CheckJournal(journal, context.factory, expected);
  summary.Figure(label + ": sent", Format("%llu valid + %llu broken in %.1f s, %.0f datagrams/s (asked %.0f/s)",
                                          static_cast<unsigned long long>(sent.validSent),
                                          static_cast<unsigned long long>(sent.malformedSent), sent.seconds,
                                          sent.rate(), rate));
  summary.Figure(label + ": journal", Format("%llu lines, %llu valid records, %llu from broken datagrams, %llu "
                                             "skipped, %llu corrupt, %llu duplicate, %llu out of order, %llu missing",
                                             static_cast<unsigned long long>(lines),
                                             static_cast<unsigned long long>(check.validRecords),
                                             static_cast<unsigned long long>(check.malformedRecords),
                                             static_cast<unsigned long long>(check.skippedLines),
                                             static_cast<unsigned long long>(check.corrupt),
                                             static_cast<unsigned long long>(check.duplicates),
                                             static_cast<unsigned long long>(check.outOfOrder),
                                             static_cast<unsigned long long>(check.missing)));
  summary.Figure(label + ": kernel receive-buffer drops", std::to_string(drops));
  if (console) {
    summary.Figure(label + ": the console heard of", Format("%llu of %llu journaled alerts (AlertTrigger counts summed)",
                                                            static_cast<unsigned long long>(heard),
                                                            static_cast<unsigned long long>(lines)));
    summary.Check(label + ": the console heard of every journaled alert", heard == lines);
  }
  summary.Figure(label + ": receiver RSS",
                 Format("%ld KiB at start, %ld KiB after %llu traps, %ld KiB after half of them, %ld KiB at the end",
                        rssStart, rssAfterSample.load(), static_cast<unsigned long long>(kRssSampleAfter),
                        rssHalfway.load(), rssEnd));
  for (const std::string& problem : check.problems) std::printf("soak: %s: %s\n", name, problem.c_str());
  summary.Check(label + ": every datagram sent", sent.error.empty() && sent.validSent == traps, sent.error);
  summary.Check(label + ": receiver alive after the burst", alive);
  summary.Check(label + ": every valid trap in the journal once, in order, intact",
                check.Sound(false) && check.validRecords == traps && check.skippedLines == 0,
                check.problems.empty() ? "" : check.problems.front());
  const long slack = kRssSlackKiB + (notifications ? kEventQueueKiB : 0);
  summary.Check(label + (notifications ? ": RSS at the end no higher than after the first 10,000 and a full event queue"
                                       : ": RSS at the end no higher than after the first 10,000"),
                rssAfterSample.load() > 0 && rssEnd <= rssAfterSample.load() + slack,
                Format("%+ld KiB, slack %ld KiB", rssEnd - rssAfterSample.load(), slack));
}

}  // namespace sentrel::soak
