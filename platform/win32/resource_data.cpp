// The program's own resources on Windows: those that the resource compiler linked into the
// executable, found in its module.
#include "platform/resource_data.h"

#include <string>

namespace sentrel::platform {

std::span<const BYTE> ProgramResource(std::string_view type, WORD id) {
  const std::string typeName(type);
  HMODULE program = GetModuleHandleA(nullptr);
  HRSRC found = FindResourceA(program, MAKEINTRESOURCEA(id), typeName.c_str());
  if (found == nullptr) return {};
  HGLOBAL loaded = LoadResource(program, found);
  const void* bytes = loaded != nullptr ? LockResource(loaded) : nullptr;
  if (bytes == nullptr) return {};
  return {static_cast<const BYTE*>(bytes), SizeofResource(program, found)};
}

}  // namespace sentrel::platform
