// The JRE lookups of the settings store: the JRE home through the JavaSoft keys, and the
// path of the JRE installer kept in the installation directory.
#include "settings/settings_store.h"

#include "platform/registry.h"

#include <cstring>
#include <string>

namespace {

constexpr const char* kJavaSoftKeyPath = "SOFTWARE\\JavaSoft\\";
constexpr const char* kJreVersionsKeyPath = "SOFTWARE\\JavaSoft\\Java Runtime Environment\\";
constexpr const char* kValueJavaHome = "JavaHome";

// Read access only: the lookup never creates or changes a key of the Java installation.
LONG OpenForReading(const std::string& path, sentrel::platform::UniqueHkey* key) {
  return RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key->put());
}

bool IsMissingKey(LONG result) { return result == ERROR_FILE_NOT_FOUND || result == ERROR_PATH_NOT_FOUND; }

// The key's JavaHome text, when it fits kTextBufferSize bytes with its NUL.
bool QueryJavaHome(HKEY key, char* home) {
  char text[kTextBufferSize];
  DWORD size = sizeof text;
  if (RegQueryValueExA(key, kValueJavaHome, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size) !=
      ERROR_SUCCESS) {
    return false;
  }
  // Stored bytes need not end in a NUL; a text that fills the whole buffer has no room for one.
  const void* nul = std::memchr(text, '\0', size);
  if (nul == nullptr) {
    if (size >= sizeof text) return false;
    text[size] = '\0';
  }
  std::strcpy(home, text);
  return true;
}

// The JavaHome of key path, when the key opens and has one.
bool JavaHomeAt(const std::string& path, char* home) {
  sentrel::platform::UniqueHkey key;
  return OpenForReading(path, &key) == ERROR_SUCCESS && QueryJavaHome(key.get(), home);
}

}  // namespace

bool SettingsStore::FindJavaHome(char* home) {
  char version[kTextBufferSize];
  if (!ReadValue(kValueJRE, version)) return false;

  {
    sentrel::platform::UniqueHkey versionKey;
    const LONG opened = OpenForReading(std::string(kJreVersionsKeyPath) + version, &versionKey);
    if (opened == ERROR_SUCCESS && QueryJavaHome(versionKey.get(), home)) return true;
    if (opened != ERROR_SUCCESS && !IsMissingKey(opened)) return false;
  }

  // The other Java products, from the last subkey down; the first with this version wins.
  sentrel::platform::UniqueHkey javaSoft;
  if (OpenForReading(kJavaSoftKeyPath, &javaSoft) != ERROR_SUCCESS) return false;
  DWORD subKeys = 0;
  if (RegQueryInfoKeyA(javaSoft.get(), nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  for (DWORD index = subKeys; index-- > 0;) {
    char name[kTextBufferSize];
    DWORD nameSize = sizeof name;
    if (RegEnumKeyExA(javaSoft.get(), index, name, &nameSize, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS) {
      return false;
    }
    if (JavaHomeAt(std::string(kJavaSoftKeyPath) + name + "\\" + version, home)) return true;
  }
  return false;
}

bool SettingsStore::GetJreInstallerPath(char* path) {
  char home[kTextBufferSize];
  char package[kTextBufferSize];
  if (!ReadValue(kValueSentrelHome, home) || !ReadValue(kValueJREPackage, package)) return false;
  const std::string installer = std::string(home) + "\\" + package;
  // A path that does not fit is not cut into the path of some other program.
  if (installer.size() >= kTextBufferSize) return false;
  std::memcpy(path, installer.c_str(), installer.size() + 1);
  return true;
}
