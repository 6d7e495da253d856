// Registry scripts: regedit's text format to key and value edits and back.
#include "platform/regfile.h"

#include "platform/codepage.h"

#include <cstdio>
#include <optional>

namespace sentrel::platform {
namespace {

constexpr std::u16string_view kHeader = u"Windows Registry Editor Version 5.00";
constexpr DWORD kRegSz = 1;
constexpr DWORD kRegExpandSz = 2;
constexpr DWORD kRegBinary = 3;
constexpr DWORD kRegDword = 4;
constexpr DWORD kRegMultiSz = 7;
// Long hex data is continued once a line would pass this many characters.
constexpr std::size_t kHexLineLimit = 76;

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == u'\r')) text.remove_suffix(1);
  return text;
}

std::u16string Utf8ToWide(std::string_view text) {
  if (text.empty()) return {};
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0);
  std::u16string wide(static_cast<std::size_t>(units > 0 ? units : 0), u'\0');
  if (units > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  }
  return wide;
}

std::u16string DecodeFile(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::u16string wide;
    wide.reserve(bytes.size() / 2);
    for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
      wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                           (static_cast<unsigned char>(bytes[at + 1]) << 8)));
    }
    return wide;
  }
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return Utf8ToWide(bytes);
}

int HexDigit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

// Up to maxDigits hex digits as a number; nullopt for none, too many or another character.
std::optional<DWORD> ParseHexNumber(std::u16string_view text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  DWORD value = 0;
  for (char16_t c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<DWORD>(digit);
  }
  return value;
}

// "01,ff, 0a": bytes of one or two hex digits each, separated by commas.
std::optional<std::string> ParseHexBytes(std::u16string_view list) {
  std::string bytes;
  list = Trim(list);
  while (!list.empty()) {
    const std::size_t comma = list.find(u',');
    const std::u16string_view item = Trim(list.substr(0, comma));
    const std::optional<DWORD> byte = ParseHexNumber(item, 2);
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<char>(*byte));
    if (comma == std::u16string_view::npos) break;
    list.remove_prefix(comma + 1);
    list = Trim(list);
    if (list.empty()) break;  // a trailing comma
  }
  return bytes;
}

// A quoted string starting at text[0] == '"'. Gives the unescaped text and consumes through
// the closing quote; nullopt when it is not closed.
std::optional<std::u16string> TakeQuoted(std::u16string_view& text) {
  std::u16string out;
  std::size_t at = 1;
  while (at < text.size()) {
    const char16_t c = text[at];
    if (c == u'"') {
      text.remove_prefix(at + 1);
      return out;
    }
    if (c == u'\\' && at + 1 < text.size() && (text[at + 1] == u'\\' || text[at + 1] == u'"')) {
      out.push_back(text[at + 1]);
      at += 2;
      continue;
    }
    out.push_back(c);
    ++at;
  }
  return std::nullopt;
}

bool IsWideStringType(DWORD type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// Registry-side bytes of a string type from the file's UTF-16LE bytes; an odd count cannot
// be UTF-16 and is kept as it is.
std::string WideBytesToAnsi(const std::string& bytes) {
  if (bytes.size() % 2 != 0) return bytes;
  std::u16string wide;
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[at]) |
                                         (static_cast<unsigned char>(bytes[at + 1]) << 8)));
  }
  return WideToAnsi(wide);
}

