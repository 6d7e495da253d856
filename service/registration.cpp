// RegisterServer and UnregisterServer: the two scripts, LocalService and ServiceParameters,
// the service entry, the class table's scripts and the type library.
#include "service/registration.h"

#include "manager/interfaces.h"
#include "platform/codepage.h"
#include "platform/com_ptr.h"
#include "platform/local_server.h"
#include "platform/module.h"
#include "platform/registry.h"
#include "platform/resource_data.h"
#include "service/service_control.h"
#include "service/service_module.h"

#include <cstring>
#include <string_view>
#include <type_traits>

namespace sentrel::service {
namespace {

// A script that breaks the language's forms fails as the registrar reports it.
constexpr HRESULT kScriptSyntaxError = DISP_E_EXCEPTION;

// Balances CoInitialize on every return.
class ComScope {
 public:
  ComScope() : hr_(CoInitialize(nullptr)) {}
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
  ~ComScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

LONG SetString(HKEY key, const char* name, const char* text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                        static_cast<DWORD>(std::strlen(text) + 1));
}

// The help directory: the path cut just after its last backslash, slash or colon.
std::string HelpDirectoryOf(const std::string& path) {
  const size_t cut = path.find_last_of("\\/:");
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

}  // namespace

HRESULT ApplyRegistrationScript(UINT resourceId, ScriptMode mode) {
  char path[MAX_PATH];
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  char shortPath[MAX_PATH];
  const DWORD shortLength = GetShortPathNameA(path, shortPath, MAX_PATH);
  if (shortLength >= MAX_PATH) return E_OUTOFMEMORY;
  const std::string module = ModuleReplacement(shortLength == 0 ? path : shortPath);

  platform::UniqueModule program(LoadLibraryExA(path, nullptr, LOAD_LIBRARY_AS_DATAFILE));
  if (program.get() == nullptr) return HRESULT_FROM_WIN32(static_cast<LONG>(GetLastError()));
  HRSRC resource = FindResourceA(program.get(), MAKEINTRESOURCEA(resourceId), "REGISTRY");
  if (resource == nullptr) return HRESULT_FROM_WIN32(static_cast<LONG>(GetLastError()));
  HGLOBAL data = LoadResource(program.get(), resource);
  const DWORD size = SizeofResource(program.get(), resource);
  const auto* bytes = static_cast<const char*>(LockResource(data));
  if (bytes == nullptr) return HRESULT_FROM_WIN32(static_cast<LONG>(GetLastError()));
  // The resource may or may not hold a terminating NUL: the text ends at either.
  std::string_view script(bytes, size);
  script = script.substr(0, script.find('\0'));

  auto expanded = ExpandScriptVariables(script, module);
  if (std::holds_alternative<ScriptError>(expanded)) return kScriptSyntaxError;
  auto tree = ParseRegistrationScript(std::get<std::string>(expanded));
  if (std::holds_alternative<ScriptError>(tree)) return kScriptSyntaxError;
  return ApplyScriptTree(std::get<ScriptTree>(tree), mode);
}

HRESULT UpdateManagerRegistry(bool registering) {
  return ApplyRegistrationScript(kClassScript, registering ? ScriptMode::Register : ScriptMode::Unregister);
}

HRESULT LoadModuleTypeLib(ITypeLib** library, std::string* path) {
  char file[MAX_PATH];
  GetModuleFileNameA(nullptr, file, MAX_PATH);
  std::string candidate = file;
  HRESULT hr = LoadTypeLib(platform::Bstr::FromAnsi(candidate).get(), library);
  if (FAILED(hr)) {
    const size_t dot = candidate.find_last_of('.');
    candidate = (dot == std::string::npos ? candidate : candidate.substr(0, dot)) + ".tlb";
    hr = LoadTypeLib(platform::Bstr::FromAnsi(candidate).get(), library);
    if (FAILED(hr)) return hr;
  }
  if (path != nullptr) *path = candidate;
  return S_OK;
}

HRESULT RegisterClasses() {
  for (ClassTableEntry* entry = Module().classTable; entry != nullptr && entry->clsid != nullptr; ++entry) {
    RETURN_IF_FAILED(entry->updateRegistry(true));
  }
  platform::ComPtr<ITypeLib> library;
  std::string path;
  RETURN_IF_FAILED(LoadModuleTypeLib(library.put(), &path));
  return RegisterTypeLib(library.get(), platform::Bstr::FromAnsi(path).get(),
                         platform::Bstr::FromAnsi(HelpDirectoryOf(path)).get());
}

void UnregisterClasses() {
  for (ClassTableEntry* entry = Module().classTable; entry != nullptr && entry->clsid != nullptr; ++entry) {
    entry->updateRegistry(false);
  }
  platform::ComPtr<ITypeLib> library;
  if (FAILED(LoadModuleTypeLib(library.put(), nullptr))) return;
  TLIBATTR* attr = nullptr;
  if (FAILED(library->GetLibAttr(&attr))) return;
  platform::UniqueModule oleaut(LoadLibraryA("oleaut32.dll"));
  if (oleaut.get() != nullptr) {
    // A STDAPI function: __stdcall on i686 Windows, which the pointer must say too, or the
    // call leaves the stack unbalanced. The assertion keeps the type equal to the declaration.
    using UnRegisterFunction = HRESULT(STDAPICALLTYPE*)(REFGUID, WORD, WORD, LCID, SYSKIND);
    static_assert(std::is_same_v<UnRegisterFunction, decltype(&UnRegisterTypeLib)>);
    if (FARPROC found = GetProcAddress(oleaut.get(), "UnRegisterTypeLib")) {
      platform::ExportAs<UnRegisterFunction>(found)(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid,
                                                  attr->syskind);
    }
  }
  library->ReleaseTLibAttr(attr);
}

LONG RegisterServer(bool asService) {
  ComScope com;
  if (FAILED(com.result())) return com.result();
  UninstallService();
  ApplyRegistrationScript(kAppIdScript, ScriptMode::Register);

  platform::UniqueHkey appIds;
  LONG result = RegOpenKeyExA(HKEY_CLASSES_ROOT, "AppID", 0, KEY_WRITE, appIds.put());
  if (result != ERROR_SUCCESS) return result;
  platform::UniqueHkey appId;
  result = RegOpenKeyExA(appIds.get(), SENTREL_APPID_TEXT, 0, KEY_WRITE, appId.put());
  if (result != ERROR_SUCCESS) return result;

  RegDeleteValueA(appId.get(), "LocalService");
  if (asService) {
    SetString(appId.get(), "LocalService", "QRXSentrelManager");
    SetString(appId.get(), "ServiceParameters", "-Service");
    InstallService();
  }
  const LONG registered = RegisterClasses();
  // A service serves every local client, which must be let in; a plain local server
  // serves its own user and needs nothing. What lets them in may be named after the
  // ProgID, so it is installed once the class keys are there.
  if (asService && registered == ERROR_SUCCESS) {
    platform::InstallLocalServerAccess(CLSID_QRXSentrelMgr);
  } else if (!asService) {
    platform::RemoveLocalServerAccess(CLSID_QRXSentrelMgr);
  }
  return registered;
}

LONG UnregisterServer() {
  ComScope com;
  if (FAILED(com.result())) return com.result();
  ApplyRegistrationScript(kAppIdScript, ScriptMode::Unregister);
  UninstallService();
  platform::RemoveLocalServerAccess(CLSID_QRXSentrelMgr);  // before the ProgID that names it goes
  UnregisterClasses();
  return 0;
}

}  // namespace sentrel::service
