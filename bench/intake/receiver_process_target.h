// ReceiverProcessTarget: the configuration people run. The real QRXSentrelManager process,
// started as a COM local server on a private dbus-daemon, with the alert journal on and
// gsStatusNotify and gsWhenQRXMon set, a keeper client that called Init, and consoles
// subscribed over D-Bus from processes of their own (soak-client in its counting role).
// A trap counts as received once its record is in the journal.
#pragma once

#include "child_process.h"
#include "receiver.h"
#include "soak_environment.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sentrel::bench {

class ReceiverProcessTarget {
 public:
  static constexpr unsigned short kPort = 162;

  ReceiverProcessTarget() = default;
  ReceiverProcessTarget(const ReceiverProcessTarget&) = delete;
  ReceiverProcessTarget& operator=(const ReceiverProcessTarget&) = delete;
  ~ReceiverProcessTarget();

  // Makes the run directory, bus and registry, writes the settings, starts the receiver and
  // waits until it has bound UDP 162. Empty on success; what failed otherwise.
  std::string Start();
  // Subscribes consoles until count are attached. Empty on success.
  std::string AttachConsoles(int count);
  int consoles() const { return static_cast<int>(consoles_.size()); }

  // Journal records so far.
  std::uint64_t Journaled();
  // The sum of the lAlertCount of every AlertTrigger the first console heard (merged
  // events carry several alerts); nullopt without a console or an answer.
  std::optional<std::uint64_t> FirstConsoleAlerts();
  // Waits (bounded) until the first console has heard of every journaled alert; the sum
  // it reached.
  std::optional<std::uint64_t> WaitForFirstConsole(std::uint64_t alerts, std::chrono::milliseconds timeout);

  int pid() const { return receiver_ ? receiver_->pid() : -1; }
  long RssKiB() const { return receiver_ ? receiver_->RssKiB() : 0; }
  std::string ErrorText() const { return receiver_ ? receiver_->ErrorText() : std::string(); }
  std::string Description() const;

 private:
  soak::SoakEnvironment environment_;
  std::unique_ptr<soak::Receiver> receiver_;
  std::vector<std::unique_ptr<soak::ChildProcess>> consoles_;
  std::string journal_;
  std::mutex journalLock_;
  std::uint64_t journalOffset_ = 0;
  std::uint64_t journalLines_ = 0;
};

}  // namespace sentrel::bench
