// TempRegistry: a fresh, empty registry database in a temporary directory for one test.
// It sets SENTREL_REGISTRY, so child processes the test starts use the same database, and
// restores the previous registry and environment when it goes.
#pragma once

#include "platform/registry.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace sentrel::testing {

class TempRegistry {
 public:
  TempRegistry() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sentrel-reg-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) {
      std::perror("TempRegistry: mkdtemp");
      std::abort();
    }
    dir_ = pattern;
    path_ = dir_ + "/registry.db";
    previous_ = Saved("SENTREL_REGISTRY");
    previousReadOnly_ = Saved("SENTREL_REGISTRY_READONLY");
    ::setenv("SENTREL_REGISTRY", path_.c_str(), 1);
    ::unsetenv("SENTREL_REGISTRY_READONLY");
    sentrel::platform::UseRegistryDatabase(path_.c_str());
  }
  TempRegistry(const TempRegistry&) = delete;
  TempRegistry& operator=(const TempRegistry&) = delete;
  ~TempRegistry() {
    sentrel::platform::UseRegistryDatabase(nullptr);
    Restore("SENTREL_REGISTRY", previous_);
    Restore("SENTREL_REGISTRY_READONLY", previousReadOnly_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  // The database file (it exists once the first registry call has run).
  const std::string& path() const { return path_; }
  const std::string& directory() const { return dir_; }

  // Makes this process (and children started after) a reader that may not write: every
  // write and key creation then gives ERROR_ACCESS_DENIED.
  void SetReadOnly(bool readOnly) {
    if (readOnly) {
      ::setenv("SENTREL_REGISTRY_READONLY", "1", 1);
    } else {
      ::unsetenv("SENTREL_REGISTRY_READONLY");
    }
    sentrel::platform::UseRegistryDatabase(path_.c_str());
  }

 private:
  static std::optional<std::string> Saved(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
  }
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }

  std::string dir_;
  std::string path_;
  std::optional<std::string> previous_;
  std::optional<std::string> previousReadOnly_;
};

}  // namespace sentrel::testing
