// Subscribers that fail: one answering S_FALSE, one that never answers, one that dies in
// the middle of its call, each in the second of three slots between two that answer S_OK.
// The sink keeps every alert, the walk ends at the failing slot, the next event starts at
// the first slot again, and a subscriber that is gone stops ending walks.
#include "blaster.h"
#include "journal_check.h"
#include "receiver.h"
#include "scenarios.h"

#include <thread>

namespace sentrel::soak {
namespace {

using namespace std::chrono_literals;

// The transport gives up on a subscriber's call after 2 s; a walk with a silent subscriber
// takes that long.
constexpr auto kWalkBound = 6s;

struct Trio {
  std::unique_ptr<ChildProcess> first;
  std::unique_ptr<ChildProcess> faulty;
  std::unique_ptr<ChildProcess> last;
};

// Sends one valid trap from agent 192.0.2.<host>; false when it could not be sent.
bool SendOne(SoakContext& context, int host) {
  const TrapFactory factory = context.factory.WithAgentHost(static_cast<std::uint8_t>(host));
  Blaster blaster(factory);
  const BlastResult sent = blaster.Send({context.nextSequence, 1, 0}, 1000, 5);
  context.nextSequence += static_cast<std::uint32_t>(sent.validSent);
  return sent.validSent == 1;
}

std::string AlertLine(int host) { return "AlertTrigger 1 192.0.2." + std::to_string(host) + " 1"; }

bool Heard(ChildProcess& child, int host, std::chrono::milliseconds timeout) {
  std::optional<std::string> line = child.ReadLineStartingWith("AlertTrigger", timeout);
  return line && *line == AlertLine(host);
}

}  // namespace

void RunSubscribers(SoakContext& context) {
  SoakEnvironment& environment = context.environment;
  Summary& summary = context.summary;
  const std::string journal = environment.dir() + "/subscribers.jsonl";
  environment.SetJournal(journal);
  environment.WriteSetting(SoakEnvironment::kSettingsKey, "gsStatusNotify", "1");
  Receiver receiver(environment, environment.bus(), "subscribers");
  std::string error = receiver.Start();
  environment.WriteSetting(SoakEnvironment::kSettingsKey, "gsStatusNotify", "0");
  if (!error.empty()) {
    summary.Check("subscribers: receiver started", false, error);
    return;
  }
  const std::uint32_t firstSequence = context.nextSequence;
  int host = 10;
  for (const char* role : {"sfalse", "hang", "die"}) {
    const std::string label = std::string("subscribers (") + role + ")";
    Trio trio;
    trio.first = StartSubscriber(receiver, environment, "ok", error);
    if (trio.first) trio.faulty = StartSubscriber(receiver, environment, role, error);
    if (trio.faulty) trio.last = StartSubscriber(receiver, environment, "ok", error);
    if (!trio.last) {
      summary.Check(label + ": subscribers ready", false, error);
      continue;
    }
    // A dead subscriber ends one walk only: the server drops it as soon as it hears it left.
    const int events = std::string(role) == "sfalse" ? 4 : std::string(role) == "hang" ? 3 : 1;
    int firstHeard = 0;
    int faultyHeard = 0;
    for (int i = 0; i < events; ++i, ++host) {
      if (!SendOne(context, host)) break;
      firstHeard += Heard(*trio.first, host, kWalkBound) ? 1 : 0;
      // A dead subscriber prints no more; a hanging one prints only its first call.
      if (Heard(*trio.faulty, host, 300ms)) ++faultyHeard;
    }
    // The walk must have ended at the faulty slot every time: the last slot heard nothing.
    std::vector<std::string> lastLines = trio.last->DrainLines(std::chrono::milliseconds(kWalkBound));
    const int expectedFaulty = std::string(role) == "sfalse" ? events : 1;
    summary.Check(label + ": the first slot heard every event", firstHeard == events,
                  Format("%d of %d", firstHeard, events));
    summary.Check(label + ": the faulty slot was called", faultyHeard == expectedFaulty,
                  Format("%d calls, expected %d", faultyHeard, expectedFaulty));
    summary.Check(label + ": the walk ended there (the third slot heard none)", lastLines.empty(),
                  lastLines.empty() ? "" : lastLines.front());
    if (std::string(role) != "sfalse") {
      // Once the server hears that the faulty client is gone, the walk reaches the third slot.
      if (std::string(role) == "hang") trio.faulty->Kill();
      trio.faulty->Wait(5s);
      bool reached = false;
      for (int attempt = 0; attempt < 20 && !reached; ++attempt, ++host) {
        if (!SendOne(context, host)) break;
        const bool firstGot = Heard(*trio.first, host, kWalkBound);
        reached = firstGot && Heard(*trio.last, host, 500ms);
      }
      summary.Check(label + ": with the faulty client gone, events reach every slot again", reached);
    }
  }
  // Every trap of this scenario reached the sink, whatever the subscribers did.
  std::uint64_t offset = 0;
  const std::uint64_t sent = context.nextSequence - firstSequence;
  WaitForJournal(journal, offset, sent, 2000ms, 20s);
  JournalExpectation expected;
  expected.firstSequence = firstSequence;
  expected.count = sent;
  expected.sourceAddress.clear();
  const JournalCheck check = CheckJournal(journal, context.factory, expected);
  summary.Figure("subscribers: traps sent", std::to_string(sent));
  summary.Check("subscribers: the journal kept every alert", check.Sound(false) && check.validRecords == sent,
                Format("%llu of %llu", static_cast<unsigned long long>(check.validRecords),
                       static_cast<unsigned long long>(sent)));
  summary.Check("subscribers: receiver alive", receiver.Running());
  receiver.Kill();
}

}  // namespace sentrel::soak
