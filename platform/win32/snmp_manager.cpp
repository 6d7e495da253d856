// The SNMP manager API's trap calls, reached through mgmtapi.dll loaded at run time. A
// system without the library, or with one that lacks a function, makes SnmpMgrTrapListen
// fail (ERROR_PROC_NOT_FOUND or the loader's error) rather than the program fail to start,
// so the caller falls back to receiving traps itself. SnmpMgrGetTrapEx and SnmpMgrOidToStr
// are only reached after SnmpMgrTrapListen succeeded, which needs all three.
#include "platform/snmpapi.h"

#include <mutex>

namespace {

using TrapListenFunction = BOOL(WINAPI*)(HANDLE*);
using GetTrapExFunction = BOOL(WINAPI*)(AsnObjectIdentifier*, AsnNetworkAddress*, AsnNetworkAddress*, AsnInteger*,
                                        AsnInteger*, AsnOctetString*, AsnTimeticks*, RFC1157VarBindList*);
using OidToStrFunction = BOOL(WINAPI*)(AsnObjectIdentifier*, LPSTR*);

struct ManagerApi {
  DWORD loadError = ERROR_SUCCESS;
  TrapListenFunction trapListen = nullptr;
  GetTrapExFunction getTrapEx = nullptr;
  OidToStrFunction oidToStr = nullptr;
};

template <typename Function>
Function Export(HMODULE library, const char* name) {
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// Loaded once and kept for the process's life.
const ManagerApi& Api() {
  static ManagerApi api;
  static std::once_flag loaded;
  std::call_once(loaded, [] {
    HMODULE library = LoadLibraryA("mgmtapi.dll");
    if (library == nullptr) {
      api.loadError = GetLastError();
      return;
    }
    api.trapListen = Export<TrapListenFunction>(library, "SnmpMgrTrapListen");
    api.getTrapEx = Export<GetTrapExFunction>(library, "SnmpMgrGetTrapEx");
    api.oidToStr = Export<OidToStrFunction>(library, "SnmpMgrOidToStr");
    if (api.trapListen == nullptr || api.getTrapEx == nullptr || api.oidToStr == nullptr) {
      api.loadError = ERROR_PROC_NOT_FOUND;
    }
  });
  return api;
}

}  // namespace

extern "C" {

WINBOOL WINAPI SnmpMgrTrapListen(HANDLE* phTrapAvailable) {
  const ManagerApi& api = Api();
  if (api.loadError != ERROR_SUCCESS) {
    SetLastError(api.loadError);
    return FALSE;
  }
  return api.trapListen(phTrapAvailable);
}

WINBOOL WINAPI SnmpMgrGetTrapEx(AsnObjectIdentifier* enterprise, AsnNetworkAddress* agentAddress,
                                AsnNetworkAddress* sourceAddress, AsnInteger* genericTrap, AsnInteger* specificTrap,
                                AsnOctetString* community, AsnTimeticks* timeStamp,
                                RFC1157VarBindList* variableBindings) {
  const ManagerApi& api = Api();
  if (api.loadError != ERROR_SUCCESS) {
    SetLastError(api.loadError);
    return FALSE;
  }
  return api.getTrapEx(enterprise, agentAddress, sourceAddress, genericTrap, specificTrap, community, timeStamp,
                       variableBindings);
}

WINBOOL WINAPI SnmpMgrOidToStr(AsnObjectIdentifier* oid, LPSTR* string) {
  const ManagerApi& api = Api();
  if (api.loadError != ERROR_SUCCESS) {
    SetLastError(api.loadError);
    return FALSE;
  }
  return api.oidToStr(oid, string);
}

}  // extern "C"
