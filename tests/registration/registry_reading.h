// Reading back registry state in tests: key existence and string values.
#pragma once

#include "platform/registry.h"

#include <optional>
#include <string>

namespace sentrel::testing {

inline bool KeyExists(HKEY root, const std::string& path) {
  sentrel::platform::UniqueHkey key;
  return RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// A REG_SZ value (name null: the default value), without its NUL.
inline std::optional<std::string> ReadString(HKEY root, const std::string& path, const char* name = nullptr) {
  sentrel::platform::UniqueHkey key;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return std::nullopt;
  char buffer[1024];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  if (RegQueryValueExA(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  return std::string(buffer, size > 0 && buffer[size - 1] == '\0' ? size - 1 : size);
}

inline void CreateKey(HKEY root, const std::string& path) {
  sentrel::platform::UniqueHkey key;
  RegCreateKeyA(root, path.c_str(), key.put());
}

}  // namespace sentrel::testing
