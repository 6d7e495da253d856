// The receiver killed with SIGKILL at random moments under load: traps arriving, the
// viewer's UserNotification commands making it write the registry, and, just before each
// kill, one setting written with sentrel-reg and one by the receiver itself (the viewer's
// NotificationMethod). After every kill the registry database passes its integrity check;
// after the restart both settings are there; at the end the journal holds no torn or
// corrupt record and no trap twice or out of order.
#include "blaster.h"
#include "journal_check.h"
#include "receiver.h"
#include "scenarios.h"

#include <atomic>
#include <random>
#include <thread>

namespace sentrel::soak {
namespace {

using namespace std::chrono_literals;

constexpr unsigned short kViewerPort = 8001;

// The data goes in unescaped, so it must hold no markup characters.
std::string ViewerCommand(const char* type, const std::string& data) {
  return std::string("<Command><Type>") + type + "</Type><Data>" + data + "</Data></Command>";
}

// The value NotificationMethod stores in round r.
std::string DlgNotifyOf(int round) { return std::to_string(1000 + round); }

// Whether the settings written just before round's kill are in the registry.
bool SettingsOfRoundThere(const SoakEnvironment& environment, int round, std::string& detail) {
  const auto marker = environment.ReadSetting(SoakEnvironment::kSettingsKey, "SoakRound");
  const auto dlg = environment.ReadSetting(SoakEnvironment::kSettingsKey, "gsDlgNotify");
  detail = "SoakRound " + marker.value_or("missing") + ", gsDlgNotify " + dlg.value_or("missing");
  // A setting that is missing compares unequal to any text, so it needs no test of its own.
  return marker == std::to_string(round) && dlg == DlgNotifyOf(round);
}

}  // namespace

// All rounds share one journal and one unbroken run of sequence numbers, so a single check at the
// end can find a trap repeated or reordered across a restart.
void RunKillRounds(SoakContext& context) {
  SoakEnvironment& environment = context.environment;
  Summary& summary = context.summary;
  const std::string journal = environment.dir() + "/kill.jsonl";
  environment.SetJournal(journal);
  const std::uint32_t firstSequence = context.nextSequence;
  // The fixed seed gives each run the same series of delays before the kills.
  std::mt19937_64 random(20240315);
  int killed = 0;
  int integrityOk = 0;
  int settingsOk = 0;
  int settingsConfirmed = 0;
  std::uint64_t sentTotal = 0;
  std::string firstProblem;
  auto problem = [&](const std::string& text) {
    if (firstProblem.empty()) firstProblem = text;
    std::printf("soak: kill rounds: %s\n", text.c_str());
  };
  const int rounds = context.config.killRounds;
  // Each start looks at the settings of the round before, so the last kill needs one start more:
  // 20 rounds make 21 starts, and the 21st checks round 20.
  for (int round = 1; round <= rounds + 1; ++round) {
    Receiver receiver(environment, environment.bus(), "kill-" + std::to_string(round));
    if (std::string error = receiver.Start(); !error.empty()) {
      problem("round " + std::to_string(round) + ": restart failed: " + error);
      break;
    }
    if (round > 1) {
      std::string detail;
      if (SettingsOfRoundThere(environment, round - 1, detail)) {
        ++settingsOk;
      } else {
        problem("after restart " + std::to_string(round) + ": " + detail);
      }
    }
    // The extra round only restarts and looks at the settings.
    if (round > rounds) {
      receiver.Kill();
      break;
    }
    std::atomic<bool> stop{false};
    BlastResult sent;
    // A copy for the load thread, which then never reads context.nextSequence.
    const std::uint32_t roundFirst = context.nextSequence;
    // The thread writes sent by reference, so sent may be read only after load.join().
    std::thread load([&] {
      Blaster blaster(context.factory);
      sent = blaster.Send({roundFirst, 100000000, 0}, context.config.killLoadRate, 60, &stop);
    });
    std::atomic<bool> stopViewer{false};
    std::thread viewer([&] {
      // The count is a mere backstop: 100000 steps of 2 ms take at least 200 s, and stopViewer is
      // set after 1.5 s or so.
      for (int i = 0; !stopViewer.load() && i < 100000; ++i) {
        SendDatagram(kViewerPort, ViewerCommand("UserNotification", i % 2 == 0 ? "true" : "false"));
        std::this_thread::sleep_for(2ms);
      }
    });
    // 200 ms plus 0 to 1299 ms, so the kill comes at varying points of the load.
    std::this_thread::sleep_for(std::chrono::milliseconds(200 + random() % 1300));
    // The viewer thread is joined before the round's settings are written, so it sends no more
    // commands after NotificationMethod.
    stopViewer.store(true);
    viewer.join();
    const bool written = environment.WriteSetting(SoakEnvironment::kSettingsKey, "SoakRound", std::to_string(round));
    SendDatagram(kViewerPort, ViewerCommand("NotificationMethod", DlgNotifyOf(round)));
    bool confirmed = false;
    // The command is a datagram and its sending does not show that it was carried out, so the
    // registry is polled, with up to 400 waits of 5 ms (2 s of sleep). Killing before the value is
    // seen would leave the check after the restart without meaning.
    for (int i = 0; i < 400 && !confirmed; ++i) {
      confirmed = environment.ReadSetting(SoakEnvironment::kSettingsKey, "gsDlgNotify") == DlgNotifyOf(round);
      if (!confirmed) std::this_thread::sleep_for(5ms);
    }
    settingsConfirmed += written && confirmed ? 1 : 0;
    if (!written || !confirmed) problem("round " + std::to_string(round) + ": the settings were not written");
    // The load is still running here and is stopped only afterwards, so the kill hits a receiver
    // with traps arriving.
    const std::optional<int> status = receiver.Kill();
    // A process ended by SIGKILL is reported as 137. A receiver that had already ended with
    // another status, or a wait that gave none, does not count.
    killed += status == 128 + 9 ? 1 : 0;
    stop.store(true);
    load.join();
    // Only valid traps use up sequence numbers. If round 1 starts at 1 and sends 30000, round 2
    // starts at 30001, which keeps the range from firstSequence over sentTotal free of holes.
    context.nextSequence += static_cast<std::uint32_t>(sent.validSent);
    sentTotal += sent.validSent;
    // Runs between the kill and the next start, so it sees the database as the kill left it,
    // before a new receiver opens it.
    const std::string integrity = RegistryIntegrity(environment.registryPath());
    if (integrity == "ok") {
      ++integrityOk;
    } else {
      problem("round " + std::to_string(round) + ": integrity_check: " + integrity);
    }
  }

  JournalExpectation expected;
  expected.firstSequence = firstSequence;
  expected.count = sentTotal;
  // Traps queued at a kill are lost, so gaps are reported as a figure and not as a problem.
  expected.gapsAllowed = true;
  const JournalCheck check = CheckJournal(journal, context.factory, expected);
  for (const std::string& p : check.problems) std::printf("soak: kill journal: %s\n", p.c_str());
  summary.Figure("kill rounds", Format("%d of %d receivers ended by SIGKILL under %.0f traps/s, 0.2 to 1.5 s after Init",
                                       killed, rounds, context.config.killLoadRate));
  summary.Figure("kill rounds: traps", Format("%llu sent, %llu in the journal, %llu lost in the kills (queued or in flight)",
                                              static_cast<unsigned long long>(sentTotal),
                                              static_cast<unsigned long long>(check.validRecords),
                                              static_cast<unsigned long long>(check.missing)));
  summary.Figure("kill rounds: journal lines skipped by the reader",
                 Format("%llu (%llu torn tails)", static_cast<unsigned long long>(check.skippedLines),
                        static_cast<unsigned long long>(check.tornTail)));
  summary.Figure("kill rounds: registry integrity_check", Format("ok after %d of %d kills", integrityOk, rounds));
  summary.Check("kill rounds: every round killed and restarted", killed == rounds, firstProblem);
  summary.Check("kill rounds: registry integrity ok after every kill", integrityOk == rounds);
  // Needs both counts: settingsConfirmed shows that the values were written before the kill,
  // settingsOk that they were still there after it.
  summary.Check("kill rounds: settings written before each kill there after the restart",
                settingsConfirmed == rounds && settingsOk == rounds, Format("%d of %d", settingsOk, rounds));
  // The limit on skipped lines is for the whole run: 20 rounds allow 20 in total, wherever they
  // stand.
  summary.Check("kill rounds: no corrupt, duplicated or reordered record; at most a torn tail per kill",
                check.Sound(true) && check.skippedLines <= static_cast<std::uint64_t>(rounds),
                check.problems.empty() ? "" : check.problems.front());
}

}  // namespace sentrel::soak
