// The running program as a module on Windows: the system keeps the command line the
// process was started with, and GetCommandLineA gives it.
#include "platform/module.h"

namespace sentrel::platform {

void SetCommandLine(std::string) {}

}  // namespace sentrel::platform
