// Fuzz target: a .reg script through the registry's import reader; what it accepts must
// come back unchanged through the writer and the reader again.
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_target.h"
#include "platform/regfile.h"

#include <string_view>

namespace {

using sentrel::platform::ParseRegFile;
using sentrel::platform::RegFile;
using sentrel::platform::RegFileKey;
using sentrel::platform::RegFileValue;

// An erased value is equal on name alone, as its type and data carry no meaning; otherwise both
// have to agree.
bool SameValue(const RegFileValue& a, const RegFileValue& b) {
  return a.name == b.name && a.erase == b.erase && (a.erase || (a.type == b.type && a.data == b.data));
}

// Order counts: the same values in another sequence make a different key. The size comparison
// comes first and keeps the index into b in range.
bool SameKey(const RegFileKey& a, const RegFileKey& b) {
  if (a.path != b.path || a.erase != b.erase || a.values.size() != b.values.size()) return false;
  for (size_t i = 0; i < a.values.size(); ++i) {
    if (!SameValue(a.values[i], b.values[i])) return false;
  }
  return true;
}

bool SameFile(const RegFile& a, const RegFile& b) {
  if (a.keys.size() != b.keys.size()) return false;
  for (size_t i = 0; i < a.keys.size(); ++i) {
    if (!SameKey(a.keys[i], b.keys[i])) return false;
  }
  return true;
}

}  // namespace

// Compares the two parsed forms and not the text, so the writer may lay the script out differently
// from the input. A rejected script ends the run without a check.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto parsed = ParseRegFile(bytes);
  if (!parsed.ok) return 0;
  const std::string written = WriteRegFile(parsed.file);
  const auto again = ParseRegFile(written);
  FUZZ_CHECK(again.ok);
  FUZZ_CHECK(SameFile(parsed.file, again.file));
  return 0;
}
