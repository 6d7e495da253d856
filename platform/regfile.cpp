// Registry scripts: regedit's text format to key and value edits and back.
#include "platform/regfile.h"

#include "platform/codepage.h"

#include <cstdio>
#include <optional>

namespace sentrel::platform {
namespace {

// Parsing decodes the bytes to 16-bit units, then walks the lines once, adding each value to the
// latest key and stopping at the first error. Writing goes the other way and produces UTF-16LE
// with a byte order mark and CRLF line ends. Names, paths and string data are ANSI in memory but
// wide in the file, so both directions convert them. After an error the result has ok false and
// still holds the keys read so far.
constexpr OleStringView kHeader = OLESTR("Windows Registry Editor Version 5.00");
constexpr DWORD kRegSz = 1;
constexpr DWORD kRegExpandSz = 2;
constexpr DWORD kRegBinary = 3;
constexpr DWORD kRegDword = 4;
constexpr DWORD kRegMultiSz = 7;
// Long hex data is continued once a line would pass this many characters.
constexpr std::size_t kHexLineLimit = 76;

bool IsBlank(OLECHAR c) { return c == OLESTR(' ') || c == OLESTR('\t'); }

// Carriage returns at the end go too, because NextLine cuts at the line feed and leaves the CR of
// a CRLF on the line.
OleStringView Trim(OleStringView text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && (IsBlank(text.back()) || text.back() == OLESTR('\r'))) text.remove_suffix(1);
  return text;
}

OleString Utf8ToWide(std::string_view text) {
  if (text.empty()) return {};
  // The first call only measures. A count of 0 or less yields an empty string, which Run then
  // rejects for want of a header.
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                        nullptr, 0);
  OleString wide(static_cast<std::size_t>(units > 0 ? units : 0), OLESTR('\0'));
  if (units > 0) {
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), units);
  }
  return wide;
}

OleString DecodeFile(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    OleString wide;
    wide.reserve(bytes.size() / 2);
    // The low byte comes first, so 41 00 gives 'A'. Testing at + 1 drops an odd last byte instead
    // of reading past the end.
    for (std::size_t at = 2; at + 1 < bytes.size(); at += 2) {
      wide.push_back(static_cast<OLECHAR>(static_cast<unsigned char>(bytes[at]) |
                                           (static_cast<unsigned char>(bytes[at + 1]) << 8)));
    }
    return wide;
  }
  // Without the UTF-16 mark the bytes are taken as UTF-8. Its own mark must go, or the first line
  // would not equal kHeader.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  return Utf8ToWide(bytes);
}

int HexDigit(OLECHAR c) {
  if (c >= OLESTR('0') && c <= OLESTR('9')) return c - OLESTR('0');
  if (c >= OLESTR('a') && c <= OLESTR('f')) return c - OLESTR('a') + 10;
  if (c >= OLESTR('A') && c <= OLESTR('F')) return c - OLESTR('A') + 10;
  return -1;
}

// Up to maxDigits hex digits as a number; nullopt for none, too many or another character.
std::optional<DWORD> ParseHexNumber(OleStringView text, std::size_t maxDigits) {
  // The digit limit also guards the shift below: callers pass at most 8, which exactly fills a
  // DWORD.
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  DWORD value = 0;
  for (OLECHAR c : text) {
    const int digit = HexDigit(c);
    if (digit < 0) return std::nullopt;
    value = (value << 4) | static_cast<DWORD>(digit);
  }
  return value;
}

// "01,ff, 0a": bytes of one or two hex digits each, separated by commas.
std::optional<std::string> ParseHexBytes(OleStringView list) {
  std::string bytes;
  list = Trim(list);
  while (!list.empty()) {
    const std::size_t comma = list.find(OLESTR(','));
    const OleStringView item = Trim(list.substr(0, comma));
    const std::optional<DWORD> byte = ParseHexNumber(item, 2);
    // An empty item fails here, so "01,,02" is rejected, while an empty list gives no bytes and is
    // accepted.
    if (!byte) return std::nullopt;
    bytes.push_back(static_cast<char>(*byte));
    if (comma == OleStringView::npos) break;
    list.remove_prefix(comma + 1);
    list = Trim(list);
    if (list.empty()) break;  // a trailing comma
  }
  return bytes;
}

