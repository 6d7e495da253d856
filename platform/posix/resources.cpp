// LoadStringA over the string table compiled in from resources/strings.def.
#include "platform/resources.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

struct StringEntry {
  UINT id;
  std::string_view text;
};

constexpr StringEntry kStringTable[] = {
#define SENTREL_STRING(id, text) {id, text},
#include "resources/strings.def"
#undef SENTREL_STRING
};

}  // namespace

int LoadStringA(HINSTANCE, UINT id, LPSTR buffer, int size) {
  if (buffer == nullptr || size <= 0) return 0;
  buffer[0] = '\0';
  const auto* entry = std::find_if(std::begin(kStringTable), std::end(kStringTable),
                                   [id](const StringEntry& e) { return e.id == id; });
  if (entry == std::end(kStringTable)) return 0;
  const size_t length = std::min(entry->text.size(), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, entry->text.data(), length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}
