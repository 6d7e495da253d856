// The viewer launch, the JRE completion of the class path, and the failure handling with
// its message boxes and the JRE installer.
#include "viewer/viewer_launcher.h"

#include "platform/handles.h"
#include "platform/process.h"
#include "platform/prompt.h"
#include "platform/resources.h"
#include "platform/threads.h"
#include "settings/install_failure.h"
#include "settings/settings_store.h"
#include "viewer/launch_directory.h"

#include <cstring>
#include <string>
#include <string_view>

namespace {

constexpr UINT kCaptionString = 659;
constexpr UINT kHomeNotFoundString = 660;
constexpr UINT kClassPathNotFoundString = 658;
constexpr UINT kInstallQuestionString = 661;
constexpr size_t kTextSize = 512;
constexpr size_t kQuestionSize = 2048;
constexpr std::string_view kJreToken = "$JRE";
constexpr const char* kDefaultJavaVm = "javaw";
constexpr WORD kShowNormal = 1;  // SW_SHOWNORMAL

bool Fits(const std::string& text, size_t bufferSize) { return text.size() < bufferSize; }

// Starts commandLine as the viewer and the installer are started: no application name,
// nothing inherited, a new process group at normal priority, the caller's environment and
// working directory, the default desktop. The process id, or 0 when it did not start.
DWORD StartProcess(const std::string& commandLine) {
  char line[kTextSize];
  if (!Fits(commandLine, sizeof line)) return 0;
  std::memcpy(line, commandLine.c_str(), commandLine.size() + 1);
  char desktop[] = "winsta0\\default";
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.lpDesktop = desktop;
  startup.wShowWindow = kShowNormal;
  PROCESS_INFORMATION started{};
  if (!CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, CREATE_NEW_PROCESS_GROUP | NORMAL_PRIORITY_CLASS,
                      nullptr, nullptr, &startup, &started)) {
    return 0;
  }
  sentrel::platform::UniqueHandle process(started.hProcess);
  sentrel::platform::UniqueHandle thread(started.hThread);
  return started.dwProcessId;
}

std::string LoadText(UINT id) {
  char text[kTextSize];
  LoadStringA(nullptr, id, text, sizeof text);
  return text;
}

}  // namespace

ViewerLauncher::ViewerLauncher(DWORD installerPollMilliseconds)
    : installerPollMilliseconds_(installerPollMilliseconds) {}

bool ViewerLauncher::LaunchViewer(bool allowPrompt) {
  try {
    return StartViewer();
  } catch (const InstallFailure& failure) {
    return HandleFailure(failure.code, allowPrompt);
  }
}

bool ViewerLauncher::StartViewer() {
  SettingsStore settings;
  char home[kTextSize];
  if (!settings.ReadSentrelHome(home)) throw InstallFailure{kHomeNotFound};

  LaunchDirectory directory;
  directory.Enter(home);

  char javaVmText[kTextSize];
  std::string javaVm = settings.ReadJavaVM(javaVmText) ? javaVmText : kDefaultJavaVm;

  char classPathText[kTextSize];
  if (!settings.ReadValue(kValueClassPath, classPathText) || classPathText[0] == '\0') {
    throw InstallFailure{kClassPathNotFound};
  }
  std::string classPath = classPathText;

  const size_t token = classPath.find(kJreToken);
  if (token != std::string::npos) {
    char javaHome[kTextSize];
    if (!settings.FindJavaHome(javaHome)) throw InstallFailure{kJreNotFound};
    const std::string completed =
        classPath.substr(0, token) + javaHome + "\\lib" + classPath.substr(token + kJreToken.size());
    const std::string completedVm = std::string(javaHome) + "\\bin\\" + javaVm;
    // Neither is cut to fit and stored: a launch that cannot hold them starts nothing.
    if (!Fits(completed, kTextSize) || !Fits(completedVm, kTextSize)) return false;
    settings.WriteValue(kValueClassPath, completed.c_str());
    settings.WriteJavaVM(completedVm.c_str());
    classPath = completed;
    javaVm = completedVm;
  }

  const std::string commandLine = javaVm + " -classpath \"" + classPath + "\" SentrelViewer";
  if (!Fits(commandLine, kTextSize)) return false;
  // Whether the viewer started is not looked at; the launcher does not wait for it.
  StartProcess(commandLine);
  return true;
}

bool ViewerLauncher::HandleFailure(int code, bool allowPrompt) {
  const std::string caption = LoadText(kCaptionString);
  if (code == kHomeNotFound || code == kClassPathNotFound) {
    const std::string text = LoadText(code == kHomeNotFound ? kHomeNotFoundString : kClassPathNotFoundString);
    sentrel::platform::ShowMessageBox(text.c_str(), caption.c_str(), MB_OK);
    return false;
  }
  if (code != kJreNotFound || !allowPrompt) return false;

  char installerText[kTextSize] = "";
  SettingsStore settings;
  settings.GetJreInstallerPath(installerText);
  const std::string installer = installerText;

  std::string question = LoadText(kInstallQuestionString);
  const size_t token = question.find(kJreToken);
  if (token != std::string::npos) question.replace(token, kJreToken.size(), installer);
  if (!Fits(question, kQuestionSize)) return false;
  if (sentrel::platform::ShowMessageBox(question.c_str(), caption.c_str(), MB_OKCANCEL | MB_ICONQUESTION) != IDOK) return false;
  return RunInstaller(installer) && LaunchViewer(false);
}

// Runs the installer as the whole command line and waits, without a time limit, for it to end.
bool ViewerLauncher::RunInstaller(const std::string& installerPath) {
  const DWORD processId = StartProcess(installerPath);
  if (processId == 0) return false;
  sentrel::platform::UniqueHandle installer(OpenProcess(PROCESS_ALL_ACCESS, FALSE, processId));
  if (installer.get() == nullptr) return false;
  for (;;) {
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(installer.get(), &exitCode)) return false;
    if (exitCode != STILL_ACTIVE) return true;
    Sleep(installerPollMilliseconds_);
  }
}
