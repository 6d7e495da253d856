// Where the alert journal lives: the sink's own registry value, read by the sink when it
// is created and by the tools that read the journal.
#pragma once

#include "platform/registry.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

namespace sentrel::components {

inline constexpr const char* kAlertSinkKeyPath = "SOFTWARE\\Brennick\\Maravel\\Console\\AlertSink";
inline constexpr const char* kValueJournalPath = "JournalPath";
// Milliseconds between background flushes of the journal to disk (REG_DWORD, or REG_SZ
// decimal text); 0 never flushes; missing or unreadable: kDefaultJournalSyncMs.
inline constexpr const char* kValueJournalSyncInterval = "JournalSyncInterval";
inline constexpr DWORD kDefaultJournalSyncMs = 1000;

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

inline DWORD ReadJournalSyncInterval() {
  platform::UniqueHkey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAlertSinkKeyPath, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
    return kDefaultJournalSyncMs;
  }
  DWORD type = 0;
  char text[32] = {};
  DWORD size = sizeof text - 1;
  if (RegQueryValueExA(key.get(), kValueJournalSyncInterval, nullptr, &type, reinterpret_cast<BYTE*>(text), &size) !=
      ERROR_SUCCESS) {
    return kDefaultJournalSyncMs;
  }
  if (type == REG_DWORD && size == sizeof(DWORD)) {
    DWORD value = 0;
    std::memcpy(&value, text, sizeof value);
    return value;
  }
  if (type != REG_SZ) return kDefaultJournalSyncMs;
  text[std::min<DWORD>(size, sizeof text - 1)] = '\0';
  char* end = nullptr;
  const unsigned long value = std::strtoul(text, &end, 10);
  return end == text ? kDefaultJournalSyncMs : static_cast<DWORD>(std::min<unsigned long>(value, 0x7FFFFFFF));
}

}  // namespace sentrel::components
