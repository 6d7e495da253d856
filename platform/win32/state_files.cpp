// State files in the program data folder.
#include "platform/state_files.h"

#include <windows.h>

namespace sentrel::platform {

std::string StateFilePath(const char* name) {
  char folder[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableA("ProgramData", folder, sizeof folder);
  std::string directory = length > 0 && length < sizeof folder ? std::string(folder, length) : std::string("C:\\ProgramData");
  directory += "\\QRXSentrel";
  CreateDirectoryA(directory.c_str(), nullptr);  // an existing folder is fine
  return directory + "\\" + name;
}

}  // namespace sentrel::platform
