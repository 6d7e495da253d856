// Starting, watching and killing one receiver process and its keeper client.
#include "receiver.h"

#include "port_owners.h"

#include <signal.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace sentrel::soak {
namespace {

using namespace std::chrono_literals;

}  // namespace

// Both references are kept, so the environment and the bus must outlive the receiver.
Receiver::Receiver(SoakEnvironment& environment, PrivateBus& bus, std::string name)
    : environment_(environment), bus_(bus), name_(std::move(name)) {}

// The keeper goes first, as it is a client of the process.
Receiver::~Receiver() {
  keeper_.reset();
  process_.reset();
}

std::map<std::string, std::string> Receiver::ClientEnvironment() const {
  return {{"DBUS_SESSION_BUS_ADDRESS", bus_.address()}};
}

std::string Receiver::StartProcess() {
  process_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{environment_.paths().bin + "/QRXSentrelManager", "-Embedding"}, ClientEnvironment(),
      environment_.dir() + "/" + name_ + ".stderr", environment_.dir() + "/" + name_ + ".stdout");
  if (!process_->started()) return "cannot start QRXSentrelManager";
  // Clients find the receiver by its bus name, so Connect must not run before this wait has
  // succeeded.
  if (!bus_.WaitForReceiverName(true, 15s)) return "the receiver did not take its bus name";
  return {};
}

// Needs a receiver that already owns its name. The keeper prints "ready" once it has created the
// object, and only then is Init asked for.
std::string Receiver::Connect() {
  keeper_ = std::make_unique<ChildProcess>(std::vector<std::string>{environment_.paths().bin + "/soak-client", "keeper"},
                                           ClientEnvironment(), environment_.dir() + "/" + name_ + ".keeper.stderr");
  std::optional<std::string> ready = keeper_->ReadLine(20s);
  if (!ready || ready->rfind("ready", 0) != 0) return "keeper: " + ready.value_or("no answer");
  keeper_->Write("init\n");
  std::optional<std::string> init = keeper_->ReadLineStartingWith("init", 30s);
  // Only S_OK will do; another success code, such as 0x00000001, is reported as a failure too.
  if (!init || *init != "init 0x00000000") return "Init: " + init.value_or("no answer");
  return {};
}

std::string Receiver::Start() {
  if (std::string error = StartProcess(); !error.empty()) return error;
  if (std::string error = Connect(); !error.empty()) return error;
  // Up to 500 looks 10 ms apart, about 5 s. On failure the processes are left running, so that
  // ErrorText can be read, until Kill or the destructor.
  for (int i = 0; i < 500; ++i) {
    if (HoldsUdpPort(pid(), 162)) return {};
    std::this_thread::sleep_for(10ms);
  }
  return "the receiver did not bind UDP 162";
}

long Receiver::RssKiB() const {
  if (!process_ || process_->pid() <= 0) return 0;
  std::ifstream status("/proc/" + std::to_string(process_->pid()) + "/status");
  for (std::string line; std::getline(status, line);) {
    // atol skips the blanks after the label and stops at the unit, so "VmRSS:   12345 kB" gives
    // 12345.
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return 0;
}

// The keeper is dropped only after the receiver has ended. Dropped earlier, it would release its
// reference, and the receiver could see its client leave before the signal. Without a process the
// result is empty.
std::optional<int> Receiver::Kill() {
  std::optional<int> status;
  if (process_) {
    process_->Signal(SIGKILL);
    status = process_->Wait(10s);
  }
  keeper_.reset();
  return status;
}

// Reads the file afresh on each call; a file that cannot be opened gives an empty text.
std::string Receiver::ErrorText() const {
  std::ifstream in(environment_.dir() + "/" + name_ + ".stderr");
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// On failure the child is destroyed on return. On success error is left as it was, so callers
// should test the pointer. The log file is named after the role alone, so subscribers in the same
// role share that name.
std::unique_ptr<ChildProcess> StartSubscriber(const Receiver& receiver, const SoakEnvironment& environment,
                                              const std::string& role, std::string& error) {
  auto child = std::make_unique<ChildProcess>(std::vector<std::string>{environment.paths().bin + "/soak-client", role},
                                              receiver.ClientEnvironment(),
                                              environment.dir() + "/subscriber-" + role + ".stderr");
  std::optional<std::string> ready = child->ReadLine(20s);
  if (!ready || ready->rfind("ready", 0) != 0) {
    error = "subscriber " + role + ": " + ready.value_or("no answer");
    return nullptr;
  }
  return child;
}

}  // namespace sentrel::soak
