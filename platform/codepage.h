// Conversion between single-byte text in the system code page and UTF-16. On POSIX the
// system code page is Windows-1252; UTF-8 is also offered, for text files and the journal.
#pragma once

#include "platform/com.h"

#include <string>
#include <string_view>

#ifndef _WIN32

inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_WINDOWS_1252 = 1252;
inline constexpr UINT CP_UTF8 = 65001;

// Win32-shaped: a source count of -1 means NUL-terminated (the NUL converted too); a
// target size of 0 asks for the count needed. Gives the units (bytes) written or needed,
// 0 on failure with the last error set (ERROR_INSUFFICIENT_BUFFER, ERROR_INVALID_PARAMETER).
// Bytes 0x81, 0x8D, 0x8F, 0x90 and 0x9D, which Windows-1252 leaves open, map to U+0081 etc.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR source, int sourceBytes,
                        LPOLESTR target, int targetUnits);
// A character the code page cannot show becomes defaultChar ('?' when null), and
// *usedDefaultChar (when given) is set to TRUE. UTF-8 ignores both.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCOLESTR source, int sourceUnits,
                        LPSTR target, int targetBytes, LPCSTR defaultChar, BOOL* usedDefaultChar);

#endif  // !_WIN32

namespace sentrel::platform {

// Null only when memory runs out; empty text gives an empty (non-null) BSTR.
BSTR AnsiToBstr(std::string_view text);
// Null gives "". A character outside the code page becomes '?'.
std::string BstrToAnsi(const OLECHAR* text);
std::string WideToAnsi(OleStringView text);
OleString AnsiToWide(std::string_view text);
BSTR Utf8ToBstr(std::string_view text);
std::string BstrToUtf8(const OLECHAR* text);
std::string WideToUtf8(OleStringView text);

}  // namespace sentrel::platform
