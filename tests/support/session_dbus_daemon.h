// StartSessionDbusDaemon: a dbus-daemon of the caller's own, of the session type, on a
// unix socket the caller names, letting every peer own names and call everyone.
#pragma once

#include "support/piped_child_process.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sentrel::testing {

struct SessionDbusDaemon {
  std::unique_ptr<PipedChildProcess> process;
  // The address the daemon printed; empty when it did not start within ten seconds.
  std::string address;
};

// configPath: where its configuration is written. stderrPath: its standard error appended
// there; empty leaves it the caller's.
inline SessionDbusDaemon StartSessionDbusDaemon(const std::string& configPath, const std::string& socketPath,
                                                const std::string& stderrPath = {}) {
  std::ofstream(configPath) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
                               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                               "<busconfig>\n"
                               "  <type>session</type>\n"
                               "  <listen>unix:path=" << socketPath << "</listen>\n"
                               "  <auth>EXTERNAL</auth>\n"
                               "  <policy context=\"default\">\n"
                               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                               "    <allow eavesdrop=\"true\"/>\n"
                               "    <allow own=\"*\"/>\n"
                               "  </policy>\n"
                               "</busconfig>\n";
  SessionDbusDaemon daemon;
  daemon.process = std::make_unique<PipedChildProcess>(
      std::vector<std::string>{"/usr/bin/dbus-daemon", "--config-file=" + configPath, "--nofork", "--print-address=1"},
      std::map<std::string, std::string>{}, stderrPath);
  if (std::optional<std::string> address = daemon.process->ReadLine(std::chrono::seconds(10))) {
    daemon.address = *address;
  }
  return daemon;
}

}  // namespace sentrel::testing
