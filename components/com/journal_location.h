// Where the alert journal lives: the sink's own registry value, read by the sink when it
// is created and by the tools that read the journal.
#pragma once

#include "platform/registry.h"

#include <algorithm>
#include <string>

namespace sentrel::components {

inline constexpr const char* kAlertSinkKeyPath = "SOFTWARE\\Brennick\\Maravel\\Console\\AlertSink";
inline constexpr const char* kValueJournalPath = "JournalPath";

// The REG_SZ (or REG_EXPAND_SZ, taken as it is) value under HKEY_LOCAL_MACHINE; empty when
// the key, the value or its text is missing, which means no journal.
inline std::string ReadJournalPath() {
  platform::UniqueHkey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAlertSinkKeyPath, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return {};
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExA(key.get(), kValueJournalPath, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return {};
  if ((type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) return {};
  std::string text(size, '\0');
  if (RegQueryValueExA(key.get(), kValueJournalPath, nullptr, &type, reinterpret_cast<BYTE*>(text.data()), &size) !=
      ERROR_SUCCESS) {
    return {};
  }
  text.resize(std::min<size_t>(size, text.size()));
  // The stored size counts the terminating NUL; a value stored without one is taken whole.
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

}  // namespace sentrel::components
