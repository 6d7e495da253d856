// State files beside the registry database.
#include "platform/state_files.h"

#include "platform/registry.h"

#include <filesystem>
#include <system_error>

namespace sentrel::platform {

// Places name in the database's directory, resolving a relative database path against the working
// directory. If that fails, the path is used as given, then normalised.
std::string StateFilePath(const char* name) {
  const std::filesystem::path database = RegistryDatabasePath();
  std::error_code error;
  std::filesystem::path absolute = std::filesystem::absolute(database, error);
  if (error) absolute = database;
  return (absolute.lexically_normal().parent_path() / name).string();
}

}  // namespace sentrel::platform
