// A strict reader for the journal's flat JSON objects.
#include "components/com/journal_reader.h"

#include <cstdint>

namespace sentrel::components {
namespace {

// Turns journal text into records, one flat JSON object of string members per line.
// ReadJournalText cuts the lines and passes each to ParseJournalLine, which drives a LineCursor
// whose calls, in order, spell out the grammar. The cursor only consumes from the front of its
// view, and a refusal comes back as false, then nullopt, then a warning, so one bad line does not
// stop the rest. Names and values are decoded copies, while each entry's line is a view into the
// caller's text.
class LineCursor {
 public:
  explicit LineCursor(std::string_view text) : rest_(text) {}

  void SkipSpace() {
    while (!rest_.empty() && (rest_[0] == ' ' || rest_[0] == '\t' || rest_[0] == '\r')) rest_.remove_prefix(1);
  }
  // On a mismatch the leading space is gone but the character stays, so the caller can try another
  // token.
  bool Take(char c) {
    SkipSpace();
    if (rest_.empty() || rest_[0] != c) return false;
    rest_.remove_prefix(1);
    return true;
  }
  bool AtEnd() {
    SkipSpace();
    return rest_.empty();
  }

  // Appends to out, which may hold part of the text when the result is false. Reaching the end
  // without a closing quote fails, which catches a line cut inside a string.
  bool TakeString(std::string& out) {
    if (!Take('"')) return false;
    while (!rest_.empty()) {
      char c = rest_[0];
      rest_.remove_prefix(1);
      if (c == '"') return true;
      // The cast matters where char is signed: UTF-8 bytes of 0x80 and above would be negative and
      // be refused as control characters.
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (rest_.empty()) return false;
      char escape = rest_[0];
      rest_.remove_prefix(1);
      switch (escape) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u':
          if (!TakeUnicodeEscape(out)) return false;
          break;
        default: return false;
      }
    }
    return false;
  }

 private:
  // Consumes the four digits only when all are valid, so a failed call leaves the cursor in place.
  bool TakeHex4(uint32_t& value) {
    if (rest_.size() < 4) return false;
    value = 0;
    for (int i = 0; i < 4; ++i) {
      char c = rest_[static_cast<size_t>(i)];
      uint32_t digit;
      if (c >= '0' && c <= '9') {
        digit = static_cast<uint32_t>(c - '0');
      } else if (c >= 'a' && c <= 'f') {
        digit = static_cast<uint32_t>(c - 'a' + 10);
      } else if (c >= 'A' && c <= 'F') {
        digit = static_cast<uint32_t>(c - 'A' + 10);
      } else {
        return false;
      }
      value = value << 4 | digit;
    }
    rest_.remove_prefix(4);
    return true;
  }

  bool TakeUnicodeEscape(std::string& out) {
    uint32_t c = 0;
    if (!TakeHex4(c)) return false;
    if (c >= 0xD800 && c <= 0xDBFF && rest_.size() >= 2 && rest_[0] == '\\' && rest_[1] == 'u') {
      std::string_view saved = rest_;
      rest_.remove_prefix(2);
      uint32_t low = 0;
      if (TakeHex4(low) && low >= 0xDC00 && low <= 0xDFFF) {
        c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      } else {
        // The second escape is no low surrogate, so step back and let it be decoded on its own;
        // the lone first one becomes U+FFFD below.
        rest_ = saved;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
    PutUtf8(c, out);
    return true;
  }

  // Expects no surrogates, which the caller has replaced. U+00E9 takes the two-byte branch and
  // gives C3 A9.
  static void PutUtf8(uint32_t c, std::string& out) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }

  std::string_view rest_;
};

}  // namespace

// With duplicate names the first in file order wins. The pointer leads into members, so changing
// that vector may invalidate it.
const std::string* JournalRecord::Find(std::string_view name) const {
  for (const auto& [key, value] : members) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::optional<JournalRecord> ParseJournalLine(std::string_view line) {
  LineCursor cursor(line);
  JournalRecord record;
  if (!cursor.Take('{')) return std::nullopt;
  // An empty object is a valid record. Otherwise a member must follow every comma, so a trailing
  // comma is refused.
  if (!cursor.Take('}')) {
    do {
      std::string name;
      std::string value;
      if (!cursor.TakeString(name) || !cursor.Take(':') || !cursor.TakeString(value)) return std::nullopt;
      record.members.emplace_back(std::move(name), std::move(value));
    } while (cursor.Take(','));
    if (!cursor.Take('}')) return std::nullopt;
  }
  if (!cursor.AtEnd()) return std::nullopt;
  return record;
}

JournalContents ReadJournalText(std::string_view contents) {
  JournalContents result;
  size_t lineNumber = 0;
  while (!contents.empty()) {
    ++lineNumber;
    size_t newline = contents.find('\n');
    // Only the last line can lack its newline. It is still accepted if it parses; the flag just
    // chooses the warning's wording.
    bool complete = newline != std::string_view::npos;
    std::string_view line = contents.substr(0, complete ? newline : contents.size());
    contents.remove_prefix(complete ? newline + 1 : contents.size());
    // Blank lines give no warning but were counted above, so reported numbers match the file.
    if (line.empty() || line == "\r") continue;
    auto record = ParseJournalLine(line);
    if (!record) {
      result.warnings.push_back("line " + std::to_string(lineNumber) +
                                (complete ? " is not a journal record; skipped"
                                          : " is cut short (a torn last record); skipped"));
      continue;
    }
    result.entries.push_back({line, std::move(*record)});
  }
  return result;
}

}  // namespace sentrel::components
