// sentrel-reg add and delete: one value, all values, or a key with everything below it.
#include "reg_tool.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace sentrel::regtool {
namespace {

using sentrel::platform::UniqueHkey;

// A whole decimal or 0x-hex number no larger than limit.
std::optional<unsigned long long> ParseNumber(const std::string& text, unsigned long long limit) {
  // Signs are refused up front because strtoull accepts them: "-1" would wrap to the largest
  // 64-bit number.
  if (text.empty() || text.front() == '-' || text.front() == '+') return std::nullopt;
  errno = 0;
  char* end = nullptr;
  // The base is picked by hand, since base 0 would read "010" as octal 8 instead of 10. A bare
  // "0x" is too short to count as hex, is read in base 10, stops at the x and is refused.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const unsigned long long number = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  // errno catches numbers beyond 64 bits, and *end catches trailing text such as "12ab". The limit
  // catches what fits 64 bits but not the target: 4294967296 is refused for a REG_DWORD.
  if (errno != 0 || end == nullptr || *end != '\0' || number > limit) return std::nullopt;
  return number;
}

// Two characters make one byte, so "0AFF" gives 0x0A 0xFF. An odd length is refused, as is a pair
// strtoul can't read to its end, such as "0G". Empty text gives zero bytes, which is a valid
// result and not a failure.
std::optional<std::string> ParseHexData(const std::string& text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string bytes;
  for (std::size_t at = 0; at < text.size(); at += 2) {
    char pair[3] = {text[at], text[at + 1], '\0'};
    char* end = nullptr;
    const unsigned long byte = std::strtoul(pair, &end, 16);
    if (end != pair + 2) return std::nullopt;
    bytes.push_back(static_cast<char>(byte));
  }
  return bytes;
}

// Shifting makes the order independent of the host: 258 with width 4 gives 02 01 00 00. The width
// must not exceed 8, because a shift by 64 bits is undefined.
std::string LittleEndianBytes(unsigned long long number, std::size_t width) {
  std::string bytes;
  for (std::size_t i = 0; i < width; ++i) bytes.push_back(static_cast<char>((number >> (8 * i)) & 0xFF));
  return bytes;
}

// The bytes to store for /d data of the given type.
std::optional<std::string> EncodeData(DWORD type, const Switches& switches) {
  const std::string& data = switches.data;
  switch (type) {
    case REG_SZ:
    case REG_EXPAND_SZ:
      // The terminating NUL is part of the stored data, so "ab" is stored as three bytes.
      return ToRegistryText(data) + '\0';
    case REG_MULTI_SZ: {
      // The default separator is the two typed characters backslash and zero, not a NUL byte.
      const std::string separator = switches.separatorGiven ? switches.separator : "\\0";
      // An empty separator would be found at position 0 each time and the loop below would not
      // advance.
      if (separator.empty()) return std::nullopt;
      std::string bytes;
      std::string_view rest = data;
      // Each piece gets its own NUL and the list gets one more at the end: a\0b becomes 'a' NUL
      // 'b' NUL NUL, five bytes. A separator at the very end adds no extra string, because rest is
      // then empty.
      while (!rest.empty()) {
        const std::size_t at = rest.find(separator);
        bytes += ToRegistryText(rest.substr(0, at));
        bytes.push_back('\0');
        if (at == std::string_view::npos) break;
        rest.remove_prefix(at + separator.size());
      }
      bytes.push_back('\0');
      return bytes;
    }
    case REG_DWORD: {
      // A number type without /d stores zero. An empty /d is different: it goes to ParseNumber and
      // is refused.
      if (!switches.dataGiven) return LittleEndianBytes(0, 4);
      std::optional<unsigned long long> number = ParseNumber(data, 0xFFFFFFFFull);
      if (!number) return std::nullopt;
      return LittleEndianBytes(*number, 4);
    }
    case REG_QWORD: {
      if (!switches.dataGiven) return LittleEndianBytes(0, 8);
      std::optional<unsigned long long> number = ParseNumber(data, ~0ull);
      if (!number) return std::nullopt;
      return LittleEndianBytes(*number, 8);
    }
    default:
      // REG_BINARY, REG_NONE and other types not handled above take their data as hex digits.
      return ParseHexData(data);
  }
}

}  // namespace

