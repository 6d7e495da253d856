// The fixture the registry tests share: a temporary registry and small helpers to make keys
// and read values back.
#pragma once

#include "platform/registry.h"
#include "support/temp_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sentrel::testing {

using sentrel::platform::UniqueHkey;

// Gives a test a temporary registry of its own and static helpers that go through the Reg
// functions themselves. A test writes with Create and SetText, then checks with Bytes, SubkeyNames
// and ValueNames. The helpers keep no state: they work on the raw handle passed in, which comes
// from the UniqueHkey that Create returns or that the test opened.
class RegistryTest : public ::testing::Test {
 protected:
  static UniqueHkey Create(HKEY root, const char* path) {
    UniqueHkey key;
    EXPECT_EQ(RegCreateKeyA(root, path, key.put()), ERROR_SUCCESS) << path;
    return key;
  }
  static LONG SetText(HKEY key, const char* name, const std::string& text) {
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1));
  }
  // The value's bytes, or an empty optional-like marker through rc.
  static std::string Bytes(HKEY key, const char* name, LONG* rc = nullptr, DWORD* type = nullptr) {
    // The first call only asks for the size. A value of zero bytes is finished there, with the
    // result and type already known, so the second call runs only when there are bytes to fetch.
    DWORD size = 0;
    LONG result = RegQueryValueExA(key, name, nullptr, type, nullptr, &size);
    std::string bytes(size, '\0');
    if (result == ERROR_SUCCESS && size > 0) {
      result = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<LPBYTE>(bytes.data()),
                                &size);
    }
    if (rc != nullptr) *rc = result;
    return result == ERROR_SUCCESS ? bytes : std::string();
  }
  static std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD index = 0; index < 1000; ++index) {
      char name[256];
      // Set on each pass, because the call replaces it with the length of the name found;
      // otherwise a short name would leave too little room for a longer one.
      DWORD size = sizeof name;
      LONG rc = RegEnumKeyExA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(rc, ERROR_SUCCESS);
      if (rc != ERROR_SUCCESS) break;
      names.emplace_back(name, size);
    }
    return names;
  }
  static std::vector<std::string> ValueNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD index = 0; index < 1000; ++index) {
      char name[256];
      DWORD size = sizeof name;
      LONG rc = RegEnumValueA(key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      EXPECT_EQ(rc, ERROR_SUCCESS);
      if (rc != ERROR_SUCCESS) break;
      names.emplace_back(name, size);
    }
    return names;
  }

  TempRegistry registry_;
};

}  // namespace sentrel::testing
