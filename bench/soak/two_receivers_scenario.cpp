// Two receivers started at once on one machine, each a local server on a bus of its own
// (so each has a client that calls Init): the one initialised second reports port 162 taken
// with its message box text, gives up 8001 silently when the other has it, and the first
// goes on receiving every trap.
#include "blaster.h"
#include "journal_check.h"
#include "port_owners.h"
#include "receiver.h"
#include "scenarios.h"

#include <thread>

namespace sentrel::soak {
namespace {

using namespace std::chrono_literals;

constexpr const char* kPortTakenText = "Sentrel Manager Failed to bind Port(162)already in use";
constexpr std::uint64_t kTraps = 5000;

int Occurrences(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

}  // namespace

void RunTwoReceivers(SoakContext& context) {
  SoakEnvironment& environment = context.environment;
  Summary& summary = context.summary;
  const std::string journal = environment.dir() + "/two.jsonl";
  environment.SetJournal(journal);
  PrivateBus otherBus(environment.dir(), "bus-b");
  if (!otherBus.ready()) {
    summary.Check("two receivers: second bus", false, "dbus-daemon did not start");
    return;
  }
  Receiver first(environment, environment.bus(), "two-first");
  Receiver second(environment, otherBus, "two-second");
  // Both processes at once; each binds 8001 as it starts, so either may win that port.
  std::string error;
  std::thread starter([&] { error = second.StartProcess(); });
  std::string firstError = first.StartProcess();
  starter.join();
  if (firstError.empty()) firstError = first.Connect();
  if (error.empty()) error = second.Connect();
  if (!firstError.empty() || !error.empty()) {
    summary.Check("two receivers: both started and initialised", false, firstError.empty() ? error : firstError);
    return;
  }
  std::this_thread::sleep_for(500ms);
  const bool firstHas162 = HoldsUdpPort(first.pid(), 162);
  const bool secondHas162 = HoldsUdpPort(second.pid(), 162);
  const bool firstHas8001 = HoldsUdpPort(first.pid(), 8001);
  const bool secondHas8001 = HoldsUdpPort(second.pid(), 8001);
  const std::string firstText = first.ErrorText();
  const std::string secondText = second.ErrorText();
  // Without 8001 a receiver does not launch the viewer: its stderr has nothing of it, and
  // nothing about the port either.
  const std::string without8001Text = firstHas8001 ? secondText : firstText;
  const std::string without8001Rest = [&] {
    std::string rest = without8001Text;
    for (std::size_t at = rest.find(kPortTakenText); at != std::string::npos; at = rest.find(kPortTakenText)) {
      rest.erase(at, std::string(kPortTakenText).size());
    }
    return rest;
  }();

  const std::uint32_t sequence = context.nextSequence;
  Blaster blaster(context.factory);
  const BlastResult sent = blaster.Send({sequence, kTraps, 0}, 10000, 30);
  context.nextSequence += static_cast<std::uint32_t>(sent.validSent);
  std::uint64_t offset = 0;
  WaitForJournal(journal, offset, sent.validSent, 2000ms, 30s);
  JournalExpectation expected;
  expected.firstSequence = sequence;
  expected.count = kTraps;
  const JournalCheck check = CheckJournal(journal, context.factory, expected);

  summary.Figure("two receivers: ports", Format("first holds 162 %s, 8001 %s; second holds 162 %s, 8001 %s",
                                                firstHas162 ? "yes" : "no", firstHas8001 ? "yes" : "no",
                                                secondHas162 ? "yes" : "no", secondHas8001 ? "yes" : "no"));
  summary.Check("two receivers: the first holds 162, the second does not", firstHas162 && !secondHas162);
  summary.Check("two receivers: exactly one holds 8001", firstHas8001 != secondHas8001);
  summary.Check("two receivers: the second reported 162 taken, once, on stderr",
                Occurrences(secondText, kPortTakenText) == 1, Format("%d times", Occurrences(secondText, kPortTakenText)));
  summary.Check("two receivers: the first reported nothing about 162", Occurrences(firstText, kPortTakenText) == 0);
  summary.Check("two receivers: the one without 8001 said nothing about it",
                without8001Rest.find("8001") == std::string::npos && without8001Rest.find("bind") == std::string::npos,
                without8001Rest.find("8001") == std::string::npos ? "" : without8001Rest.substr(0, 200));
  summary.Check("two receivers: the first received every trap",
                check.Sound(false) && check.validRecords == kTraps && sent.validSent == kTraps,
                Format("%llu of %llu", static_cast<unsigned long long>(check.validRecords),
                       static_cast<unsigned long long>(kTraps)));
  summary.Check("two receivers: both still running", first.Running() && second.Running());
  first.Kill();
  second.Kill();
}

}  // namespace sentrel::soak
