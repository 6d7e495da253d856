// Test support for the viewer launcher and channel: a temporary installation directory,
// the Java viewer compiled from tests/java with the machine's javac, a JRE tree whose
// javaw is the machine's java, registry helpers and a recording prompt responder.
#pragma once

#include "platform/prompt.h"
#include "platform/registry.h"
#include "platform/workdir.h"
#include "settings/settings_store.h"
#include "support/temp_registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sentrel::testing {

namespace fs = std::filesystem;

// "C:" and the path with backslashes: how the settings name a native path on drive C.
inline std::string WindowsPath(const fs::path& path) {
  std::string text = "C:" + path.string();
  for (char& c : text) c = c == '/' ? '\\' : c;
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

inline std::string ReadFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Waits, bounded, for a file that appears whole (the viewer renames it into place).
inline bool WaitForFile(const fs::path& path, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The directory holding SentrelViewer.class, compiled once per test program.
inline const fs::path& ViewerClasses() {
  static const fs::path classes = [] {
    std::string pattern = (fs::temp_directory_path() / "sentrel-viewer-classes-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return fs::path();
    const char* source = std::getenv("SENTREL_SOURCE_DIR");
    const std::string command = "javac -d '" + pattern + "' '" + std::string(source != nullptr ? source : ".") +
                                "/tests/java/SentrelViewer.java'";
    if (std::system(command.c_str()) != 0) return fs::path();
    return fs::path(pattern);
  }();
  return classes;
}

struct PromptRecord {
  std::string text;
  std::string caption;
  UINT type;
};

// Every message box, answered with `answer`.
class PromptRecorder {
 public:
  explicit PromptRecorder(int answer = IDCANCEL) : answer_(answer) {
    sentrel::platform::SetPromptResponder([this](const char* text, const char* caption, UINT type) {
      std::lock_guard<std::mutex> hold(lock_);
      prompts_.push_back({text, caption, type});
      return answer_;
    });
  }
  PromptRecorder(const PromptRecorder&) = delete;
  PromptRecorder& operator=(const PromptRecorder&) = delete;
  ~PromptRecorder() { sentrel::platform::SetPromptResponder({}); }
  std::vector<PromptRecord> prompts() {
    std::lock_guard<std::mutex> hold(lock_);
    return prompts_;
  }

 private:
  std::mutex lock_;
  int answer_;
  std::vector<PromptRecord> prompts_;
};

inline void SetRegistryText(const std::string& keyPath, const char* name, const std::string& text) {
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, keyPath.c_str(), &key), ERROR_SUCCESS) << keyPath;
  ASSERT_EQ(RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(text.size() + 1)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

inline void SetSetting(const char* name, const std::string& text) { SetRegistryText(kSettingsKeyPath, name, text); }

inline std::string Setting(const char* name) {
  SettingsStore settings;
  char text[kTextBufferSize];
  return settings.ReadValue(name, text) ? std::string(text) : std::string("<missing>");
}

// Every key, value type and value under keyPath, as text, for before/after comparisons.
inline std::string DumpTree(const std::string& keyPath) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return "<none>\n";
  std::string dump = "[" + keyPath + "]\n";
  for (DWORD i = 0;; ++i) {
    char name[512];
    DWORD nameSize = sizeof name;
    BYTE data[1024];
    DWORD dataSize = sizeof data;
    DWORD type = 0;
    if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data, &dataSize) != ERROR_SUCCESS) break;
    dump += std::string(name) + "=" + std::to_string(type) + ":" +
            std::string(reinterpret_cast<char*>(data), dataSize) + "\n";
  }
  std::vector<std::string> subkeys;
  for (DWORD i = 0;; ++i) {
    char name[512];
    DWORD nameSize = sizeof name;
    if (RegEnumKeyExA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.push_back(name);
  }
  RegCloseKey(key);
  for (const std::string& subkey : subkeys) dump += DumpTree(keyPath + "\\" + subkey);
  return dump;
}

// A temporary registry and directory tree: home/ (the installation directory), jre/ (a
// JRE whose bin/javaw is this machine's java) and path-bin/ (a javaw for the PATH).
// The working directory and drive must be the same after each test as before it.
class ViewerFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "sentrel-viewer-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    home_ = root_ / "home";
    jre_ = root_ / "jre";
    fs::create_directories(home_);
    fs::create_directories(jre_ / "bin");
    fs::create_directories(jre_ / "lib");
    fs::create_directories(root_ / "path-bin");
    const fs::path java = fs::canonical(FindInPath("java"));
    ASSERT_FALSE(java.empty()) << "no java on PATH";
    fs::create_symlink(java, jre_ / "bin" / "javaw");
    fs::create_symlink(java, root_ / "path-bin" / "javaw");
    ASSERT_FALSE(ViewerClasses().empty()) << "javac failed";
    viewerOut_ = root_ / "viewer-out.txt";
    ::setenv("SENTREL_TEST_VIEWER_OUT", viewerOut_.c_str(), 1);
    savedPath_ = std::getenv("PATH");
    ::setenv("PATH", ((root_ / "path-bin").string() + ":" + savedPath_).c_str(), 1);
    driveBefore_ = sentrel::platform::CurrentDrive();
    cwdBefore_ = fs::current_path();
  }
  void TearDown() override {
    EXPECT_EQ(sentrel::platform::CurrentDrive(), driveBefore_);
    EXPECT_EQ(fs::current_path(), cwdBefore_);
    ::setenv("PATH", savedPath_.c_str(), 1);
    ::unsetenv("SENTREL_TEST_VIEWER_OUT");
    ::unsetenv("SENTREL_TEST_VIEWER_COUNT");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  // A viewer that can start: installation directory, the compiled viewer as class path.
  void ConfigureViewer() {
    SetSetting(kValueSentrelHome, WindowsPath(home_));
    SetSetting(kValueClassPath, ViewerClasses().string());
  }

  // The viewer's report: classpath=, cwd=, args= and one argv= line per word.
  std::string ViewerReport(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    return WaitForFile(viewerOut_, limit) ? ReadFile(viewerOut_) : std::string();
  }

  TempRegistry registry_;
  fs::path root_;
  fs::path home_;
  fs::path jre_;
  fs::path viewerOut_;
  std::string savedPath_;
  int driveBefore_ = 0;
  fs::path cwdBefore_;
};

}  // namespace sentrel::testing
