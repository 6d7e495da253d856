// The public face of the D-Bus transport (platform/dbus.h): the bus choice, the names of an
// exported class, and the system bus policy file; and the local server's neutral seam
// (platform/local_server.h) over them.
#include "platform/dbus.h"
#include "platform/local_server.h"

#include "platform/posix/dbus_bus.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <atomic>

namespace sentrel::platform {
namespace {

// Keeps the process-wide choice of bus and turns a class's contract into the system bus policy
// file that lets clients reach it. The choice is one atomic flag that ExportClass reads as it
// exports a class, so it has to be set before; a later change does not move a class already
// exported. Installing builds the whole text in memory before touching the disk, and removing
// deletes the same path. File errors come back as Win32 codes.
std::atomic<bool> systemBus{false};

constexpr LONG kWriteFault = 29;  // ERROR_WRITE_FAULT

// Read from the environment on each call, an empty value counting as unset. Install and remove
// must see the same value to meet at the same file.
std::string PolicyDirectory() {
  const char* dir = std::getenv("SENTREL_DBUS_POLICY_DIR");
  return dir != nullptr && *dir != '\0' ? dir : "/etc/dbus-1/system.d";
}

LONG Win32FromErrno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    default:
      return kWriteFault;
  }
}

std::string Allow(const std::string& busName, const std::string& interfaceName, const std::string& member) {
  return "    <allow send_destination=\"" + busName + "\" send_interface=\"" + interfaceName +
         "\" send_member=\"" + member + "\"/>\n";
}

// The bus matches these names as strings, so they must equal the ones ExportClass and
// RegisterInstanceInterfaces register; a method added there by hand needs its rule here. Methods
// of the incoming interfaces follow the contract by themselves.
std::string PolicyText(REFCLSID clsid, const std::string& busName) {
  const dbus::ClassContract& contract = dbus::FindClassContract(clsid);
  using dbus::WireInterfaceName;
  std::string calls;
  const std::string factory = WireInterfaceName(busName, "IClassFactory");
  calls += Allow(busName, factory, "CreateInstance");
  calls += Allow(busName, factory, "LockServer");
  const std::string unknown = WireInterfaceName(busName, "IUnknown");
  calls += Allow(busName, unknown, "AddRef");
  calls += Allow(busName, unknown, "Release");
  for (const dbus::ContractInterface* incoming : contract.incoming) {
    for (const dbus::ContractMethod& method : incoming->methods) {
      calls += Allow(busName, WireInterfaceName(busName, incoming->name), method.name);
    }
  }
  const std::string point = WireInterfaceName(busName, "IConnectionPoint");
  calls += Allow(busName, point, "Advise");
  calls += Allow(busName, point, "Unadvise");
  calls += "    <allow send_destination=\"" + busName + "\" send_interface=\"org.freedesktop.DBus.Introspectable\"/>\n";
  // Events go to subscribers under their unique bus names, which cannot be known here, so the rule
  // matches on the interface alone.
  const std::string events =
      contract.events == nullptr
          ? std::string()
          : "    <allow send_interface=\"" + WireInterfaceName(busName, contract.events->name) + "\"/>\n";
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<!-- The alert receiver's local server: root owns the name, asks a subscriber's object\n"
         "     what it implements and calls its events; every local user may make the\n"
         "     receiver's own calls, no others. -->\n"
         "<busconfig>\n"
         "  <policy user=\"root\">\n"
         "    <allow own=\"" + busName + "\"/>\n"
         + events +
         "    <allow send_interface=\"org.freedesktop.DBus.Introspectable\" send_member=\"Introspect\"/>\n"
         "  </policy>\n"
         "  <policy context=\"default\">\n" +
         calls +
         "  </policy>\n"
         "</busconfig>\n";
}

}  // namespace

void SetLocalServerBus(bool useSystemBus) { systemBus.store(useSystemBus); }
bool LocalServerUsesSystemBus() { return systemBus.load(); }

std::string LocalServerBusName(REFCLSID clsid) { return dbus::BusNameOf(clsid); }
std::string LocalServerClassPath(REFCLSID clsid) { return dbus::ClassPathOf(clsid); }

std::string LocalServerOwner(REFCLSID clsid) {
  const std::string busName = dbus::BusNameOf(clsid);
  // The session bus wins when the name has an owner on both; the result is empty when it has none
  // on either.
  std::string owner = dbus::NameOwner(dbus::ClientConnection(dbus::Bus::kSession), busName);
  if (owner.empty()) owner = dbus::NameOwner(dbus::ClientConnection(dbus::Bus::kSystem), busName);
  return owner;
}

std::string BusPolicyPath(REFCLSID clsid) { return PolicyDirectory() + "/" + dbus::BusNameOf(clsid) + ".conf"; }

LONG InstallBusPolicy(REFCLSID clsid) {
  const std::string path = BusPolicyPath(clsid);
  const std::string text = PolicyText(clsid, dbus::BusNameOf(clsid));
  // Written beside and renamed into place, so the bus never reads half a file.
  const std::string partial = path + ".new";
  std::FILE* file = std::fopen(partial.c_str(), "w");
  if (file == nullptr) return Win32FromErrno(errno);
  const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Buffered text may be written out only at this point, so a full disk can show up here after
  // fwrite has succeeded.
  const bool closed = std::fclose(file) == 0;
  if (!written || !closed) {
    std::remove(partial.c_str());
    return kWriteFault;
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    // Saved first, because remove may overwrite errno.
    const int error = errno;
    std::remove(partial.c_str());
    return Win32FromErrno(error);
  }
  return ERROR_SUCCESS;
}

LONG RemoveBusPolicy(REFCLSID clsid) {
  const std::string path = BusPolicyPath(clsid);
  // A file already gone counts as removed, so the call can be repeated.
  if (std::remove(path.c_str()) != 0 && errno != ENOENT) return Win32FromErrno(errno);
  return ERROR_SUCCESS;
}

// The local server's neutral face, over D-Bus: a service on the system bus with its
// policy, a local server on the session bus.
void PrepareLocalServerTransport(bool asService) { SetLocalServerBus(asService); }
LONG InstallLocalServerAccess(REFCLSID clsid) { return InstallBusPolicy(clsid); }
LONG RemoveLocalServerAccess(REFCLSID clsid) { return RemoveBusPolicy(clsid); }

}  // namespace sentrel::platform
