// sentrel-reg's parts: key names as administrators write them, console text, the commands.
#pragma once

#include "platform/registry.h"

#include <string>
#include <string_view>
#include <vector>

namespace sentrel::regtool {

// A key as written on the command line: a root (HKLM, HKEY_LOCAL_MACHINE, HKCR, HKCU, HKU)
// and a path below it.
struct KeyName {
  HKEY root = nullptr;
  std::string rootName;  // the long form, "HKEY_LOCAL_MACHINE"
  std::string path;      // below the root, registry-side text, no surrounding backslashes
  std::string Full() const { return path.empty() ? rootName : rootName + "\\" + path; }
  std::string Child(std::string_view name) const {
    return path.empty() ? std::string(name) : path + "\\" + std::string(name);
  }
};

// False for an unknown root. The path is console text (UTF-8) unless registryText says it is
// already registry-side text, as in a registry script.
bool ParseKeyName(std::string_view text, KeyName& key, bool registryText = false);

// Command-line text is UTF-8; the registry holds single-byte system code page text.
std::string ToRegistryText(std::string_view utf8);
std::string ToConsoleText(std::string_view ansi);

// Messages as reg.exe words them. Errors go to standard error.
inline constexpr const char* kSuccess = "The operation completed successfully.";
inline constexpr const char* kNotFound =
    "ERROR: The system was unable to find the specified registry key or value.";
inline constexpr const char* kInvalidKey = "ERROR: Invalid key name.";
inline constexpr const char* kAccessDenied = "ERROR: Access is denied.";
inline constexpr const char* kCanceled = "The operation was canceled by the user.";

int Succeed();
int Fail(const std::string& message);
// "ERROR: Invalid syntax." and where to find usage.
int SyntaxError(std::string_view command);
// The error line for a registry result other than success.
int FailWith(LONG rc);
// Asks question on standard output and reads an answer; only Yes (or Y) agrees, end of
// input is No.
bool Confirm(const std::string& question);

// Switches after the command and its positional arguments: /v NAME, /ve, /t TYPE ...
struct Switches {
  std::vector<std::string> positional;
  bool valueGiven = false;
  std::string value;
  bool defaultValue = false;  // /ve
  bool allValues = false;     // /va
  bool recursive = false;     // /s in query
  bool force = false;         // /f, /y
  bool typeGiven = false;
  std::string type;
  bool dataGiven = false;
  std::string data;
  bool separatorGiven = false;
  std::string separator;  // /s SEP in add
};

// One value as read from the registry.
struct ValueEntry {
  std::string name;
  DWORD type = REG_NONE;
  std::string data;
};
LONG ReadValue(HKEY key, const std::string& name, ValueEntry& value);
LONG ReadValues(HKEY key, std::vector<ValueEntry>& values);
LONG ReadSubkeys(HKEY key, std::vector<std::string>& names);

// "REG_SZ" and so on; a type without a name shows as its number.
std::string TypeName(DWORD type);
bool TypeFromName(std::string_view name, DWORD& type);
// The data as query prints it: text, 0x-numbers, hex digits, multi-strings joined by \0.
std::string DisplayData(const ValueEntry& value);

int Query(const Switches& switches);
int Add(const Switches& switches);
int Delete(const Switches& switches);
int Export(const Switches& switches);
int Import(const Switches& switches);

}  // namespace sentrel::regtool
