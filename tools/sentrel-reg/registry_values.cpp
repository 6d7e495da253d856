// Reading whole keys for sentrel-reg, and the value types by name and as query shows them.
#include "reg_tool.h"

#include <cstdio>

namespace sentrel::regtool {
namespace {

// Reads an open key's values and subkey names into vectors, and turns value types and data into
// the text that query shows. Both listing functions walk the key by index until the registry
// reports no more items, and ReadValues fetches type and data through ReadValue. Errors come back
// as registry result codes, and a listing that fails midway keeps what it had gathered so far. The
// key handle stays open and belongs to the caller.
constexpr DWORD kLongestName = 16384;

struct TypeRow {
  DWORD type;
  const char* name;
};
constexpr TypeRow kTypes[] = {
    {REG_NONE, "REG_NONE"},           {REG_SZ, "REG_SZ"},       {REG_EXPAND_SZ, "REG_EXPAND_SZ"},
    {REG_BINARY, "REG_BINARY"},       {REG_DWORD, "REG_DWORD"}, {REG_MULTI_SZ, "REG_MULTI_SZ"},
    {REG_QWORD, "REG_QWORD"},
};

std::string UpToNul(const std::string& data) { return data.substr(0, data.find('\0')); }

// The unsigned char loop variable keeps bytes from 0x80 up from being sign-extended, so each byte
// gives exactly two digits and fits the buffer with its NUL.
std::string HexDigits(const std::string& data) {
  std::string out;
  char digits[3];
  for (unsigned char byte : data) {
    std::snprintf(digits, sizeof digits, "%02X", byte);
    out += digits;
  }
  return out;
}

// Goes from the highest byte down, so the bytes 2C 01 00 00 build 0, 0, 1 and then 0x12C. The
// caller must make sure that data holds at least the given number of bytes.
unsigned long long LittleEndian(const std::string& data, std::size_t bytes) {
  unsigned long long number = 0;
  for (std::size_t i = bytes; i-- > 0;) {
    number = (number << 8) | static_cast<unsigned char>(data[i]);
  }
  return number;
}

}  // namespace

LONG ReadValue(HKEY key, const std::string& name, ValueEntry& value) {
  DWORD size = 0;
  // Without a buffer the call only reports type and size, which sizes the first attempt.
  LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, &value.type, nullptr, &size);
  // Another writer may grow the value between the two calls; a few tries are enough.
  for (int attempt = 0; rc == ERROR_SUCCESS && attempt < 4; ++attempt) {
    value.data.assign(size, '\0');
    DWORD got = size;
    rc = RegQueryValueExA(key, name.c_str(), nullptr, &value.type,
                          reinterpret_cast<LPBYTE>(value.data.data()), &got);
    if (rc == ERROR_MORE_DATA) {
      // After ERROR_MORE_DATA, got holds the size now needed.
      size = got;
      rc = ERROR_SUCCESS;
      continue;
    }
    value.data.resize(got);
    break;
  }
  value.name = name;
  return rc;
}

LONG ReadValues(HKEY key, std::vector<ValueEntry>& values) {
  values.clear();
  std::string name(kLongestName + 1, '\0');
  for (DWORD index = 0;; ++index) {
    // The call takes the buffer size with the NUL and returns the length without it, so this is
    // set again for each item.
    DWORD nameSize = kLongestName + 1;
    LONG rc = RegEnumValueA(key, index, name.data(), &nameSize, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    ValueEntry value;
    rc = ReadValue(key, std::string(name.data(), nameSize), value);
    if (rc == ERROR_FILE_NOT_FOUND) continue;  // deleted meanwhile
    if (rc != ERROR_SUCCESS) return rc;
    values.push_back(std::move(value));
  }
}

LONG ReadSubkeys(HKEY key, std::vector<std::string>& names) {
  names.clear();
  std::string name(kLongestName + 1, '\0');
  for (DWORD index = 0;; ++index) {
    DWORD nameSize = kLongestName + 1;
    LONG rc = RegEnumKeyExA(key, index, name.data(), &nameSize, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    names.emplace_back(name.data(), nameSize);
  }
}

std::string TypeName(DWORD type) {
  for (const TypeRow& row : kTypes) {
    if (row.type == type) return row.name;
  }
  return "0x" + [type] {
    char digits[12];
    std::snprintf(digits, sizeof digits, "%x", type);
    return std::string(digits);
  }();
}

bool TypeFromName(std::string_view name, DWORD& type) {
  std::string upper(name);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  for (const TypeRow& row : kTypes) {
    if (upper == row.name) {
      type = row.type;
      return true;
    }
  }
  if (upper == "REG_DWORD_LITTLE_ENDIAN") {
    type = REG_DWORD;
    return true;
  }
  return false;
}

std::string DisplayData(const ValueEntry& value) {
  switch (value.type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      return ToConsoleText(UpToNul(value.data));
    case REG_DWORD:
    case REG_QWORD: {
      const std::size_t width = value.type == REG_DWORD ? 4 : 8;
      // Data of the wrong length for its type shows as hex digits, which also keeps LittleEndian
      // from reading past its end.
      if (value.data.size() != width) return HexDigits(value.data);
      char text[24];
      std::snprintf(text, sizeof text, "0x%llx", LittleEndian(value.data, width));
      return text;
    }
    case REG_MULTI_SZ: {
      std::string joined;
      // Dropping the closing NULs first turns a, NUL, b, NUL, NUL into a\0b, with no trailing
      // separators.
      std::string_view rest = value.data;
      while (!rest.empty() && rest.back() == '\0') rest.remove_suffix(1);
      for (char c : rest) {
        if (c == '\0') {
          joined += "\\0";
        } else {
          joined.push_back(c);
        }
      }
      return ToConsoleText(joined);
    }
    default:
      return HexDigits(value.data);
  }
}

}  // namespace sentrel::regtool
