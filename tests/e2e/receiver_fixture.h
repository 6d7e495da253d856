// The receiver as a console client meets it, for one scenario in its own process: the
// real components registered in the scenario's registry, the settings written, the
// process's manager from its class object, a recording subscriber advised through the
// connection point, recorded message boxes, and the sink's journal to read back.
#pragma once

#include "e2e/recording_subscriber.h"
#include "e2e/scenario_process.h"
#include "manager/class_factory.h"
#include "manager/interfaces.h"
#include "platform/com.h"
#include "platform/com_library.h"
#include "platform/com_ptr.h"
#include "platform/messages.h"
#include "platform/prompt.h"
#include "platform/registry.h"
#include "platform/workdir.h"
#include "settings/settings_store.h"
#include "traps/arrived_message.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sentrel::e2e {

namespace fs = std::filesystem;

struct PromptRecord {
  std::string text;
  std::string caption;
  UINT type;
};

// "C:" and the path with backslashes: a native directory as the settings name it.
inline std::string WindowsPath(const fs::path& path) {
  std::string text = "C:" + path.string();
  std::replace(text.begin(), text.end(), '/', '\\');
  return text;
}

inline fs::path FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path != nullptr ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (!dir.empty() && ::access((fs::path(dir) / name).c_str(), X_OK) == 0) return fs::path(dir) / name;
  }
  return {};
}

inline void SetRegistryText(const char* keyPath, const char* name, const std::string& text) {
  sentrel::platform::UniqueHkey key;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, keyPath, key.put()), ERROR_SUCCESS) << keyPath;
  ASSERT_EQ(RegSetValueExA(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
}

inline void SetRegistryDword(const char* keyPath, const char* name, DWORD value) {
  sentrel::platform::UniqueHkey key;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, keyPath, key.put()), ERROR_SUCCESS) << keyPath;
  ASSERT_EQ(RegSetValueExA(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value),
            ERROR_SUCCESS);
}

inline std::string Setting(const char* name) {
  SettingsStore settings;
  char text[kTextBufferSize] = {};
  return settings.ReadValue(name, text) ? std::string(text) : std::string("<missing>");
}

// The three notification settings of one scenario, as stored text.
struct NotifySettings {
  const char* statusNotify;
  const char* whenQRXMon;
  const char* launchQRX;
};

class ReceiverScenario : public ::testing::Test {
 protected:
  // In the test program itself (which only starts the child) nothing is prepared.
  void SetUp() override {
    if (!InScenarioProcess()) return;
    root_ = ScenarioRoot();
    ASSERT_FALSE(root_.empty());
    home_ = root_ / "home";
    fs::create_directories(home_);
    journal_ = root_ / "alerts.jsonl";
    cwdBefore_ = fs::current_path();
    driveBefore_ = sentrel::platform::CurrentDrive();
    sentrel::platform::SetPromptResponder([this](const char* text, const char* caption, UINT type) {
      std::lock_guard hold(promptLock_);
      prompts_.push_back({text, caption, type});
      return IDOK;
    });
    RegisterComponents();
    SetRegistryText("SOFTWARE\\Brennick\\Maravel\\Console\\AlertSink", "JournalPath", journal_.string());
    SetSetting(kValueSentrelHome, WindowsPath(home_));
    WriteListFile(".iso.org.dod.internet.private.enterprises.3183.1.1\r\n");
    // A viewer that starts and ends quietly unless a scenario asks it to report a count.
    const fs::path java = FindInPath("java");
    ASSERT_FALSE(java.empty()) << "no java on PATH";
    SetSetting(kValueJavaVM, fs::canonical(java).string());
    SetSetting(kValueClassPath, SENTREL_VIEWER_CLASSES);
    ::setenv("SENTREL_TEST_VIEWER_OUT", (root_ / "viewer-report.txt").c_str(), 1);
    // What the entry routine does at start-up.
    SetArrivedMessageId(RegisterWindowMessageA(kArrivedMessageName));
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  }
  void TearDown() override {
    if (!InScenarioProcess()) return;
    // The manager outlives this fixture: it lets go of the subscriber and the responder.
    if (container_ && cookie_ != 0) {
      sentrel::platform::ComPtr<IConnectionPoint> point;
      if (SUCCEEDED(container_->FindConnectionPoint(IID_IQRXSentrelMgrEvents, point.put()))) {
        EXPECT_EQ(point->Unadvise(cookie_), S_OK);
      }
    }
    sentrel::platform::SetPromptResponder(
        [](const char*, const char*, UINT type) { return sentrel::platform::DefaultPromptAnswer(type); });
  }

