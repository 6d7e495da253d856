// Registry scripts in regedit's "Windows Registry Editor Version 5.00" format: parsing one
// into a list of key and value edits, and writing one. No I/O: bytes in, bytes out.
#pragma once

#include "platform/wintypes.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace sentrel::platform {

// Names and data are registry-side text: single bytes in the system code page. Strings of
// type REG_SZ, REG_EXPAND_SZ and REG_MULTI_SZ hold those bytes, NULs included, as the
// registry stores them (the file's UTF-16 is converted both ways).
struct RegFileValue {
  std::string name;  // empty: the key's default value ("@")
  bool erase = false;  // "name"=-
  DWORD type = 0;
  std::string data;
};

struct RegFileKey {
  std::string path;  // full name, "HKEY_LOCAL_MACHINE\SOFTWARE\..."
  bool erase = false;  // [-path]
  std::vector<RegFileValue> values;
};

struct RegFile {
  std::vector<RegFileKey> keys;
};

struct RegFileParse {
  bool ok = false;
  RegFile file;
  std::size_t errorLine = 0;  // 1-based line of the first error
  std::string error;
};

// Reads a whole script: UTF-16LE with a byte-order mark as regedit writes it, or UTF-8 with
// or without one. Never reads past bytes; malformed input gives ok == false.
RegFileParse ParseRegFile(std::string_view bytes);

// The script for file as regedit writes it: UTF-16LE with a byte-order mark, CRLF line ends,
// long hex data continued with a backslash.
std::string WriteRegFile(const RegFile& file);

}  // namespace sentrel::platform
