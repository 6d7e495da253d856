// The run directory, the private buses and the registry of a soak run.
#include "soak_environment.h"

#include "manager/interfaces.h"
#include "platform/dbus.h"
#include "platform/registry.h"
#include "support/session_dbus_daemon.h"

#include <sdbus-c++/sdbus-c++.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

namespace sentrel::soak {
namespace {

using namespace std::chrono_literals;

// The name is worked out from the class ID on the first call and kept in a function static, so the
// polling in WaitForReceiverName does not derive it again every 10 ms.
std::string ReceiverBusName() {
  static const std::string name = platform::LocalServerBusName(CLSID_QRXSentrelMgr);
  return name;
}

}  // namespace

// Follows the link /proc/self/exe, so the result does not depend on the working directory: a
// program at /b/bin/x gives bin /b/bin and lib /b/lib. read_symlink throws when the link cannot be
// read.
BuildPaths BuildPaths::OfThisProgram() {
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  BuildPaths paths;
  paths.bin = self.parent_path().string();
  paths.lib = (self.parent_path().parent_path() / "lib").string();
  return paths;
}

// The config, socket and log files all take their names from name, so two buses in one dir need
// different names.
PrivateBus::PrivateBus(const std::string& dir, const std::string& name) {
  testing::SessionDbusDaemon daemon =
      testing::StartSessionDbusDaemon(dir + "/" + name + ".conf", dir + "/" + name + ".socket", dir + "/" + name + ".log");
  daemon_ = std::move(daemon.process);
  address_ = daemon.address;
}

// The connection is a client of the daemon, so it is released first, while the daemon is still
// held.
PrivateBus::~PrivateBus() {
  connection_.reset();
  daemon_.reset();
}

bool PrivateBus::ReceiverNameOwned() {
  try {
    // The connection is opened on the first query and kept for the later ones, so polling does not
    // reconnect each time.
    if (!connection_) connection_ = sdbus::createSessionBusConnectionWithAddress(address_);
    // The question goes to the bus daemon itself, which answers whether or not a receiver is on
    // the bus.
    auto driver = sdbus::createProxy(*connection_, "org.freedesktop.DBus", "/org/freedesktop/DBus");
    bool owned = false;
    driver->callMethod("NameHasOwner")
        .onInterface("org.freedesktop.DBus")
        .withArguments(ReceiverBusName())
        .storeResultsTo(owned);
    return owned;
  } catch (const sdbus::Error&) {
    // A bus that cannot be asked counts as one where the name has no owner.
    return false;
  }
}

// Waits for either state: owned true for a receiver to appear, false for it to go.
bool PrivateBus::WaitForReceiverName(bool owned, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (ReceiverNameOwned() == owned) return true;
    std::this_thread::sleep_for(10ms);
  }
  // One last query after the deadline catches a change during the final sleep, and gives a timeout
  // of zero one real answer.
  return ReceiverNameOwned() == owned;
}

SoakEnvironment::SoakEnvironment() : paths_(BuildPaths::OfThisProgram()) {}

SoakEnvironment::~SoakEnvironment() {
  // The bus goes before the directory, because its socket, config and log lie in there.
  bus_.reset();
  const char* keep = std::getenv("SENTREL_SOAK_KEEP");
  // dir_ is empty until Prepare has made the directory, so nothing is removed before that. Any
  // non-empty value keeps the directory, "0" included.
  if (!dir_.empty() && (keep == nullptr || *keep == '\0')) {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
}

// Runs one tool to its end and gives its exit status. A tool with no status after the 30 s wait
// gives -1, which callers testing for 0 take as failure.
int SoakEnvironment::Run(const std::vector<std::string>& argv) const {
  ChildProcess child(argv, {}, dir_ + "/tools.log");
  child.CloseStdin();
  child.DrainLines(10s);
  return child.Wait(30s).value_or(-1);
}

// The order matters: the environment variables come before the tools that inherit them, and
// registration comes before the settings. The first failure ends the preparation and leaves the
// later steps undone.
std::string SoakEnvironment::Prepare() {
  const char* base = std::getenv("SENTREL_SOAK_DIR");
  std::string pattern = (std::filesystem::path(base != nullptr ? base : "/tmp") / "sentrel-soak-XXXXXX").string();
  // mkdtemp creates the directory and replaces the six X characters in place, so pattern holds the
  // real name afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return "cannot make the run directory";
  dir_ = pattern;
  // The registry path and the bus addresses go into this process's environment, where ReadSetting
  // and the tools started by Run both find them. Nothing here creates no-system-bus, so a
  // connection to the system bus fails instead of reaching the machine's own.
  registry_ = dir_ + "/registry.db";
  ::setenv("SENTREL_REGISTRY", registry_.c_str(), 1);
  ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir_ + "/no-system-bus").c_str(), 1);
  bus_ = std::make_unique<PrivateBus>(dir_, "bus-a");
  if (!bus_->ready()) return "dbus-daemon did not start";
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_->address().c_str(), 1);

  if (Run({paths_.bin + "/sentrel-regsvr", "/s", paths_.lib + "/libsentrel_components.so"}) != 0) {
    return "sentrel-regsvr failed";
  }
  if (Run({paths_.bin + "/QRXSentrelManager", "-RegServer"}) != 0) return "QRXSentrelManager -RegServer failed";
  std::filesystem::create_directories(dir_ + "/home");
  // No Java VM named: the viewer launcher reports that on standard error and goes on.
  const struct {
    const char* name;
    std::string value;
  } settings[] = {{"SentrelHome", dir_ + "/home"}, {"gsStatusNotify", "0"}, {"gsWhenQRXMon", "0"},
                  {"gsLaunchQRX", "0"},            {"gsDlgNotify", "0"}};
  for (const auto& s : settings) {
    if (!WriteSetting(kSettingsKey, s.name, s.value)) return std::string("cannot write ") + s.name;
  }
  return {};
}

// Starts a separate process for each value, whereas ReadSetting reads within this process.
bool SoakEnvironment::WriteSetting(const std::string& key, const std::string& name, const std::string& value) const {
  return Run({paths_.bin + "/sentrel-reg", "add", "HKLM\\" + key, "/v", name, "/d", value, "/f"}) == 0;
}

std::optional<std::string> SoakEnvironment::ReadSetting(const std::string& key, const std::string& name) const {
  platform::UniqueHkey opened;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_QUERY_VALUE, opened.put()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  char text[512] = {};
  DWORD type = 0;
  // One byte less than the zeroed buffer, so text stays terminated even if the stored value has no
  // final null. A value over 511 bytes makes the query fail and gives nullopt.
  DWORD size = sizeof text - 1;
  if (RegQueryValueExA(opened.get(), name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
          ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  return std::string(text);
}

std::string RegistryIntegrity(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails. The message belongs to that
    // handle, so it is copied before the close.
    std::string error = db != nullptr ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return error;
  }
  // Waits up to 5 s for a lock held by another process instead of failing at once.
  sqlite3_busy_timeout(db, 5000);
  std::string result;
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK) {
    // A sound database gives the single row "ok", a damaged one a row per problem, joined here as
    // "a; b".
    while (sqlite3_step(statement) == SQLITE_ROW) {
      if (!result.empty()) result += "; ";
      result += reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
  } else {
    result = sqlite3_errmsg(db);
  }
  // The statement is finalized first because sqlite3_close refuses a connection that still has one
  // open. Finalizing null does nothing.
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return result;
}

}  // namespace sentrel::soak
