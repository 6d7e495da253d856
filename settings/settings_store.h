// SettingsStore: the receiver's settings, text values of one HKLM registry key, read and
// written one value at a time with nothing kept open or cached between calls.
#pragma once

#include "platform/wintypes.h"

#include <cstddef>

// The settings key under HKEY_LOCAL_MACHINE and the names of its values.
inline constexpr const char* kSettingsKeyPath = "SOFTWARE\\Brennick\\Maravel\\Console\\Sentrel";
inline constexpr const char* kValueDlgNotify = "gsDlgNotify";
inline constexpr const char* kValueStatusNotify = "gsStatusNotify";
inline constexpr const char* kValueWhenQRXMon = "gsWhenQRXMon";
inline constexpr const char* kValueLaunchQRX = "gsLaunchQRX";
// How many events may wait for the subscribers before pending ones are merged (decimal;
// missing or not above 0: 65536).
inline constexpr const char* kValueEventQueueLimit = "EventQueueLimit";
inline constexpr const char* kValueSentrelHome = "SentrelHome";
inline constexpr const char* kValueJavaVM = "JavaVM";
inline constexpr const char* kValueClassPath = "ClassPath";
inline constexpr const char* kValueJRE = "JRE";
inline constexpr const char* kValueJREPackage = "JREPackage";

// Read buffers: a stored value longer than its buffer counts as missing.
inline constexpr std::size_t kNumberBufferSize = 200;
inline constexpr std::size_t kTextBufferSize = 512;

// Decimal text as the settings hold numbers: leading white space, an optional sign, the
// digits up to the first non-digit; 0 without digits. Out-of-range values clamp to the
// 32-bit limits.
LONG ParseSettingNumber(const char* text);

class SettingsStore {
 public:
  virtual ~SettingsStore() = default;

  // Each gives 0 when the value is missing or unreadable.
  void ReadStatusNotify(LONG& value);
  void ReadWhenQRXMon(LONG& value);
  void ReadLaunchQRX(LONG& value);
  // Store the number as decimal REG_SZ text; a refused write is not reported.
  void WriteDlgNotify(LONG value);
  void WriteStatusNotify(LONG value);

  // Copies the named value's text into text (kTextBufferSize bytes, always NUL-terminated)
  // and returns true; false leaves text as it was.
  bool ReadValue(const char* name, char* text);
  // Stores text as REG_SZ; true when the registry took it.
  bool WriteValue(const char* name, const char* text);

  // ReadValue of SentrelHome / JavaVM; an empty text counts as missing.
  bool ReadSentrelHome(char* home);
  bool ReadJavaVM(char* javaVm);
  bool WriteJavaVM(const char* javaVm);

  // The JRE lookups; defined with the viewer launcher.
  bool FindJavaHome(char* home);
  bool GetJreInstallerPath(char* path);

 private:
  void ReadNumber(const char* name, LONG& value);
  void WriteNumber(const char* name, LONG value);
};
