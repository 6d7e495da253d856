// Message boxes on Windows: the system's MessageBoxA where there is a display. Where there
// is none (Wine's null display driver, as on a headless build machine, where MessageBoxA
// would wait for ever) a message box is answered as on POSIX: "caption: text" on standard
// error and the box's default button at once.
#include "platform/prompt.h"

#include "platform/registry.h"

#include <cstdio>
#include <cstring>

namespace sentrel::platform {
namespace {

// Wine names its display driver in HKCU\Software\Wine\Drivers, value Graphics; "null" is
// the driver without a display. On Windows the key does not exist.
bool DisplayIsNull() {
  UniqueHkey key;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Wine\\Drivers", 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) {
    return false;
  }
  char driver[64] = {};
  DWORD size = sizeof driver - 1;
  DWORD type = 0;
  if (RegQueryValueExA(key.get(), "Graphics", nullptr, &type, reinterpret_cast<BYTE*>(driver), &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return false;
  }
  return lstrcmpiA(driver, "null") == 0;
}

bool HasDisplay() {
  static const bool hasDisplay = !DisplayIsNull();
  return hasDisplay;
}

}  // namespace

int SystemMessageBox(const char* text, const char* caption, UINT type) {
  if (HasDisplay()) return MessageBoxA(nullptr, text, caption, type);
  std::fprintf(stderr, "%s: %s\n", caption != nullptr ? caption : "Error", text != nullptr ? text : "");
  std::fflush(stderr);
  return DefaultPromptAnswer(type);
}

}  // namespace sentrel::platform
