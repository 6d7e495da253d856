// The registry side of type libraries: the HKCR\TypeLib and HKCR\Interface keys that
// RegisterTypeLib writes and UnRegisterTypeLib removes, and LoadRegTypeLib reading them.
#include "platform/codepage.h"
#include "platform/com_ptr.h"
#include "platform/registry.h"
#include "platform/typelib.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

using sentrel::platform::ComPtr;
using sentrel::platform::GuidToString;
using sentrel::platform::UniqueHkey;

// Automation interfaces are marshalled by the system's universal marshaler.
constexpr const char* kUniversalMarshaler = "{00020424-0000-0000-C000-000000000046}";

// Writes lowercase hex without prefix or leading zeros, the form used in the version and locale
// key names: 1033 becomes "409". Sixteen bytes hold the eight digits of a 32-bit value and the
// terminator.
std::string Hex(unsigned value) {
  char text[16];
  std::snprintf(text, sizeof text, "%x", value);
  return text;
}

// Both halves are hex, so version 1.10 gives the key "1.a", not "1.10". Registering, unregistering
// and loading all build the key name here, which keeps them on the same key.
std::string VersionText(WORD major, WORD minor) { return Hex(major) + "." + Hex(minor); }

const char* PlatformKey(SYSKIND syskind) {
  switch (syskind) {
    case SYS_WIN16: return "win16";
    case SYS_WIN64: return "win64";
    case SYS_MAC: return "mac";
    default: return "win32";
  }
}

std::string LibraryKey(REFGUID libid) { return "TypeLib\\" + GuidToString(libid); }

