// Binary resources of a module in the Win32 shape: find, load, size and lock a resource by
// type and id. On POSIX the program's resources are compiled in (the REGISTRY scripts and
// the TYPELIB); a null module or the program's own module handle names them.
#pragma once

#include "platform/wintypes.h"

#include <span>
#include <string_view>

#ifndef _WIN32

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;

#ifndef IS_INTRESOURCE
#define IS_INTRESOURCE(p) ((reinterpret_cast<ULONG_PTR>(p) >> 16) == 0)
#endif
#ifndef MAKEINTRESOURCEA
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#endif

// Null with ERROR_RESOURCE_TYPE_NOT_FOUND when the module has no resource of that type,
// ERROR_RESOURCE_NAME_NOT_FOUND when it has the type but not that name, and
// ERROR_INVALID_HANDLE for a module that holds no resources. Names and types are either
// MAKEINTRESOURCEA ids or text (types compared without regard to case).
HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
DWORD SizeofResource(HMODULE module, HRSRC resource);
// The resource's bytes, valid while the program runs; they hold no terminating NUL.
LPVOID LockResource(HGLOBAL data);
BOOL FreeResource(HGLOBAL data);

#endif  // !_WIN32

namespace sentrel::platform {
// The bytes of one of the program's own resources, or an empty span when it has none.
std::span<const BYTE> ProgramResource(std::string_view type, WORD id);

// One resource the program compiles in: a numbered resource of a named type.
struct EmbeddedResource {
  std::string_view type;
  WORD id;
  std::string_view text;
};
// One string of the program's string table.
struct EmbeddedString {
  UINT id;
  std::string_view text;
};
// Makes the program's resources and string table known to FindResourceA, ProgramResource
// and LoadStringA; the program's own resource library calls it once as it starts. The
// tables must live as long as the program. Until then the program has no resources.
void SetProgramResources(std::span<const EmbeddedResource> resources, std::span<const EmbeddedString> strings);
}  // namespace sentrel::platform

#ifdef _WIN32
// On Windows the program's resources are its module's own, compiled by the resource
// compiler from the same data.
inline void sentrel::platform::SetProgramResources(std::span<const EmbeddedResource>,
                                                   std::span<const EmbeddedString>) {}
#endif
