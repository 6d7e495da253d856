// The enterprise OID table and its list file's reading rules.
#include "traps/enterprise_oid_list.h"

#include <algorithm>
#include <cstring>

namespace {

// Reads the file a character at a time and never past its end.
class TextCursor {
 public:
  // Holds only a view, so the text must outlive the cursor.
  explicit TextCursor(std::string_view text) : rest_(text) {}

  bool Next(char& c) {
    if (rest_.empty()) return false;
    c = rest_.front();
    rest_.remove_prefix(1);
    return true;
  }
  bool NextIs(char c) const { return !rest_.empty() && rest_.front() == c; }

 private:
  std::string_view rest_;
};

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

}  // namespace

std::vector<std::string> ParseEnterpriseOidList(std::string_view file) {
  // Without a Ctrl-Z, find gives npos and substr keeps the whole file.
  file = file.substr(0, file.find('\x1a'));
  TextCursor in(file);
  std::vector<std::string> entries;
  bool endOfFile = false;
  while (!endOfFile && entries.size() < static_cast<std::size_t>(kEnterpriseOidEntries)) {
    std::string entry;
    char c = 0;
    // The length is checked before the next read, so after 99 characters a line end is still
    // unread and closes the following entry instead.
    while (entry.size() < static_cast<std::size_t>(kEnterpriseOidMaxLength)) {
      if (!in.Next(c)) {
        endOfFile = true;
        break;
      }
      // Only a CR directly before LF is dropped; a lone CR stays in the entry. The LF is left for
      // the next round, which ends the line.
      if (c == '\r' && in.NextIs('\n')) continue;
      if (c == '\n') break;
      entry.push_back(c);
    }
    // Cuts at the first NUL, which has counted towards the 99 characters until now.
    entry.resize(std::strlen(entry.c_str()));
    entries.push_back(std::move(entry));
  }
  return entries;
}

void EnterpriseOidList::Load(std::string_view file) {
  std::vector<std::string> entries = ParseEnterpriseOidList(file);
  // The parser's limit on entries keeps every index inside the table.
  for (std::size_t i = 0; i < entries.size(); ++i) Set(static_cast<int>(i), entries[i]);
}

void EnterpriseOidList::SetDefault() { Set(0, kDefaultEnterpriseOid); }

void EnterpriseOidList::DefaultIfFirstEmpty() {
  if (entries_[0] == nullptr || (*entries_[0])[0] == '\0') SetDefault();
}

bool EnterpriseOidList::Matches(std::string_view oidText) const {
  for (const auto& block : entries_) {
    // An empty entry is skipped, so empty text matches nothing.
    if (block == nullptr || (*block)[0] == '\0') continue;
    if (EqualsIgnoringCase(block->data(), oidText)) return true;
  }
  return false;
}

const char* EnterpriseOidList::entry(int index) const {
  if (index < 0 || index >= kEnterpriseOidEntries || entries_[static_cast<std::size_t>(index)] == nullptr) {
    return nullptr;
  }
  return entries_[static_cast<std::size_t>(index)]->data();
}

void EnterpriseOidList::Set(int index, std::string_view text) {
  // Each call puts a new block in place, so a pointer that entry() gave out earlier for this index
  // no longer holds.
  auto block = std::make_unique<Block>();
  // At most 99 characters are copied over the zeros, so the last byte stays NUL and the text is
  // always terminated.
  block->fill('\0');
  std::size_t length = std::min(text.size(), static_cast<std::size_t>(kEnterpriseOidMaxLength));
  std::memcpy(block->data(), text.data(), length);
  entries_[static_cast<std::size_t>(index)] = std::move(block);
}
