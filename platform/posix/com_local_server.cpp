// The process-wide table of class objects registered with CoRegisterClassObject. Clients in
// this process reach them through CLSCTX_LOCAL_SERVER activation; clients in other
// processes over D-Bus: a class registered for CLSCTX_LOCAL_SERVER is exported on the bus
// here and withdrawn on revocation, and a class this process does not serve is looked for
// (and started) on the bus.
#include "platform/posix/com_local_server.h"

#include "platform/com_ptr.h"
#include "platform/dbus.h"
#include "platform/posix/dbus_client.h"
#include "platform/posix/dbus_server.h"

#include <cstdio>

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
  std::unique_lock lock(tableMutex);
  if (++lastCookie == 0) ++lastCookie;
  table.push_back({clsid, object, lastCookie, flags});
  *cookie = lastCookie;
  const DWORD registered = lastCookie;
  lock.unlock();
  if (context & CLSCTX_LOCAL_SERVER) {
    // Still served in this process when the bus cannot have it; when there is a bus that
    // refuses it (its name owned by another server), the reason goes to stderr.
    const HRESULT exported = sentrel::platform::dbus::ExportClass(clsid, object, registered);
    if (FAILED(exported) && exported != RPC_E_DISCONNECTED) {
      std::fprintf(stderr, "%s not served on the %s bus (0x%08X)\n", sentrel::platform::GuidToString(clsid).c_str(),
                   sentrel::platform::LocalServerUsesSystemBus() ? "system" : "session",
                   static_cast<unsigned>(exported));
    }
  }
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
  sentrel::platform::dbus::WithdrawClass(cookie);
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
  if (found == nullptr) return sentrel::platform::dbus::GetRemoteClassObject(clsid, iid, object);
  const HRESULT hr = found->QueryInterface(iid, object);
  found->Release();
  return hr;
}

}  // namespace sentrel::platform::detail
