// Starting the receiver process with its journal and settings, attaching consoles, and
// counting what reached the journal and the first console.
#include "receiver_process_target.h"

#include "journal_check.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace sentrel::bench {
namespace {

using namespace std::chrono_literals;

}  // namespace

// Consoles go first, while the receiver they subscribed to still exists. environment_ is declared
// before both, so it is destroyed after them.
ReceiverProcessTarget::~ReceiverProcessTarget() {
  consoles_.clear();
  if (receiver_) receiver_->Kill();
}

std::string ReceiverProcessTarget::Start() {
  if (std::string error = environment_.Prepare(); !error.empty()) return error;
  journal_ = environment_.dir() + "/alerts.jsonl";
  if (!environment_.SetJournal(journal_)) return "cannot set the journal";
  // Both notification settings, as ./run writes them.
  if (!environment_.WriteSetting(soak::SoakEnvironment::kSettingsKey, "gsStatusNotify", "1") ||
      !environment_.WriteSetting(soak::SoakEnvironment::kSettingsKey, "gsWhenQRXMon", "1")) {
    return "cannot write the notification settings";
  }
  // Stored before its Start runs, so the destructor also kills a receiver whose start failed.
  receiver_ = std::make_unique<soak::Receiver>(environment_, environment_.bus(), "receiver");
  return receiver_->Start();
}

// count is a total, not an increment: with 2 attached, a count of 5 starts 3 more and a count of 1
// does nothing. Needs Start first, since receiver_ is dereferenced. After a failure the consoles
// already attached stay.
std::string ReceiverProcessTarget::AttachConsoles(int count) {
  while (static_cast<int>(consoles_.size()) < count) {
    std::string error;
    std::unique_ptr<soak::ChildProcess> console = soak::StartSubscriber(*receiver_, environment_, "count", error);
    if (!console) return error;
    consoles_.push_back(std::move(console));
  }
  return {};
}

// The lock keeps the offset and the running total in step when calls overlap.
std::uint64_t ReceiverProcessTarget::Journaled() {
  std::lock_guard lock(journalLock_);
  journalLines_ += soak::CountNewLines(journal_, journalOffset_);
  return journalLines_;
}

std::optional<std::uint64_t> ReceiverProcessTarget::FirstConsoleAlerts() {
  if (consoles_.empty()) return std::nullopt;
  consoles_.front()->Write("count\n");
  std::optional<std::string> line = consoles_.front()->ReadLineStartingWith("count ", 5s);
  if (!line) return std::nullopt;
  // Skips the six characters of "count ", so "count 1250" gives 1250.
  return std::strtoull(line->c_str() + 6, nullptr, 10);
}

// Asks at least once, even with a zero timeout. A missing answer ends the wait with nullopt; at
// the deadline the last sum is returned, so callers must compare it with alerts. The deadline is
// checked only between queries, each of which may itself wait up to 5 s.
std::optional<std::uint64_t> ReceiverProcessTarget::WaitForFirstConsole(std::uint64_t alerts,
                                                                        std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::optional<std::uint64_t> heard = FirstConsoleAlerts();
  while (heard && *heard < alerts && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
    heard = FirstConsoleAlerts();
  }
  return heard;
}

std::string ReceiverProcessTarget::Description() const {
  return "QRXSentrelManager -Embedding on a private dbus-daemon, raw listener on UDP 162, journal on, gsStatusNotify "
         "and gsWhenQRXMon on, " +
         std::to_string(consoles_.size()) +
         " console(s) subscribed over D-Bus from their own processes; received = records in the journal";
}

}  // namespace sentrel::bench
