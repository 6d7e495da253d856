// Where the alert journal lives: the sink's own registry value, read by the sink when it
// is created and by the tools that read the journal, so both always agree.
//   no JournalPath value          alerts.jsonl among the state files (platform/state_files.h):
//                                 beside the registry database on POSIX
//   JournalPath empty             no journal: alerts are kept in memory only
//   JournalPath "/some/file"      that file
#pragma once

#include "platform/registry.h"
#include "platform/state_files.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace sentrel::components {

inline constexpr const char* kAlertSinkKeyPath = "SOFTWARE\\Brennick\\Maravel\\Console\\AlertSink";
inline constexpr const char* kValueJournalPath = "JournalPath";
inline constexpr const char* kDefaultJournalName = "alerts.jsonl";
// Milliseconds between background flushes of the journal to disk (REG_DWORD, or REG_SZ
// decimal text); 0 never flushes; missing or unreadable: kDefaultJournalSyncMs.
inline constexpr const char* kValueJournalSyncInterval = "JournalSyncInterval";
inline constexpr DWORD kDefaultJournalSyncMs = 1000;

// The REG_SZ (or REG_EXPAND_SZ, taken as it is) text of the value under HKEY_LOCAL_MACHINE;
// nullopt when the key or the value is missing or holds another type.
inline std::optional<std::string> ReadJournalPathValue() {
  platform::UniqueHkey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAlertSinkKeyPath, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  DWORD type = 0;
  DWORD size = 0;
  if (RegQueryValueExA(key.get(), kValueJournalPath, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) return std::nullopt;
  std::string text(size, '\0');
  if (size != 0 && RegQueryValueExA(key.get(), kValueJournalPath, nullptr, &type,
                                    reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  text.resize(std::min<size_t>(size, text.size()));
  // The stored size counts the terminating NUL; a value stored without one is taken whole.
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  return text;
}

// The journal the sink writes: empty when the journal is switched off.
inline std::string ResolveJournalPath() {
  std::optional<std::string> value = ReadJournalPathValue();
  if (!value) return platform::StateFilePath(kDefaultJournalName);
  return *value;
}

// Where ResolveJournalPath's answer came from, for messages.
inline std::string DescribeJournalSource() {
  std::string setting = std::string("HKEY_LOCAL_MACHINE\\") + kAlertSinkKeyPath + " value \"" + kValueJournalPath + "\"";
  std::optional<std::string> value = ReadJournalPathValue();
  if (!value) return "the default place; " + setting + " is not set";
  if (value->empty()) return setting + " is empty, which switches the journal off";
  return setting;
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
