// Registered window messages: one id per name, letter case ignored, from 0xC000 up.
#include <cctype>
#include <mutex>
#include <string>
#include <unordered_map>

#include "platform/messages.h"

// Upper-cases the name and looks it up in a process-wide table that gives a new name the next id,
// so "Foo" and "FOO" share one.
UINT RegisterWindowMessageA(LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  static std::mutex mutex;
  static auto* ids = new std::unordered_map<std::string, UINT>;
  static UINT next = 0xC000;
  std::string key(name);
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::lock_guard lock(mutex);
  auto [it, added] = ids->try_emplace(key, next);
  if (added) {
    // 0xFFFF is the last id; the entry is removed so that later calls fail too.
    if (next > 0xFFFF) {
      ids->erase(it);
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    ++next;
  }
  return it->second;
}
