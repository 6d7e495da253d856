// SettingsStore: each operation opens the settings key with create-or-open, reads or writes
// one value, and closes the key again.
#include "settings/settings_store.h"

#include "platform/notices.h"
#include "platform/registry.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <string_view>

namespace {

using sentrel::platform::UniqueHkey;

// A setting that cannot be read for a reason other than its absence is told once per
// reason, so a registry the receiver may not read, or a damaged one, does not silence it
// without a word.
void TellUnreadable(const char* name, LONG rc) {
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return;
  static std::mutex lock;
  static std::set<LONG> told;
  {
    std::lock_guard hold(lock);
    if (!told.insert(rc).second) return;
  }
  sentrel::platform::Notice(std::string("The setting ") + name + " could not be read (error " + std::to_string(rc) +
                            "): " + sentrel::platform::SystemErrorText(rc));
}

// Opens (creating when missing) the settings key; an empty holder when that fails. A read
// (reading names the value it is for) tells why the key could not be opened.
UniqueHkey OpenSettingsKey(const char* reading = nullptr) {
  UniqueHkey key;
  const LONG rc = RegCreateKeyA(HKEY_LOCAL_MACHINE, kSettingsKeyPath, key.put());
  if (rc != ERROR_SUCCESS) {
    if (reading != nullptr) TellUnreadable(reading, rc);
    return UniqueHkey();
  }
  return key;
}

// Queries name into buffer (bufferSize + 1 bytes), passing bufferSize as its size, and
// terminates what came back: the stored bytes need not end in a NUL. Returns the number of
// bytes stored, or -1 when the value is missing, unreadable or longer than bufferSize.
long QueryText(HKEY key, const char* name, char* buffer, DWORD bufferSize) {
  DWORD size = bufferSize;
  if (const LONG rc = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size);
      rc != ERROR_SUCCESS) {
    TellUnreadable(name, rc);
    return -1;
  }
  if (size > bufferSize) return -1;
  buffer[size] = '\0';
  return static_cast<long>(size);
}

bool SetText(HKEY key, const char* name, const char* text) {
  const DWORD size = static_cast<DWORD>(std::strlen(text) + 1);
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text), size) ==
         ERROR_SUCCESS;
}

bool IsSpace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace

LONG ParseSettingNumber(const char* text) {
  std::string_view rest(text);
  while (!rest.empty() && IsSpace(rest.front())) rest.remove_prefix(1);
  bool negative = false;
  if (!rest.empty() && (rest.front() == '-' || rest.front() == '+')) {
    negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // Accumulate the magnitude in 64 bits and stop growing once past the 32-bit range, so a
  // long run of digits clamps instead of overflowing.
  long long magnitude = 0;
  constexpr long long kCap = static_cast<long long>(INT32_MAX) + 1;
  while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
    if (magnitude <= kCap) magnitude = magnitude * 10 + (rest.front() - '0');
    rest.remove_prefix(1);
  }
  if (negative) return magnitude >= kCap ? INT32_MIN : static_cast<LONG>(-magnitude);
  return magnitude > INT32_MAX ? INT32_MAX : static_cast<LONG>(magnitude);
}

void SettingsStore::ReadNumber(const char* name, LONG& value) {
  value = 0;
  UniqueHkey key = OpenSettingsKey(name);
  if (!key) return;
  char buffer[kNumberBufferSize + 1] = {};
  if (QueryText(key.get(), name, buffer, kNumberBufferSize) < 0) return;
  value = ParseSettingNumber(buffer);
}

void SettingsStore::ReadBound(const char* name, LONG fallback, LONG& value) {
  value = fallback;
  UniqueHkey key = OpenSettingsKey(name);
  if (!key) return;
  char buffer[kNumberBufferSize + 1] = {};
  if (QueryText(key.get(), name, buffer, kNumberBufferSize) < 0) return;
  const LONG stored = ParseSettingNumber(buffer);
  if (stored > 0) value = stored;
}

void SettingsStore::WriteNumber(const char* name, LONG value) {
  UniqueHkey key = OpenSettingsKey();
  if (!key) return;
  char text[16];
  std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
  SetText(key.get(), name, text);
}

void SettingsStore::ReadStatusNotify(LONG& value) { ReadNumber(kValueStatusNotify, value); }
void SettingsStore::ReadWhenQRXMon(LONG& value) { ReadNumber(kValueWhenQRXMon, value); }
void SettingsStore::ReadLaunchQRX(LONG& value) { ReadNumber(kValueLaunchQRX, value); }
void SettingsStore::ReadMaxSubscriptionsPerClient(LONG& value) {
  ReadBound(kValueMaxSubscriptionsPerClient, kDefaultMaxSubscriptionsPerClient, value);
}
void SettingsStore::ReadMaxSubscriptions(LONG& value) {
  ReadBound(kValueMaxSubscriptions, kDefaultMaxSubscriptions, value);
}
void SettingsStore::WriteDlgNotify(LONG value) { WriteNumber(kValueDlgNotify, value); }
void SettingsStore::WriteStatusNotify(LONG value) { WriteNumber(kValueStatusNotify, value); }

bool SettingsStore::ReadValue(const char* name, char* text) {
  UniqueHkey key = OpenSettingsKey(name);
  if (!key) return false;
  char buffer[kTextBufferSize + 1] = {};
  if (QueryText(key.get(), name, buffer, kTextBufferSize) < 0) return false;
  // All 512 bytes used and none of them a NUL: the text does not fit the caller's buffer
  // with its terminator, so it is treated like any other value too long to read.
  const std::size_t length = std::strlen(buffer);
  if (length >= kTextBufferSize) return false;
  std::memcpy(text, buffer, length + 1);
  return true;
}

bool SettingsStore::WriteValue(const char* name, const char* text) {
  if (text == nullptr) return false;
  UniqueHkey key = OpenSettingsKey();
  if (!key) return false;
  return SetText(key.get(), name, text);
}

bool SettingsStore::ReadSentrelHome(char* home) {
  return ReadValue(kValueSentrelHome, home) && home[0] != '\0';
}

bool SettingsStore::ReadJavaVM(char* javaVm) {
  return ReadValue(kValueJavaVM, javaVm) && javaVm[0] != '\0';
}

bool SettingsStore::WriteJavaVM(const char* javaVm) { return WriteValue(kValueJavaVM, javaVm); }
