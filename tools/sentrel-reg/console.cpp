// sentrel-reg's console side: messages, the Yes/No prompt, text conversion, key names.
#include "reg_tool.h"

#include "platform/codepage.h"

#include <cstdio>
#include <iostream>

namespace sentrel::regtool {
namespace {

// Decides key roots and prompt answers, and turns a root name such as "hklm\Software" or
// "HKEY_LOCAL_MACHINE\Software" into a handle, a long name and a path. User text arrives as UTF-8
// and is converted to the registry's ANSI text on the way in, and back to UTF-8 for display. The
// message functions return the process exit code, so a command can end with "return Fail(...)".
// Case is folded for ASCII letters alone, independent of the locale.
bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const char x = (a[i] >= 'a' && a[i] <= 'z') ? static_cast<char>(a[i] - 32) : a[i];
    const char y = (b[i] >= 'a' && b[i] <= 'z') ? static_cast<char>(b[i] - 32) : b[i];
    if (x != y) return false;
  }
  return true;
}

struct Root {
  const char* shortName;
  const char* longName;
  HKEY key;
};

}  // namespace

bool ParseKeyName(std::string_view text, KeyName& key, bool registryText) {
  const Root roots[] = {
      {"HKLM", "HKEY_LOCAL_MACHINE", HKEY_LOCAL_MACHINE},
      {"HKCR", "HKEY_CLASSES_ROOT", HKEY_CLASSES_ROOT},
      {"HKCU", "HKEY_CURRENT_USER", HKEY_CURRENT_USER},
      {"HKU", "HKEY_USERS", HKEY_USERS},
  };
  // Without a backslash, slash is npos and substr takes the whole text as the root name.
  const std::size_t slash = text.find('\\');
  const std::string_view rootText = text.substr(0, slash);
  for (const Root& root : roots) {
    // The whole root part must match, so a partial name such as "HK" finds nothing. key is written
    // after a match, and a failed call leaves it as it was.
    if (!EqualsNoCase(rootText, root.shortName) && !EqualsNoCase(rootText, root.longName)) continue;
    key.root = root.key;
    key.rootName = root.longName;
    std::string_view rest = slash == std::string_view::npos ? "" : text.substr(slash + 1);
    while (!rest.empty() && rest.front() == '\\') rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == '\\') rest.remove_suffix(1);
    // Outer backslashes are gone by now, so "HKLM\Software\" gives the path "Software". With
    // registryText set the text is already in the registry's encoding, and converting it again
    // would damage non-ASCII names.
    key.path = registryText ? std::string(rest) : ToRegistryText(rest);
    return true;
  }
  return false;
}

std::string ToRegistryText(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int units =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  // If no length can be had, the input bytes are used unchanged.
  if (units <= 0) return std::string(utf8);
  sentrel::platform::OleString wide(static_cast<std::size_t>(units), OLESTR('\0'));
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), units);
  return sentrel::platform::WideToAnsi(wide);
}

std::string ToConsoleText(std::string_view ansi) {
  return sentrel::platform::WideToUtf8(sentrel::platform::AnsiToWide(ansi));
}

int Succeed() {
  std::printf("%s\n", kSuccess);
  return 0;
}

int Fail(const std::string& message) {
  // Flushing standard output first keeps earlier output ahead of the error when both streams go to
  // the same place.
  std::fflush(stdout);
  std::fprintf(stderr, "%s\n", message.c_str());
  return 1;
}

int SyntaxError(std::string_view command) {
  std::string upper(command);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  return Fail("ERROR: Invalid syntax.\nType \"SENTREL-REG " + upper + " /?\" for usage.");
}

int FailWith(LONG rc) {
  // A key deleted while it was open is reported like one that was not found.
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_KEY_DELETED) return Fail(kNotFound);
  if (rc == ERROR_ACCESS_DENIED) return Fail(kAccessDenied);
  return Fail("ERROR: The registry gave error " + std::to_string(rc) + ".");
}

bool Confirm(const std::string& question) {
  std::printf("%s ", question.c_str());
  // The prompt has no newline, so it might stay in the buffer while the program waits for input.
  std::fflush(stdout);
  std::string answer;
  // End of input counts as No, so a run with no one to answer changes nothing by default.
  if (!std::getline(std::cin, answer)) {
    std::printf("\n");
    return false;
  }
  while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
  return EqualsNoCase(answer, "yes") || EqualsNoCase(answer, "y");
}

}  // namespace sentrel::regtool
