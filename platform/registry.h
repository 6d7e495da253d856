// The registry: hierarchical keys with typed values, shaped like the Win32 registry API.
// The POSIX backend keeps it in one SQLite database (path from SENTREL_REGISTRY); the
// win32 backend is the system registry itself. Results are Win32 error codes.
#pragma once

#include "platform/handles.h"
#include "platform/wintypes.h"

#include <utility>

#ifndef _WIN32

// An open key. The predefined roots are fixed handle values, never closed.
struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000003u)))

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Opens subKey (which may be null or empty: the key itself, as a new handle) with the
// given access. A key opened for reading refuses writes with ERROR_ACCESS_DENIED.
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access, PHKEY result);
// Opens or creates subKey and every missing key on the way, with full access.
LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                     REGSAM access, void* security, PHKEY result, LPDWORD disposition);
LONG RegCloseKey(HKEY key);

// Reads a value (name null or empty: the default value). type, data and size may each be
// null. With data given and *size too small: ERROR_MORE_DATA, *size set to what is needed,
// and no byte written. Without data: *size set to what is needed, ERROR_SUCCESS.
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                      LPDWORD size);
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                    DWORD size);
LONG RegDeleteValueA(HKEY key, LPCSTR valueName);
// Deletes subKey, which must have no subkeys of its own.
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
// Deletes subKey with all of its subkeys and values (subKey null: everything below key).
LONG RegDeleteTreeA(HKEY key, LPCSTR subKey);

// Enumeration by index, in the order of the names without regard to case. *nameSize holds
// the buffer's size in characters on entry and the name's length, NUL excluded, on return.
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                   LPSTR keyClass, LPDWORD classSize, void* lastWriteTime);
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameSize,
                   LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataSize);
LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classSize, LPDWORD reserved,
                      LPDWORD subKeys, LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values,
                      LPDWORD maxValueNameLen, LPDWORD maxValueLen, LPDWORD securityDescriptor,
                      void* lastWriteTime);

#endif  // !_WIN32

namespace sentrel::platform {

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
// Owns an open key and closes it on destruction.
using UniqueHkey = UniqueAny<HKEY, KeyCloser>;

// Where the POSIX backend keeps its database: the path given to UseRegistryDatabase, else
// $SENTREL_REGISTRY, else the fixed system path /var/lib/qrxsentrel/registry.db. The text
// stays valid until the next call.
const char* RegistryDatabasePath();

// Closes every idle cached connection and uses path from now on (nullptr: back to
// $SENTREL_REGISTRY or the system path). Also rereads SENTREL_REGISTRY_READONLY for the
// connections opened after it. For tests.
void UseRegistryDatabase(const char* path);

}  // namespace sentrel::platform
