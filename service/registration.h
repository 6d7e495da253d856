// The registration commands: RegServer, Service and UnregServer, and the steps they share.
#pragma once

#include "platform/typelib.h"
#include "service/registration_script.h"

#include <string>

namespace sentrel::service {

// Resource ids of the two registration scripts.
inline constexpr UINT kAppIdScript = 101;
inline constexpr UINT kClassScript = 102;

// 0 on success, else an HRESULT or a registry error code (the process exit code).
LONG RegisterServer(bool asService);
// 0, or the failing HRESULT of CoInitialize.
LONG UnregisterServer();

HRESULT ApplyRegistrationScript(UINT resourceId, ScriptMode mode);
HRESULT RegisterClasses();
void UnregisterClasses();
// The program's own type library, or the .tlb beside the program; *path says which.
HRESULT LoadModuleTypeLib(ITypeLib** library, std::string* path);

// The class script in the mode given (true: register); the class table's procedure.
HRESULT UpdateManagerRegistry(bool registering);

}  // namespace sentrel::service