// Checks the switches and encodes the data before touching the registry, so a bad number or type
// can't leave a newly created key behind. Without /v or /ve it just makes sure the key exists.
int Add(const Switches& switches) {
  if (switches.positional.size() != 1 || (switches.valueGiven && switches.defaultValue) ||
      switches.allValues || switches.recursive) {
    return SyntaxError("add");
  }
  KeyName key;
  if (!ParseKeyName(switches.positional[0], key)) return Fail(kInvalidKey);
  DWORD type = REG_SZ;
  if (switches.typeGiven && !TypeFromName(switches.type, type)) return SyntaxError("add");
  // The type is REG_SZ unless /t says otherwise, so /s needs an explicit /t REG_MULTI_SZ.
  if (switches.separatorGiven && type != REG_MULTI_SZ) return SyntaxError("add");
  const bool settingValue = switches.valueGiven || switches.defaultValue;
  if (!settingValue && (switches.typeGiven || switches.dataGiven)) return SyntaxError("add");
  std::optional<std::string> bytes;
  if (settingValue) {
    bytes = EncodeData(type, switches);
    if (!bytes) return SyntaxError("add");
  }

  UniqueHkey handle;
  // RegCreateKeyA opens the key if it exists already, so adding to an existing key takes the same
  // path.
  if (LONG rc = RegCreateKeyA(key.root, key.path.c_str(), handle.put()); rc != ERROR_SUCCESS) {
    return FailWith(rc);
  }
  if (!settingValue) return Succeed();

  const std::string name = switches.defaultValue ? "" : ToRegistryText(switches.value);
  // Null buffers make this a test for existence. Any failure, not just a missing value, goes on to
  // the write, which reports its own error.
  if (!switches.force &&
      RegQueryValueExA(handle.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr) ==
          ERROR_SUCCESS) {
    const std::string shown = switches.defaultValue ? "(Default)" : switches.value;
    if (!Confirm("Value " + shown + " exists, overwrite(Yes/No)?")) {
      std::printf("%s\n", kCanceled);
      return 1;
    }
  }
  // bytes holds a value here: the branch without a value to set has returned, and a failed
  // encoding ended the command earlier.
  if (LONG rc = RegSetValueExA(handle.get(), name.c_str(), 0, type,
                               reinterpret_cast<const BYTE*>(bytes->data()),
                               static_cast<DWORD>(bytes->size()));
      rc != ERROR_SUCCESS) {
    return FailWith(rc);
  }
  return Succeed();
}

// Has three modes: no value switch deletes the key and its subtree, /va empties the key of values
// but keeps its subkeys, and /v or /ve deletes one value. The value switches exclude each other. A
// declined question exits with 1, like an error, but prints its message on standard output.
int Delete(const Switches& switches) {
  const int valueSwitches = (switches.valueGiven ? 1 : 0) + (switches.defaultValue ? 1 : 0) +
                            (switches.allValues ? 1 : 0);
  if (switches.positional.size() != 1 || valueSwitches > 1 || switches.typeGiven ||
      switches.dataGiven || switches.recursive) {
    return SyntaxError("delete");
  }
  KeyName key;
  if (!ParseKeyName(switches.positional[0], key)) return Fail(kInvalidKey);
  const std::string& typed = switches.positional[0];

  if (valueSwitches == 0) {
    if (key.path.empty()) return Fail(kInvalidKey);  // a whole root is never deleted
    UniqueHkey probe;
    // Opening the key first reports a missing key before the user is asked about deleting it.
    if (LONG rc = RegOpenKeyExA(key.root, key.path.c_str(), 0, KEY_READ, probe.put());
        rc != ERROR_SUCCESS) {
      return FailWith(rc);
    }
    if (!switches.force && !Confirm("Delete the registry key " + typed + " (Yes/No)?")) {
      std::printf("%s\n", kCanceled);
      return 1;
    }
    if (LONG rc = RegDeleteTreeA(key.root, key.path.c_str()); rc != ERROR_SUCCESS) {
      return FailWith(rc);
    }
    return Succeed();
  }

  UniqueHkey handle;
  if (LONG rc = RegOpenKeyExA(key.root, key.path.c_str(), 0, KEY_ALL_ACCESS, handle.put());
      rc != ERROR_SUCCESS) {
    return FailWith(rc);
  }
  if (switches.allValues) {
    if (!switches.force &&
        !Confirm("Delete all values under the registry key " + typed + " (Yes/No)?")) {
      std::printf("%s\n", kCanceled);
      return 1;
    }
    std::vector<ValueEntry> values;
    // The list is read in full before the first deletion, because deleting while enumerating by
    // index would shift the values still to come.
    if (LONG rc = ReadValues(handle.get(), values); rc != ERROR_SUCCESS) return FailWith(rc);
    for (const ValueEntry& value : values) {
      LONG rc = RegDeleteValueA(handle.get(), value.name.c_str());
      // A value that vanished since the list was read counts as deleted. Another error stops the
      // loop, and values deleted so far stay deleted.
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return FailWith(rc);
    }
    return Succeed();
  }

  const std::string name = switches.defaultValue ? "" : ToRegistryText(switches.value);
  // Checked before the question, so nobody has to confirm the deletion of a value that isn't
  // there.
  if (LONG rc = RegQueryValueExA(handle.get(), name.c_str(), nullptr, nullptr, nullptr, nullptr);
      rc != ERROR_SUCCESS) {
    return FailWith(rc);
  }
  const std::string shown = switches.defaultValue ? "(Default)" : switches.value;
  if (!switches.force && !Confirm("Delete the registry value " + shown + " (Yes/No)?")) {
    std::printf("%s\n", kCanceled);
    return 1;
  }
  if (LONG rc = RegDeleteValueA(handle.get(), name.c_str()); rc != ERROR_SUCCESS) {
    return FailWith(rc);
  }
  return Succeed();
}

}  // namespace sentrel::regtool