// A quoted string starting at text[0] == '"'. Gives the unescaped text and consumes through
// the closing quote; nullopt when it is not closed.
std::optional<OleString> TakeQuoted(OleStringView& text) {
  OleString out;
  std::size_t at = 1;
  while (at < text.size()) {
    const OLECHAR c = text[at];
    if (c == OLESTR('"')) {
      text.remove_prefix(at + 1);
      return out;
    }
    // Only a backslash or a quote can be escaped. Before any other character the backslash is kept
    // as text, so \n stays two characters.
    if (c == OLESTR('\\') && at + 1 < text.size() && (text[at + 1] == OLESTR('\\') || text[at + 1] == OLESTR('"'))) {
      out.push_back(text[at + 1]);
      at += 2;
      continue;
    }
    out.push_back(c);
    ++at;
  }
  return std::nullopt;
}

// Data of these types is converted between ANSI and UTF-16LE when it appears as hex; other types
// pass byte for byte.
bool IsWideStringType(DWORD type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// Registry-side bytes of a string type from the file's UTF-16LE bytes; an odd count cannot
// be UTF-16 and is kept as it is.
std::string WideBytesToAnsi(const std::string& bytes) {
  if (bytes.size() % 2 != 0) return bytes;
  OleString wide;
  for (std::size_t at = 0; at + 1 < bytes.size(); at += 2) {
    wide.push_back(static_cast<OLECHAR>(static_cast<unsigned char>(bytes[at]) |
                                         (static_cast<unsigned char>(bytes[at + 1]) << 8)));
  }
  return WideToAnsi(wide);
}

// The inverse of WideBytesToAnsi: 'A' becomes 41 00, low byte first whatever the host's byte
// order.
std::string AnsiToWideBytes(std::string_view ansi) {
  std::string bytes;
  for (OLECHAR unit : AnsiToWide(ansi)) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

// Good for one parse, since the line count and result carry over from one Run to the next.
// KeyLine, ValueLine and HexValue return false only after Fail has filled in the result, so Run
// can return it at once.
class Parser {
 public:
  explicit Parser(OleString text) : text_(std::move(text)) {}

  RegFileParse Run() {
    bool headerSeen = false;
    OleStringView rest = text_;
    while (NextLine(rest)) {
      const OleStringView line = Trim(line_);
      // A ';' starts a comment only at the front of a line; elsewhere it is ordinary text. Blank
      // and comment lines may also come before the header.
      if (line.empty() || line.front() == OLESTR(';')) continue;
      if (!headerSeen) {
        if (line != kHeader) {
          Fail("the file is not a registry script");
          return result_;
        }
        headerSeen = true;
        continue;
      }
      if (line.front() == OLESTR('[')) {
        if (!KeyLine(line)) return result_;
      } else if (line.front() == OLESTR('@') || line.front() == OLESTR('"')) {
        // The value gets rest as well, because hex data can take further lines from it.
        if (!ValueLine(line, rest)) return result_;
      } else {
        Fail("a line is neither a key nor a value");
        return result_;
      }
    }
    // Reached with no header when the file is empty or holds only blank lines and comments.
    if (!headerSeen) {
      Fail("the file is not a registry script");
      return result_;
    }
    result_.ok = true;
    return result_;
  }

 private:
  bool NextLine(OleStringView& rest) {
    if (rest.empty()) return false;
    const std::size_t end = rest.find(OLESTR('\n'));
    line_ = rest.substr(0, end);
    rest.remove_prefix(end == OleStringView::npos ? rest.size() : end + 1);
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

  bool KeyLine(OleStringView line) {
    if (line.back() != OLESTR(']')) return Fail("a key line does not end with ']'");
    // The line starts with '[' and ends with ']', so it has at least two characters and size - 2
    // cannot wrap.
    line = line.substr(1, line.size() - 2);
    RegFileKey key;
    if (!line.empty() && line.front() == OLESTR('-')) {
      key.erase = true;
      line.remove_prefix(1);
    }
    if (Trim(line).empty()) return Fail("a key line names no key");
    // Blanks inside the brackets stay in the path; the Trim above serves only the test for an
    // empty name.
    key.path = WideToAnsi(line);
    result_.file.keys.push_back(std::move(key));
    return true;
  }

  bool ValueLine(OleStringView line, OleStringView& rest) {
    // The finished value goes to keys.back(), which needs at least one key.
    if (result_.file.keys.empty()) return Fail("a value comes before any key");
    RegFileValue value;
    // '@' leaves the name empty, which is how AppendValue recognises the default value when
    // writing.
    if (line.front() == OLESTR('@')) {
      line.remove_prefix(1);
    } else {
      std::optional<OleString> name = TakeQuoted(line);
      if (!name) return Fail("a value name is not closed");
      value.name = WideToAnsi(*name);
    }
    line = Trim(line);
    if (line.empty() || line.front() != OLESTR('=')) return Fail("a value has no '='");
    line = Trim(line.substr(1));

    if (line == OLESTR("-")) {
      value.erase = true;
    } else if (!line.empty() && line.front() == OLESTR('"')) {
      std::optional<OleString> text = TakeQuoted(line);
      // TakeQuoted has moved line past the closing quote, so whatever is left beyond blanks is an
      // error.
      if (!text || !Trim(line).empty()) return Fail("a string value is malformed");
      value.type = kRegSz;
      value.data = WideToAnsi(*text);
      // The terminating NUL is part of the stored data: "ab" gives three bytes. PlainString relies
      // on it when writing.
      value.data.push_back('\0');
    } else if (line.substr(0, 6) == OLESTR("dword:")) {
      std::optional<DWORD> number = ParseHexNumber(line.substr(6), 8);
      if (!number) return Fail("a dword value is malformed");
      value.type = kRegDword;
      // Stored low byte first on any host: dword:00000102 gives 02 01 00 00.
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
  bool HexValue(OleStringView line, OleStringView& rest, RegFileValue& value) {
    if (line.substr(0, 3) != OLESTR("hex")) return Fail("a value's data is not understood");
    line.remove_prefix(3);
    value.type = kRegBinary;
    // The number in brackets is hexadecimal and replaces the binary type. Types without a constant
    // here are kept as they are, and "hex():" fails for lack of digits.
    if (!line.empty() && line.front() == OLESTR('(')) {
      const std::size_t close = line.find(OLESTR(')'));
      if (close == OleStringView::npos) return Fail("a hex type is not closed");
      std::optional<DWORD> type = ParseHexNumber(line.substr(1, close - 1), 8);
      if (!type) return Fail("a hex type is malformed");
      value.type = *type;
      line.remove_prefix(close + 1);
    }
    if (line.empty() || line.front() != OLESTR(':')) return Fail("a hex value has no ':'");
    line.remove_prefix(1);

    OleString list;
    // Joins the pieces without their backslashes: "01,02,\" followed by "  03" becomes "01,02,03".
    // If the file ends after a backslash, the list ends there, and ParseHexBytes accepts the comma
    // left over.
    for (;;) {
      line = Trim(line);
      if (line.empty() || line.back() != OLESTR('\\')) {
        list.append(line);
        break;
      }
      list.append(line.substr(0, line.size() - 1));
      if (!NextLine(rest)) break;
      line = line_;
    }
    std::optional<std::string> bytes = ParseHexBytes(list);
    if (!bytes) return Fail("a hex value holds something that is not a byte");
    // String types arrive as UTF-16LE: 41,00,00,00 is read as the units 'A' and NUL before
    // conversion to ANSI.
    value.data = IsWideStringType(value.type) ? WideBytesToAnsi(*bytes) : std::move(*bytes);
    return true;
  }

  // line_ and Run's rest are views into this string, so it must not change during a parse.
  OleString text_;
  OleStringView line_;
  std::size_t lineNumber_ = 0;
  RegFileParse result_;
};

// Undone by TakeQuoted: C:\a is written as C:\\a.
OleString Escaped(std::string_view ansi) {
  OleString out;
  for (OLECHAR c : AnsiToWide(ansi)) {
    if (c == OLESTR('\\') || c == OLESTR('"')) out.push_back(OLESTR('\\'));
    out.push_back(c);
  }
  return out;
}

// A REG_SZ that can be written as "text": one terminating NUL and no other, no line break.
bool PlainString(const RegFileValue& value) {
  // Data without its terminator goes out as hex, which keeps the difference. A lone NUL is a plain
  // empty string.
  if (value.type != kRegSz || value.data.empty() || value.data.back() != '\0') return false;
  const std::string_view text(value.data.data(), value.data.size() - 1);
  // The length 3 is needed because the set begins with a NUL, which would otherwise end the
  // literal at once.
  return text.find_first_of(std::string_view("\0\r\n", 3)) == std::string_view::npos;
}

void AppendHex(OleString& out, OleString line, const std::string& bytes) {
  char digits[4];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(bytes[i]));
    line.push_back(static_cast<OLECHAR>(digits[0]));
    line.push_back(static_cast<OLECHAR>(digits[1]));
    // Leaving before the comma keeps the last line from ending in a continuation. Empty data
    // writes just the prefix.
    if (i + 1 == bytes.size()) break;
    line.push_back(OLESTR(','));
    // Tested after each byte and comma: a line starting with the 8 characters "a"=hex: takes 23
    // bytes, reaches 77 and ends with a backslash at 78.
    if (line.size() > kHexLineLimit) {
      out.append(line).append(OLESTR("\\\r\n"));
      // HexValue trims this indent when it joins the lines.
      line = OLESTR("  ");
    }
  }
  out.append(line).append(OLESTR("\r\n"));
}

void AppendValue(OleString& out, const RegFileValue& value) {
  OleString line = value.name.empty() ? OleString(OLESTR("@"))
                                           : OLESTR("\"") + Escaped(value.name) + OLESTR("\"");
  line.push_back(OLESTR('='));
  if (value.erase) {
    out.append(line).append(OLESTR("-\r\n"));
    return;
  }
  if (PlainString(value)) {
    const std::string_view text(value.data.data(), value.data.size() - 1);
    out.append(line).append(OLESTR("\"")).append(Escaped(text)).append(OLESTR("\"\r\n"));
    return;
  }
  char prefix[24];
  // A dword of any other size falls through to hex(4):, so its bytes are not lost.
  if (value.type == kRegDword && value.data.size() == 4) {
    DWORD number = 0;
    // Starts at the highest byte, since the data is stored low byte first: 02 01 00 00 gives
    // 00000102.
    for (int i = 3; i >= 0; --i) number = (number << 8) | static_cast<unsigned char>(value.data[i]);
    std::snprintf(prefix, sizeof prefix, "dword:%08x", static_cast<unsigned>(number));
    for (const char* c = prefix; *c != '\0'; ++c) line.push_back(static_cast<OLECHAR>(*c));
    out.append(line).append(OLESTR("\r\n"));
    return;
  }
  if (value.type == kRegBinary) {
    std::snprintf(prefix, sizeof prefix, "hex:");
  } else {
    std::snprintf(prefix, sizeof prefix, "hex(%x):", static_cast<unsigned>(value.type));
  }
  for (const char* c = prefix; *c != '\0'; ++c) line.push_back(static_cast<OLECHAR>(*c));
  AppendHex(out, std::move(line),
            IsWideStringType(value.type) ? AnsiToWideBytes(value.data) : value.data);
}

}  // namespace

RegFileParse ParseRegFile(std::string_view bytes) { return Parser(DecodeFile(bytes)).Run(); }

std::string WriteRegFile(const RegFile& file) {
  OleString text(kHeader);
  text.append(OLESTR("\r\n\r\n"));
  for (const RegFileKey& key : file.keys) {
    text.append(key.erase ? OLESTR("[-") : OLESTR("[")).append(AnsiToWide(key.path)).append(OLESTR("]\r\n"));
    for (const RegFileValue& value : key.values) AppendValue(text, value);
    text.append(OLESTR("\r\n"));
  }
  // DecodeFile recognises UTF-16LE by these two bytes; without them it would read the text as
  // UTF-8.
  std::string bytes("\xFF\xFE", 2);
  bytes.reserve(2 + text.size() * 2);
  for (OLECHAR unit : text) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

}  // namespace sentrel::platform