// RegCreateKeyA opens an existing key or creates it along with absent parents, so callers need not
// create the levels one by one. A null valueName writes the key's default value.
bool SetDefault(HKEY parent, const std::string& subKey, const std::string& value, const char* valueName = nullptr) {
  UniqueHkey key;
  if (RegCreateKeyA(parent, subKey.c_str(), key.put()) != ERROR_SUCCESS) return false;
  // The size counts the terminating null, as REG_SZ data should.
  return RegSetValueExA(key.get(), valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

// Returns an empty string when the key or value is absent, is not text, or does not fit the
// buffer. Callers take empty to mean "not registered".
std::string ReadDefault(HKEY parent, const std::string& subKey) {
  UniqueHkey key;
  if (RegOpenKeyExA(parent, subKey.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return {};
  char buffer[1024];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  if (RegQueryValueExA(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) {
    return {};
  }
  // Stored registry text may or may not end in a null, so the length stops at the first null or at
  // the size returned, whichever comes first.
  return std::string(buffer, strnlen(buffer, size));
}

// A key that cannot be opened counts as having no subkeys.
DWORD SubkeyCount(HKEY parent, const std::string& subKey) {
  UniqueHkey key;
  if (RegOpenKeyExA(parent, subKey.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return 0;
  DWORD count = 0;
  RegQueryInfoKeyA(key.get(), nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, nullptr);
  return count;
}

// Subkeys of a version key other than FLAGS and HELPDIR are locale keys.
bool HasLocaleKeys(const std::string& versionKey) {
  UniqueHkey key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, versionKey.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return false;
  for (DWORD i = 0;; ++i) {
    char name[256];
    // RegEnumKeyExA overwrites the size with the name's length, so it has to be set to the full
    // buffer again for each call.
    DWORD size = sizeof name;
    // The end of the enumeration also arrives as an error code, and this is how the loop ends when
    // no locale key was found.
    if (RegEnumKeyExA(key.get(), i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) return false;
    if (strcasecmp(name, "FLAGS") != 0 && strcasecmp(name, "HELPDIR") != 0) return true;
  }
}

// Dispatch interfaces qualify by kind alone; a plain interface needs the oleautomation or dual
// flag. Others are left out because the universal marshaler cannot serve them.
bool IsAutomationInterface(const TYPEATTR* attr) {
  return attr->typekind == TKIND_DISPATCH ||
         (attr->typekind == TKIND_INTERFACE && (attr->wTypeFlags & (TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDUAL)) != 0);
}

// Calls visit(iid, name) for every automation interface of the library.
template <typename Visit>
void ForEachAutomationInterface(ITypeLib* library, Visit visit) {
  const UINT count = library->GetTypeInfoCount();
  for (UINT i = 0; i < count; ++i) {
    ComPtr<ITypeInfo> info;
    if (FAILED(library->GetTypeInfo(i, info.put()))) continue;
    TYPEATTR* attr = nullptr;
    if (FAILED(info->GetTypeAttr(&attr))) continue;
    if (IsAutomationInterface(attr)) {
      sentrel::platform::Bstr name;
      info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr);
      // The visitor gets a reference into attr, so attr may be released only after the visit
      // returns.
      visit(attr->guid, name.ToAnsi());
    }
    info->ReleaseTypeAttr(attr);
  }
}

}  // namespace

HRESULT RegisterTypeLib(ITypeLib* library, LPCOLESTR fullPath, LPCOLESTR helpDir) {
  RETURN_HR_IF(E_INVALIDARG, library == nullptr || fullPath == nullptr);
  TLIBATTR* attr = nullptr;
  RETURN_IF_FAILED(library->GetLibAttr(&attr));
  // Copying the attributes lets them be released at once, so the early returns below have nothing
  // to free.
  const TLIBATTR lib = *attr;
  library->ReleaseTLibAttr(attr);

  sentrel::platform::Bstr name;
  sentrel::platform::Bstr doc;
  // Index -1 asks for the documentation of the library itself rather than of one of its types.
  RETURN_IF_FAILED(library->GetDocumentation(-1, name.put(), doc.put(), nullptr, nullptr));
  const std::string versionKey = LibraryKey(lib.guid) + "\\" + VersionText(lib.wMajorVerNum, lib.wMinorVerNum);
  const std::string libid = GuidToString(lib.guid);
  // For version 1.0, locale 0 and SYS_WIN32 this writes TypeLib\{libid}\1.0 with the description
  // (or the name if there is none), then its subkeys FLAGS in decimal, 0\win32 with the file path,
  // and HELPDIR. The && chain stops at the first write that fails.
  bool written = SetDefault(HKEY_CLASSES_ROOT, versionKey, doc.empty() ? name.ToAnsi() : doc.ToAnsi()) &&
                 SetDefault(HKEY_CLASSES_ROOT, versionKey + "\\FLAGS", std::to_string(lib.wLibFlags)) &&
                 SetDefault(HKEY_CLASSES_ROOT, versionKey + "\\" + Hex(lib.lcid) + "\\" + PlatformKey(lib.syskind),
                            sentrel::platform::BstrToAnsi(fullPath)) &&
                 SetDefault(HKEY_CLASSES_ROOT, versionKey + "\\HELPDIR",
                            helpDir == nullptr ? std::string() : sentrel::platform::BstrToAnsi(helpDir));
  ForEachAutomationInterface(library, [&](const GUID& iid, const std::string& interfaceName) {
    const std::string key = "Interface\\" + GuidToString(iid);
    // Once a write has failed, the remaining interfaces are still visited but nothing more is
    // written, since written short-circuits the chain.
    written = written && SetDefault(HKEY_CLASSES_ROOT, key, interfaceName) &&
              SetDefault(HKEY_CLASSES_ROOT, key + "\\ProxyStubClsid", kUniversalMarshaler) &&
              SetDefault(HKEY_CLASSES_ROOT, key + "\\ProxyStubClsid32", kUniversalMarshaler) &&
              SetDefault(HKEY_CLASSES_ROOT, key + "\\TypeLib", libid) &&
              SetDefault(HKEY_CLASSES_ROOT, key + "\\TypeLib", VersionText(lib.wMajorVerNum, lib.wMinorVerNum), "Version");
  });
  return written ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT UnRegisterTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, SYSKIND syskind) {
  const std::string libraryKey = LibraryKey(libid);
  const std::string versionKey = libraryKey + "\\" + VersionText(major, minor);
  const std::string localeKey = versionKey + "\\" + Hex(lcid);
  const std::string platformKey = localeKey + "\\" + PlatformKey(syskind);
  // The path has to be read before any key is removed: it leads to the library file, which is what
  // tells which interfaces to clean up.
  const std::string path = ReadDefault(HKEY_CLASSES_ROOT, platformKey);
  RETURN_HR_IF(TYPE_E_REGISTRYACCESS, path.empty());

  // The interfaces this library registered: those whose TypeLib names it.
  ComPtr<ITypeLib> library;
  // If the file can no longer be loaded, the interface keys are left alone and the library's own
  // keys are still removed.
  if (SUCCEEDED(LoadTypeLib(sentrel::platform::Bstr::FromAnsi(path).get(), library.put()))) {
    const std::string text = GuidToString(libid);
    ForEachAutomationInterface(library.get(), [&](const GUID& iid, const std::string&) {
      const std::string key = "Interface\\" + GuidToString(iid);
      // An interface key may since have been registered by another library, so it is deleted only
      // while its TypeLib subkey still holds this libid. GUID text is compared without regard to
      // case.
      if (strcasecmp(ReadDefault(HKEY_CLASSES_ROOT, key + "\\TypeLib").c_str(), text.c_str()) == 0) {
        RegDeleteTreeA(HKEY_CLASSES_ROOT, key.c_str());
      }
    });
  }

  // Removal runs from the innermost key outwards, and each level goes only when nothing else needs
  // it. With locales 0 and 409 registered, removing 409 leaves the version and library keys in
  // place.
  RegDeleteKeyA(HKEY_CLASSES_ROOT, platformKey.c_str());
  if (SubkeyCount(HKEY_CLASSES_ROOT, localeKey) == 0) RegDeleteKeyA(HKEY_CLASSES_ROOT, localeKey.c_str());
  // FLAGS and HELPDIR remain under the version key even after the last locale is gone, so this
  // level is judged by its locale keys and deleted as a tree.
  if (!HasLocaleKeys(versionKey)) RegDeleteTreeA(HKEY_CLASSES_ROOT, versionKey.c_str());
  if (SubkeyCount(HKEY_CLASSES_ROOT, libraryKey) == 0) RegDeleteKeyA(HKEY_CLASSES_ROOT, libraryKey.c_str());
  return S_OK;
}

// Looks for exactly the given version; no other minor version is tried.
HRESULT LoadRegTypeLib(REFGUID libid, WORD major, WORD minor, LCID lcid, ITypeLib** library) {
  RETURN_HR_IF(E_INVALIDARG, library == nullptr);
  *library = nullptr;
  const std::string versionKey = LibraryKey(libid) + "\\" + VersionText(major, minor);
  std::string path = ReadDefault(HKEY_CLASSES_ROOT, versionKey + "\\" + Hex(lcid) + "\\win32");
  // Falls back to the language-neutral entry: for lcid 0x409, "409\win32" is tried first and then
  // "0\win32". With lcid 0 the first read was already that key.
  if (path.empty() && lcid != 0) path = ReadDefault(HKEY_CLASSES_ROOT, versionKey + "\\0\\win32");
  RETURN_HR_IF(TYPE_E_LIBNOTREGISTERED, path.empty());
  return LoadTypeLib(sentrel::platform::Bstr::FromAnsi(path).get(), library);
}
