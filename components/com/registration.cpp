// Self-registration as in-process servers do it: HKCR\CLSID\{clsid} named after the class,
// InprocServer32 naming this library, ThreadingModel "Both".
#include "components/com/component_classes.h"
#include "platform/library_path.h"
#include "platform/registry.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace sentrel::components {
namespace {

// Writes and removes the registry keys through which COM finds the library's classes. Both exports
// walk ComponentClasses(), so a class added to that table is covered without changes here.
// DllRegisterServer writes the classes in turn and removes them all at the first failure.
// Registration and removal both build the key name with this function, so they agree on it; the
// text is 44 characters plus the NUL, well within the buffer.
std::string ClassKeyPath(const CLSID& clsid) {
  char text[64];
  std::snprintf(text, sizeof text, "CLSID\\{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(clsid.Data1), clsid.Data2, clsid.Data3, clsid.Data4[0], clsid.Data4[1], clsid.Data4[2],
                clsid.Data4[3], clsid.Data4[4], clsid.Data4[5], clsid.Data4[6], clsid.Data4[7]);
  return text;
}

LONG SetText(HKEY key, const char* name, const std::string& text) {
  // The size of a REG_SZ value includes its NUL, so "Both" is stored as 5 bytes. A null name sets
  // the key's default value.
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

LONG RegisterClass(const ComponentClass& entry, const std::string& libraryPath) {
  platform::UniqueHkey classKey;
  LONG error = RegCreateKeyA(HKEY_CLASSES_ROOT, ClassKeyPath(*entry.clsid).c_str(), classKey.put());
  if (error != ERROR_SUCCESS) return error;
  if ((error = SetText(classKey.get(), nullptr, entry.name)) != ERROR_SUCCESS) return error;
  platform::UniqueHkey serverKey;
  if ((error = RegCreateKeyA(classKey.get(), "InprocServer32", serverKey.put())) != ERROR_SUCCESS) return error;
  if ((error = SetText(serverKey.get(), nullptr, libraryPath)) != ERROR_SUCCESS) return error;
  return SetText(serverKey.get(), "ThreadingModel", "Both");
}

// Removes every class key; a key that is already gone is no failure.
LONG UnregisterClasses() {
  LONG result = ERROR_SUCCESS;
  for (const auto& entry : ComponentClasses()) {
    LONG error = RegDeleteTreeA(HKEY_CLASSES_ROOT, ClassKeyPath(*entry.clsid).c_str());
    // Keeps the first real error but goes on, so one stubborn key does not leave the later classes
    // registered.
    if (error != ERROR_SUCCESS && error != ERROR_FILE_NOT_FOUND && result == ERROR_SUCCESS) result = error;
  }
  return result;
}

}  // namespace
}  // namespace sentrel::components

SENTREL_EXPORT HRESULT STDAPICALLTYPE DllRegisterServer() {
  using namespace sentrel::components;
  // The address of a function in this library identifies the library itself rather than the
  // program that loaded it.
  std::string libraryPath = sentrel::platform::LibraryPathOf(reinterpret_cast<const void*>(&DllRegisterServer));
  if (libraryPath.empty()) return E_UNEXPECTED;
  for (const auto& entry : ComponentClasses()) {
    LONG error = RegisterClass(entry, libraryPath);
    if (error != ERROR_SUCCESS) {
      // Half a registration would make activation load a class that is not all there.
      UnregisterClasses();
      return HRESULT_FROM_WIN32(error);
    }
  }
  return S_OK;
}

SENTREL_EXPORT HRESULT STDAPICALLTYPE DllUnregisterServer() {
  // ERROR_SUCCESS maps to S_OK, so unregistering twice succeeds both times.
  return HRESULT_FROM_WIN32(sentrel::components::UnregisterClasses());
}
