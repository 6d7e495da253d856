// Activation: CoGetClassObject and CoCreateInstance. In-process servers are found the way
// COM finds them, through HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32; local servers
// through the table of class objects registered in this process.
#include "platform/com_library.h"
#include "platform/com_ptr.h"
#include "platform/posix/com_local_server.h"
#include "platform/registry.h"

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using sentrel::platform::UniqueHkey;

// %NAME% replaced by the environment's value; an unknown name is left as it stands.
std::string ExpandEnvironment(const std::string& text) {
  // With HOME=/opt and NOPE unset, "%HOME%/%NOPE%/x" becomes "/opt/%NOPE%/x". Inserted values are
  // not scanned again.
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t open = text.find('%', i);
    if (open == std::string::npos) break;
    const std::size_t close = text.find('%', open + 1);
    // A percent sign without a partner ends the scan, and the append after the loop copies it with
    // the rest of the text.
    if (close == std::string::npos) break;
    out.append(text, i, open - i);
    const std::string name = text.substr(open + 1, close - open - 1);
    // An empty name is not looked up, so "%%" stays as it is.
    const char* value = name.empty() ? nullptr : std::getenv(name.c_str());
    if (value != nullptr) {
      out += value;
    } else {
      out.append(text, open, close - open + 1);
    }
    i = close + 1;
  }
  out.append(text, i, std::string::npos);
  return out;
}

// The library path of clsid's in-process server; REGDB_E_CLASSNOTREG when not registered.
HRESULT InprocServerPath(REFCLSID clsid, std::string* path) {
  const std::string subKey = "CLSID\\" + sentrel::platform::GuidToString(clsid) + "\\InprocServer32";
  UniqueHkey key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, subKey.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) {
    return REGDB_E_CLASSNOTREG;
  }
  DWORD type = 0;
  DWORD size = 0;
  // The null value name reads the key's default value; this first call without a buffer fetches
  // only its type and size.
  if (RegQueryValueExA(key.get(), nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ) || size == 0) {
    return REGDB_E_CLASSNOTREG;
  }
  // The extra zero byte ends the text even when the stored value has no NUL of its own.
  std::vector<char> buffer(size + 1, '\0');
  if (RegQueryValueExA(key.get(), nullptr, nullptr, &type, reinterpret_cast<LPBYTE>(buffer.data()),
                       &size) != ERROR_SUCCESS) {
    // The value was found just above, so this is a read failure; the different code also keeps
    // CoGetClassObject from going on to local servers.
    return REGDB_E_READREGDB;
  }
  std::string text(buffer.data());
  if (text.empty()) return REGDB_E_CLASSNOTREG;
  *path = type == REG_EXPAND_SZ ? ExpandEnvironment(text) : text;
  return S_OK;
}

// Goes from path to library to exported function, with a separate error for each step, and returns
// the server's own result. The library is not unloaded here, even if the export is missing.
HRESULT GetInprocClassObject(REFCLSID clsid, REFIID iid, void** object) {
  std::string path;
  RETURN_IF_FAILED(InprocServerPath(clsid, &path));
  sentrel::platform::LoadedLibrary* library = sentrel::platform::LoadServerLibrary(path);
  RETURN_HR_IF(CO_E_DLLNOTFOUND, library == nullptr);
  auto getClassObject = reinterpret_cast<DllGetClassObjectFn>(
      sentrel::platform::FindLibraryExport(library, "DllGetClassObject"));
  RETURN_HR_IF(CO_E_ERRORINDLL, getClassObject == nullptr);
  return getClassObject(clsid, iid, object);
}

}  // namespace

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void*, REFIID iid, void** object) {
  RETURN_HR_IF(E_POINTER, object == nullptr);
  *object = nullptr;
  // Also the answer when context names neither kind of server.
  HRESULT hr = REGDB_E_CLASSNOTREG;
  if (context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER)) {
    hr = GetInprocClassObject(clsid, iid, object);
    // Only an unregistered class goes on to the local servers; a registered one whose library
    // fails to load returns that error.
    if (hr != REGDB_E_CLASSNOTREG) return hr;
  }
  if (context & CLSCTX_LOCAL_SERVER) {
    hr = sentrel::platform::detail::GetRegisteredClassObject(clsid, iid, object);
  }
  return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object) {
  RETURN_HR_IF(E_POINTER, object == nullptr);
  *object = nullptr;
  sentrel::platform::ComPtr<IClassFactory> factory;
  RETURN_IF_FAILED(CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.put_void()));
  // outer is passed on unchecked, so the factory decides whether it supports aggregation.
  return factory->CreateInstance(outer, iid, object);
}
