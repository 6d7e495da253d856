// Where the receiver keeps files of its own state (the alert journal by default): beside
// the registry database on POSIX, in the program data folder on Windows.
#pragma once

#include <string>

namespace sentrel::platform {

// The absolute path of the state file called name: on POSIX in the directory of
// RegistryDatabasePath() (so /var/lib/qrxsentrel/<name>, or beside $SENTREL_REGISTRY); on
// Windows in %ProgramData%\QRXSentrel, made when missing.
std::string StateFilePath(const char* name);

}  // namespace sentrel::platform
