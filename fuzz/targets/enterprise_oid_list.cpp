// Fuzz target: the bytes of an enterpriseOID.txt through the list reader and the table the
// receiver matches enterprise OIDs against.
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_target.h"
#include "traps/enterprise_oid_list.h"

#include <cstring>
#include <string_view>

// Puts the same bytes through the free parser and through a loaded table, and holds the entries of
// both to the same length limit. The table must also match each non-empty entry it holds, and the
// default OID once SetDefault has run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view file(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> entries = ParseEnterpriseOidList(file);
  FUZZ_CHECK(entries.size() <= static_cast<size_t>(kEnterpriseOidEntries));
  for (const std::string& entry : entries) {
    FUZZ_CHECK(entry.size() <= static_cast<size_t>(kEnterpriseOidMaxLength));
    FUZZ_CHECK(entry.find('\0') == std::string::npos);
  }

  EnterpriseOidList list;
  list.Load(file);
  list.DefaultIfFirstEmpty();
  for (int i = 0; i < kEnterpriseOidEntries; ++i) {
    const char* entry = list.entry(i);
    if (entry == nullptr) continue;
    FUZZ_CHECK(std::strlen(entry) <= static_cast<size_t>(kEnterpriseOidMaxLength));
    if (entry[0] != '\0') FUZZ_CHECK(list.Matches(entry));
  }
  // Looks up arbitrary text, so the result is ignored. Without a newline, find gives npos and
  // substr takes the whole file.
  list.Matches(file.substr(0, file.find('\n')));
  list.SetDefault();
  FUZZ_CHECK(list.Matches(kDefaultEnterpriseOid));
  return 0;
}
