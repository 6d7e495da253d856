// Receiver: one QRXSentrelManager run as a COM local server (-Embedding) on a private bus,
// with a keeper client holding a reference and calling Init, as a console would.
#pragma once

#include "child_process.h"
#include "soak_environment.h"

#include <memory>
#include <string>

namespace sentrel::soak {

class Receiver {
 public:
  // name tells this receiver's log files apart in the run directory.
  Receiver(SoakEnvironment& environment, PrivateBus& bus, std::string name);
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver();

  // Starts the process and waits until it owns its bus name; empty or what failed.
  std::string StartProcess();
  // A keeper client connects and calls Init; empty or what failed.
  std::string Connect();
  // StartProcess, Connect, and a wait until the raw listener has bound UDP 162 (its
  // thread binds after Init has returned).
  std::string Start();

  pid_t pid() const { return process_ ? process_->pid() : -1; }
  bool Running() { return process_ && process_->Running(); }
  // Resident set size from /proc, in KiB; 0 when it cannot be read.
  long RssKiB() const;
  // SIGKILL, then the keeper goes too; the exit status as Wait reports it.
  std::optional<int> Kill();
  // What the receiver wrote to standard error so far.
  std::string ErrorText() const;
  // Environment of this receiver's clients.
  std::map<std::string, std::string> ClientEnvironment() const;

 private:
  SoakEnvironment& environment_;
  PrivateBus& bus_;
  std::string name_;
  std::unique_ptr<ChildProcess> process_;
  std::unique_ptr<ChildProcess> keeper_;
};

// A soak-client process in role (ok, sfalse, hang, die) subscribed to receiver; null with
// error set when it did not report ready.
std::unique_ptr<ChildProcess> StartSubscriber(const Receiver& receiver, const SoakEnvironment& environment,
                                              const std::string& role, std::string& error);

}  // namespace sentrel::soak