std::string AnsiToWideBytes(std::string_view ansi) {
  std::string bytes;
  for (char16_t unit : AnsiToWide(ansi)) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

class Parser {
 public:
  explicit Parser(std::u16string text) : text_(std::move(text)) {}

  RegFileParse Run() {
    bool headerSeen = false;
    std::u16string_view rest = text_;
    while (NextLine(rest)) {
      const std::u16string_view line = Trim(line_);
      if (line.empty() || line.front() == u';') continue;
      if (!headerSeen) {
        if (line != kHeader) {
          Fail("the file is not a registry script");
          return result_;
        }
        headerSeen = true;
        continue;
      }
      if (line.front() == u'[') {
        if (!KeyLine(line)) return result_;
      } else if (line.front() == u'@' || line.front() == u'"') {
        if (!ValueLine(line, rest)) return result_;
      } else {
        Fail("a line is neither a key nor a value");
        return result_;
      }
    }
    if (!headerSeen) {
      Fail("the file is not a registry script");
      return result_;
    }
    result_.ok = true;
    return result_;
  }

 private:
  bool NextLine(std::u16string_view& rest) {
    if (rest.empty()) return false;
    const std::size_t end = rest.find(u'\n');
    line_ = rest.substr(0, end);
    rest.remove_prefix(end == std::u16string_view::npos ? rest.size() : end + 1);
    ++lineNumber_;
    return true;
  }

  // Records the first error; false, for the caller to return.
  bool Fail(const char* message) {
    result_.ok = false;
    result_.errorLine = lineNumber_;
    result_.error = message;
    return false;
  }

  bool KeyLine(std::u16string_view line) {
    if (line.back() != u']') return Fail("a key line does not end with ']'");
    line = line.substr(1, line.size() - 2);
    RegFileKey key;
    if (!line.empty() && line.front() == u'-') {
      key.erase = true;
      line.remove_prefix(1);
    }
    if (Trim(line).empty()) return Fail("a key line names no key");
    key.path = WideToAnsi(line);
    result_.file.keys.push_back(std::move(key));
    return true;
  }

  bool ValueLine(std::u16string_view line, std::u16string_view& rest) {
    if (result_.file.keys.empty()) return Fail("a value comes before any key");
    RegFileValue value;
    if (line.front() == u'@') {
      line.remove_prefix(1);
    } else {
      std::optional<std::u16string> name = TakeQuoted(line);
      if (!name) return Fail("a value name is not closed");
      value.name = WideToAnsi(*name);
    }
    line = Trim(line);
    if (line.empty() || line.front() != u'=') return Fail("a value has no '='");
    line = Trim(line.substr(1));

    if (line == u"-") {
      value.erase = true;
    } else if (!line.empty() && line.front() == u'"') {
      std::optional<std::u16string> text = TakeQuoted(line);
      if (!text || !Trim(line).empty()) return Fail("a string value is malformed");
      value.type = kRegSz;
      value.data = WideToAnsi(*text);
      value.data.push_back('\0');
    } else if (line.substr(0, 6) == u"dword:") {
      std::optional<DWORD> number = ParseHexNumber(line.substr(6), 8);
      if (!number) return Fail("a dword value is malformed");
      value.type = kRegDword;
      for (int shift = 0; shift < 32; shift += 8) {
        value.data.push_back(static_cast<char>((*number >> shift) & 0xFF));
      }
    } else if (!HexValue(line, rest, value)) {
      return false;
    }
    result_.file.keys.back().values.push_back(std::move(value));
    return true;
  }

  // hex:... or hex(N):..., continued over lines that end with a backslash.
  bool HexValue(std::u16string_view line, std::u16string_view& rest, RegFileValue& value) {
    if (line.substr(0, 3) != u"hex") return Fail("a value's data is not understood");
    line.remove_prefix(3);
    value.type = kRegBinary;
    if (!line.empty() && line.front() == u'(') {
      const std::size_t close = line.find(u')');
      if (close == std::u16string_view::npos) return Fail("a hex type is not closed");
      std::optional<DWORD> type = ParseHexNumber(line.substr(1, close - 1), 8);
      if (!type) return Fail("a hex type is malformed");
      value.type = *type;
      line.remove_prefix(close + 1);
    }
    if (line.empty() || line.front() != u':') return Fail("a hex value has no ':'");
    line.remove_prefix(1);

    std::u16string list;
    for (;;) {
      line = Trim(line);
      if (line.empty() || line.back() != u'\\') {
        list.append(line);
        break;
      }
      list.append(line.substr(0, line.size() - 1));
      if (!NextLine(rest)) break;
      line = line_;
    }
    std::optional<std::string> bytes = ParseHexBytes(list);
    if (!bytes) return Fail("a hex value holds something that is not a byte");
    value.data = IsWideStringType(value.type) ? WideBytesToAnsi(*bytes) : std::move(*bytes);
    return true;
  }

  std::u16string text_;
  std::u16string_view line_;
  std::size_t lineNumber_ = 0;
  RegFileParse result_;
};

std::u16string Escaped(std::string_view ansi) {
  std::u16string out;
  for (char16_t c : AnsiToWide(ansi)) {
    if (c == u'\\' || c == u'"') out.push_back(u'\\');
    out.push_back(c);
  }
  return out;
}

// A REG_SZ that can be written as "text": one terminating NUL and no other, no line break.
bool PlainString(const RegFileValue& value) {
  if (value.type != kRegSz || value.data.empty() || value.data.back() != '\0') return false;
  const std::string_view text(value.data.data(), value.data.size() - 1);
  return text.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

void AppendHex(std::u16string& out, std::u16string line, const std::string& bytes) {
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(bytes[i]));
    line.push_back(static_cast<char16_t>(digits[0]));
    line.push_back(static_cast<char16_t>(digits[1]));
    if (i + 1 == bytes.size()) break;
    line.push_back(u',');
    if (line.size() > kHexLineLimit) {
      out.append(line).append(u"\\\r\n");
      line = u"  ";
    }
  }
  out.append(line).append(u"\r\n");
}

void AppendValue(std::u16string& out, const RegFileValue& value) {
  std::u16string line = value.name.empty() ? std::u16string(u"@")
                                           : u"\"" + Escaped(value.name) + u"\"";
  line.push_back(u'=');
  if (value.erase) {
    out.append(line).append(u"-\r\n");
    return;
  }
  if (PlainString(value)) {
    const std::string_view text(value.data.data(), value.data.size() - 1);
    out.append(line).append(u"\"").append(Escaped(text)).append(u"\"\r\n");
    return;
  }
  char prefix[24];
  if (value.type == kRegDword && value.data.size() == 4) {
    DWORD number = 0;
    for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(value.data[i]);
    std::snprintf(prefix, sizeof prefix, "dword:%08x", number);
    for (const char* c = prefix; *c != '\0'; ++c) line.push_back(static_cast<char16_t>(*c));
    out.append(line).append(u"\r\n");
    return;
  }
  if (value.type == kRegBinary) {
    std::snprintf(prefix, sizeof prefix, "hex:");
  } else {
    std::snprintf(prefix, sizeof prefix, "hex(%x):", value.type);
  }
  for (const char* c = prefix; *c != '\0'; ++c) line.push_back(static_cast<char16_t>(*c));
  AppendHex(out, std::move(line),
            IsWideStringType(value.type) ? AnsiToWideBytes(value.data) : value.data);
}

}  // namespace

RegFileParse ParseRegFile(std::string_view bytes) { return Parser(DecodeFile(bytes)).Run(); }

std::string WriteRegFile(const RegFile& file) {
  std::u16string text(kHeader);
  text.append(u"\r\n\r\n");
  for (const RegFileKey& key : file.keys) {
    text.append(key.erase ? u"[-" : u"[").append(AnsiToWide(key.path)).append(u"]\r\n");
    for (const RegFileValue& value : key.values) AppendValue(text, value);
    text.append(u"\r\n");
  }
  std::string bytes("\xFF\xFE", 2);
  bytes.reserve(2 + text.size() * 2);
  for (char16_t unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

}  // namespace sentrel::platform