  static void SetSetting(const char* name, const std::string& text) { SetRegistryText(kSettingsKeyPath, name, text); }
  void SetNotifySettings(const NotifySettings& settings) {
    SetSetting(kValueStatusNotify, settings.statusNotify);
    SetSetting(kValueWhenQRXMon, settings.whenQRXMon);
    SetSetting(kValueLaunchQRX, settings.launchQRX);
  }
  void WriteListFile(const std::string& content) const {
    std::ofstream(home_ / "enterpriseOID.txt", std::ios::binary) << content;
  }

  // What a client does: the class object, CreateInstance for IQRXSentrelMgr, the connection
  // point found through IConnectionPointContainer, Advise. Building the class object
  // builds the manager, whose viewer channel launches the viewer at once.
  void ConnectClient() {
    sentrel::platform::ComPtr<IUnknown> classObject;
    ASSERT_EQ(CreateManagerClassObject(classObject.put()), S_OK);
    sentrel::platform::ComPtr<IClassFactory> factory;
    ASSERT_EQ(classObject->QueryInterface(IID_IClassFactory, factory.put_void()), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IQRXSentrelMgr, manager_.put_void()), S_OK);
    ASSERT_EQ(manager_->QueryInterface(IID_IConnectionPointContainer, container_.put_void()), S_OK);
    sentrel::platform::ComPtr<IConnectionPoint> point;
    ASSERT_EQ(container_->FindConnectionPoint(IID_IQRXSentrelMgrEvents, point.put()), S_OK);
    ASSERT_EQ(point->Advise(&subscriber_, &cookie_), S_OK);
    ASSERT_NE(cookie_, 0u);
  }

  // The journal's lines so far, waiting at most `limit` for `count` of them.
  std::vector<std::string> WaitForJournal(std::size_t count,
                                          std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      std::vector<std::string> lines = JournalLines();
      if (lines.size() >= count || std::chrono::steady_clock::now() >= deadline) return lines;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::vector<std::string> JournalLines() const {
    std::vector<std::string> lines;
    std::ifstream in(journal_);
    std::string line;
    // Only whole lines: the sink may be writing the next one.
    while (std::getline(in, line)) {
      if (!in.eof()) lines.push_back(line);
    }
    return lines;
  }

  // A file that appears whole (renamed into place), waited for at most `limit`.
  static std::string WaitForFileText(const fs::path& path,
                                     std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ReadWholeFile(path);
  }

  std::vector<PromptRecord> prompts() {
    std::lock_guard hold(promptLock_);
    return prompts_;
  }

  void ExpectWorkingDirectoryUnchanged() const {
    EXPECT_EQ(fs::current_path(), cwdBefore_);
    EXPECT_EQ(sentrel::platform::CurrentDrive(), driveBefore_);
  }

  std::string Output(const std::string& name) const { return (root_ / name).string(); }

  fs::path root_;
  fs::path home_;
  fs::path journal_;
  RecordingSubscriber subscriber_;
  sentrel::platform::ComPtr<IQRXSentrelMgr> manager_;
  sentrel::platform::ComPtr<IConnectionPointContainer> container_;
  DWORD cookie_ = 0;

 private:
  void RegisterComponents() {
    std::string error;
    sentrel::platform::LoadedLibrary* library =
        sentrel::platform::LoadServerLibrary(SENTREL_COMPONENTS_PATH, &error);
    ASSERT_NE(library, nullptr) << error;
    auto reg =
        reinterpret_cast<DllRegisterServerFn>(sentrel::platform::FindLibraryExport(library, "DllRegisterServer"));
    ASSERT_NE(reg, nullptr);
    ASSERT_EQ(reg(), S_OK);
  }

  std::mutex promptLock_;
  std::vector<PromptRecord> prompts_;
  fs::path cwdBefore_;
  int driveBefore_ = 0;
};

}  // namespace sentrel::e2e
