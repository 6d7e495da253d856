// What every test here shares: one temporary registry for the whole program, with the real
// component library registered in it through its own DllRegisterServer. One registry, not
// one per test: the library keeps its own registry connections, which follow the
// database named at their first use.
#pragma once

#include "platform/com.h"
#include "platform/com_library.h"
#include "platform/com_ptr.h"
#include "support/temp_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace sentrel::testing {

class ComponentEnvironment : public ::testing::Environment {
 public:
  void SetUp() override;
  void TearDown() override { registry_.reset(); }

  static ComponentEnvironment& Get();
  const TempRegistry& registry() const { return *registry_; }
  platform::LoadedLibrary* library() const { return library_; }
  HRESULT CallExport(const char* name) const {
    auto entry = reinterpret_cast<DllRegisterServerFn>(platform::FindLibraryExport(library_, name));
    return entry == nullptr ? E_FAIL : entry();
  }

 private:
  std::unique_ptr<TempRegistry> registry_;
  platform::LoadedLibrary* library_ = nullptr;
};

inline std::vector<uint8_t> ReadFixture(const std::string& name) {
  std::ifstream file(std::string(SENTREL_FIXTURES_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline std::string ReadTextFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline std::u16string_view View(BSTR text) {
  return text == nullptr ? std::u16string_view() : std::u16string_view(text, SysStringLen(text));
}

// A fresh, empty directory removed at the end of the test.
class TempDirectory {
 public:
  TempDirectory() {
    std::string pattern = (std::filesystem::temp_directory_path() / "sentrel-components-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDirectory() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace sentrel::testing
