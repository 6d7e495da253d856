// The process-wide table of class objects registered with CoRegisterClassObject. Clients in
// this process reach them through CLSCTX_LOCAL_SERVER activation. Clients in other
// processes will reach them through the D-Bus transport: CoRegisterClassObject is where a
// registered class gets exported on the bus, and CoRevokeClassObject where it is withdrawn.
#include "platform/posix/com_local_server.h"

#include <mutex>
#include <vector>

namespace {

struct RegisteredClass {
  CLSID clsid;
  IUnknown* object;  // one reference, held until revoked
  DWORD cookie;
  DWORD flags;
};

std::mutex tableMutex;
std::vector<RegisteredClass> table;
DWORD lastCookie = 0;

}  // namespace

HRESULT CoRegisterClassObject(REFCLSID clsid, IUnknown* object, DWORD context, DWORD flags,
                              LPDWORD cookie) {
  if (object == nullptr || cookie == nullptr) return E_INVALIDARG;
  *cookie = 0;
  if ((context & (CLSCTX_LOCAL_SERVER | CLSCTX_INPROC_SERVER)) == 0) return E_INVALIDARG;
  object->AddRef();
  std::lock_guard lock(tableMutex);
  if (++lastCookie == 0) ++lastCookie;
  table.push_back({clsid, object, lastCookie, flags});
  *cookie = lastCookie;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD cookie) {
  IUnknown* object = nullptr;
  {
    std::lock_guard lock(tableMutex);
    for (auto it = table.begin(); it != table.end(); ++it) {
      if (it->cookie == cookie) {
        object = it->object;
        table.erase(it);
        break;
      }
    }
  }
  if (object == nullptr) return E_INVALIDARG;
  // Released outside the lock: the object's destruction may register or revoke in turn.
  object->Release();
  return S_OK;
}

namespace sentrel::platform::detail {

HRESULT GetRegisteredClassObject(REFCLSID clsid, REFIID iid, void** object) {
  IUnknown* found = nullptr;
  {
    std::lock_guard lock(tableMutex);
    for (const RegisteredClass& entry : table) {
      if (entry.clsid == clsid) {
        found = entry.object;
        found->AddRef();
        break;
      }
    }
  }
  if (found == nullptr) return REGDB_E_CLASSNOTREG;
  const HRESULT hr = found->QueryInterface(iid, object);
  found->Release();
  return hr;
}

}  // namespace sentrel::platform::detail
