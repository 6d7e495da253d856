// ViewerLauncher: starts the Java viewer SentrelViewer from the installation directory with
// the configured Java VM and class path, completing "$JRE" in the class path from the
// installed JRE, and offering to run the JRE installer when none is found.
#pragma once

#include "platform/wintypes.h"

#include <string>

class ViewerLauncher {
 public:
  // The installer's exit is polled every installerPollMilliseconds; the product uses 5000.
  explicit ViewerLauncher(DWORD installerPollMilliseconds = 5000);

  // True when the viewer's process creation was reached, whether or not the process
  // started; false after a failure (after its message box where it has one), and when a text
  // would not fit its buffer (then nothing is started). After an accepted JRE installation,
  // the result of one more attempt without prompting. The working drive and directory are
  // what they were once it returns.
  bool LaunchViewer(bool allowPrompt);

 private:
  // The launch steps; failures raised as InstallFailure.
  bool StartViewer();
  bool HandleFailure(int code, bool allowPrompt);
  bool RunInstaller(const std::string& installerPath);

  DWORD installerPollMilliseconds_;
};
