// LoadStringA over the program's string table (SetProgramResources).
#include "platform/posix/program_resources.h"
#include "platform/resources.h"

#include <algorithm>
#include <cstring>
#include <string_view>

// Looks the id up in the registered string table and copies the text into the caller's buffer, cut
// to size - 1 characters and always terminated; it returns the copied length, or 0 for an unknown
// id or unusable buffer.
int LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  const auto strings = sentrel::platform::detail::ProgramStrings();
  const auto entry = std::find_if(strings.begin(), strings.end(),
                                  [id](const sentrel::platform::EmbeddedString& e) { return e.id == id; });
  if (entry == strings.end()) return 0;
  const size_t length = std::min(entry->text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, entry->text.data(), length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}
