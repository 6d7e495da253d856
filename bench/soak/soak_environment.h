// The harness's world: a run directory, a private dbus-daemon per bus, a registry with the
// components and the server registered, and the programs of the build it came from.
#pragma once

#include "child_process.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace sdbus {
class IConnection;
}

namespace sentrel::soak {

// The built programs beside this one (<build>/bin) and the libraries (<build>/lib).
struct BuildPaths {
  std::string bin;
  std::string lib;
  static BuildPaths OfThisProgram();
};

// A dbus-daemon of the harness's own, listening on a socket in dir.
class PrivateBus {
 public:
  PrivateBus(const std::string& dir, const std::string& name);
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  ~PrivateBus();

  bool ready() const { return !address_.empty(); }
  const std::string& address() const { return address_; }
  // Whether the receiver's bus name has an owner; waits up to timeout for it to become owned.
  bool WaitForReceiverName(bool owned, std::chrono::milliseconds timeout);

 private:
  bool ReceiverNameOwned();
  std::string address_;
  std::unique_ptr<ChildProcess> daemon_;
  std::unique_ptr<sdbus::IConnection> connection_;
};

class SoakEnvironment {
 public:
  SoakEnvironment();
  ~SoakEnvironment();

  // Makes the run directory and the bus, registers the components and the server in a
  // fresh registry (SENTREL_REGISTRY of this process and its children), writes the base
  // settings; the text of what failed, or empty.
  std::string Prepare();

  const BuildPaths& paths() const { return paths_; }
  const std::string& dir() const { return dir_; }
  const std::string& registryPath() const { return registry_; }
  PrivateBus& bus() { return *bus_; }

  // sentrel-reg add "HKLM\<key>" /v name /d value /f; true when it succeeded.
  bool WriteSetting(const std::string& key, const std::string& name, const std::string& value) const;
  // The REG_SZ text under HKLM\<key>, read through the registry layer of this process.
  std::optional<std::string> ReadSetting(const std::string& key, const std::string& name) const;
  // Points the alert sink's journal at path (read when a receiver's sink is created).
  bool SetJournal(const std::string& path) const { return WriteSetting(kAlertSinkKey, "JournalPath", path); }

  static constexpr const char* kSettingsKey = "SOFTWARE\\Brennick\\Maravel\\Console\\Sentrel";
  static constexpr const char* kAlertSinkKey = "SOFTWARE\\Brennick\\Maravel\\Console\\AlertSink";

 private:
  int Run(const std::vector<std::string>& argv) const;
  BuildPaths paths_;
  std::string dir_;
  std::string registry_;
  std::unique_ptr<PrivateBus> bus_;
};

// The text PRAGMA integrity_check gives for the database at path ("ok" when sound).
std::string RegistryIntegrity(const std::string& path);

}  // namespace sentrel::soak
