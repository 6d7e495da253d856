// The program's compiled-in resources and the Win32 resource functions over them.
#include "platform/module.h"
#include "platform/posix/program_resources.h"
#include "platform/resource_data.h"

#include <strings.h>

#include <algorithm>
#include <iterator>

namespace {

using sentrel::platform::EmbeddedResource;

// Set once, as the program starts (before any thread of it runs); constant-initialised, so
// a registration from another file's static initialiser finds it ready.
constinit std::span<const EmbeddedResource> programResources{};
// Both spans are views that SetProgramResources replaces together; LoadStringA reads this one
// through detail::ProgramStrings, and until it is set every string lookup finds nothing.
constinit std::span<const sentrel::platform::EmbeddedString> programStrings{};

// The lengths must match first, since strncasecmp looks at no more than a.size() characters and
// would take a mere prefix as equal.
bool SameType(std::string_view a, LPCSTR b) {
  return a.size() == std::char_traits<char>::length(b) && strncasecmp(a.data(), b, a.size()) == 0;
}

// Resource handles are 1-based indexes into kResources.
const EmbeddedResource* FromHandle(HRSRC resource) {
  const auto index = reinterpret_cast<ULONG_PTR>(resource);
  // Zero is the null handle. With three resources the handles 1 to 3 are good, and 4 gives null.
  if (index == 0 || index > programResources.size()) return nullptr;
  return &programResources[index - 1];
}

bool IsProgramModule(HMODULE module) {
  return module == nullptr || module == GetModuleHandleA(nullptr);
}

}  // namespace

// Scans the table for a type matched without regard to case and a numeric id; the first match wins
// and its position becomes the handle.
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type) {
  if (!IsProgramModule(module)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  // Only numbered resources of named types are compiled in.
  if (type == nullptr || IS_INTRESOURCE(type) || name == nullptr || !IS_INTRESOURCE(name)) {
    SetLastError(type == nullptr || IS_INTRESOURCE(type) ? ERROR_RESOURCE_TYPE_NOT_FOUND
                                                         : ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  const auto id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
  // Separates the two failures: a type with no entry at all, or a known type that lacks this id.
  bool typeSeen = false;
  for (size_t i = 0; i < programResources.size(); ++i) {
    if (!SameType(programResources[i].type, type)) continue;
    typeSeen = true;
    if (programResources[i].id == id) return reinterpret_cast<HRSRC>(static_cast<ULONG_PTR>(i + 1));
  }
  SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

// Returns a pointer straight into the compiled-in bytes, not a copy, so the caller must neither
// write to it nor free it. The length comes from SizeofResource.
HGLOBAL LoadResource(HMODULE module, HRSRC resource) {
  const EmbeddedResource* entry = IsProgramModule(module) ? FromHandle(resource) : nullptr;
  if (entry == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return const_cast<char*>(entry->text.data());
}

DWORD SizeofResource(HMODULE module, HRSRC resource) {
  const EmbeddedResource* entry = IsProgramModule(module) ? FromHandle(resource) : nullptr;
  if (entry == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  return static_cast<DWORD>(entry->text.size());
}

LPVOID LockResource(HGLOBAL data) { return data; }

// Nothing was allocated by LoadResource, so there is nothing to release; FALSE is the Win32
// success value of this function.
BOOL FreeResource(HGLOBAL) { return FALSE; }

namespace sentrel::platform {

// Finds the same entry as FindResourceA would, without a handle or last error; a missing resource
// gives an empty span.
std::span<const BYTE> ProgramResource(std::string_view type, WORD id) {
  const auto entry = std::find_if(programResources.begin(), programResources.end(),
                                  [&](const EmbeddedResource& e) {
                                    return e.id == id && e.type.size() == type.size() &&
                                           strncasecmp(e.type.data(), type.data(), type.size()) == 0;
                                  });
  if (entry == programResources.end()) return {};
  return {reinterpret_cast<const BYTE*>(entry->text.data()), entry->text.size()};
}

// The spans do not own their arrays, which must outlive every later lookup. Handles are positions
// in the table, so one obtained earlier would name whatever a new table holds there.
void SetProgramResources(std::span<const EmbeddedResource> resources, std::span<const EmbeddedString> strings) {
  programResources = resources;
  programStrings = strings;
}

namespace detail {
std::span<const EmbeddedResource> ProgramResources() { return programResources; }
std::span<const EmbeddedString> ProgramStrings() { return programStrings; }
}  // namespace detail

}  // namespace sentrel::platform
