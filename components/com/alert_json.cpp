// Formats journal lines without a JSON library: the objects are flat and all strings.
#include "components/com/alert_json.h"

#include "components/codec/pet_decoder.h"

#include <cstring>
#include <stdexcept>

namespace sentrel::components {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// The most bytes one UTF-16 unit becomes: "\u001f" for a control character (a BMP
// character is at most three UTF-8 bytes, a surrogate pair four for its two units).
constexpr size_t kMaxBytesPerUnit = 6;

char* PutUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    *out++ = static_cast<char>(c);
  } else if (c < 0x800) {
    *out++ = static_cast<char>(0xC0 | (c >> 6));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    *out++ = static_cast<char>(0xE0 | (c >> 12));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    *out++ = static_cast<char>(0xF0 | (c >> 18));
    *out++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    *out++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    *out++ = static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

char* PutText(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  return out + text.size();
}

char* PutDigits(char* out, unsigned value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
  return out + width;
}

// Printable ASCII other than '"' and '\': the units that go out as they are.
constexpr std::array<bool, 0x80> kPlain = [] {
  std::array<bool, 0x80> plain{};
  for (OLECHAR c = 0x20; c < 0x7F; ++c) plain[c] = c != OLESTR('"') && c != OLESTR('\\');
  return plain;
}();

// True when the `n` units at `units` are all plain (see kPlain), tested without branches
// over a fixed count, which the compiler lays out in vector registers.
template <size_t n>
bool BlockIsPlain(const OLECHAR* units) {
  unsigned escapes = 0;
  for (size_t k = 0; k < n; ++k) {
    const OLECHAR c = units[k];
    escapes |= static_cast<unsigned>(c < 0x20) | static_cast<unsigned>(c >= 0x7F) | static_cast<unsigned>(c == OLESTR('"')) |
               static_cast<unsigned>(c == OLESTR('\\'));
  }
  return escapes == 0;
}

// Copies `n` plain units as bytes. Narrowed into a local first: stores through char* could
// alias the text otherwise, and the compiler would reload every unit.
template <size_t n>
char* PutPlainBlock(char* out, const OLECHAR* units) {
  char narrow[n];
  for (size_t k = 0; k < n; ++k) narrow[k] = static_cast<char>(units[k]);
  std::memcpy(out, narrow, n);
  return out + n;
}

// Writes text as a JSON string, quotes included; `out` has room for JsonStringBound.
char* PutJsonString(char* out, sentrel::platform::OleStringView text) {
  *out++ = '"';
  const OLECHAR* units = text.data();
  const size_t size = text.size();
  for (size_t i = 0; i < size; ++i) {
    // Runs of plain text, the bulk of every alert, go eight or four units at a time.
    while (size - i >= 8 && BlockIsPlain<8>(units + i)) {
      out = PutPlainBlock<8>(out, units + i);
      i += 8;
    }
    if (size - i >= 4 && BlockIsPlain<4>(units + i)) {
      out = PutPlainBlock<4>(out, units + i);
      i += 4;
    }
    if (i == size) break;
    char32_t c = text[i];
    if (c < 0x80 && kPlain[c]) {
      *out++ = static_cast<char>(c);
      continue;
    }
    switch (c) {
      case OLESTR('"'): *out++ = '\\'; *out++ = '"'; continue;
      case OLESTR('\\'): *out++ = '\\'; *out++ = '\\'; continue;
      case OLESTR('\b'): *out++ = '\\'; *out++ = 'b'; continue;
      case OLESTR('\f'): *out++ = '\\'; *out++ = 'f'; continue;
      case OLESTR('\n'): *out++ = '\\'; *out++ = 'n'; continue;
      case OLESTR('\r'): *out++ = '\\'; *out++ = 'r'; continue;
      case OLESTR('\t'): *out++ = '\\'; *out++ = 't'; continue;
      default: break;
    }
    if (c < 0x20) {
      out = PutText(out, "\\u00");
      *out++ = kHex[c >> 4];
      *out++ = kHex[c & 0xF];
      continue;
    }
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < size && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    out = PutUtf8(c, out);
  }
  *out++ = '"';
  return out;
}

// kNoLineBound when the bound does not fit a size_t (only possible on a 32-bit target).
size_t JsonStringBound(size_t units) {
  if (units > (kNoLineBound - 2) / kMaxBytesPerUnit) return kNoLineBound;
  return 2 + units * kMaxBytesPerUnit;
}

// "YYYY-MM-DDTHH:MM:SS.mmmZ": 24 bytes.
constexpr size_t kTimestampBytes = 24;

char* PutUtcTimestamp(char* out, std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  auto millis = floor<milliseconds>(when);
  auto day = floor<days>(millis);
  year_month_day date{day};
  hh_mm_ss time{millis - day};
  out = PutDigits(out, static_cast<unsigned>(static_cast<int>(date.year())), 4);
  *out++ = '-';
  out = PutDigits(out, static_cast<unsigned>(date.month()), 2);
  *out++ = '-';
  out = PutDigits(out, static_cast<unsigned>(date.day()), 2);
  *out++ = 'T';
  out = PutDigits(out, static_cast<unsigned>(time.hours().count()), 2);
  *out++ = ':';
  out = PutDigits(out, static_cast<unsigned>(time.minutes().count()), 2);
  *out++ = ':';
  out = PutDigits(out, static_cast<unsigned>(time.seconds().count()), 2);
  *out++ = '.';
  out = PutDigits(out, static_cast<unsigned>(time.subseconds().count()), 3);
  *out++ = 'Z';
  return out;
}

// Grows `out` by at most `bound` bytes, lets `put` write from the old end, and keeps what
// it wrote. Resizing fills bytes that are about to be overwritten, which costs less than
// growing the string character by character.
template <class Put>
void AppendBounded(std::string& out, size_t bound, Put&& put) {
  const size_t start = out.size();
  out.resize(start + bound);
  char* end = put(out.data() + start);
  out.resize(static_cast<size_t>(end - out.data()));
}

sentrel::platform::OleStringView View(const OLECHAR* text) {
  if (text == nullptr) return {};
  return {text, SysStringLen(const_cast<BSTR>(text))};
}

}  // namespace

const std::array<std::string_view, kAlertRecordFields>& AlertFieldNames() {
  static const auto names = [] {
    static_assert(kAlertRecordFields == kAlertFirstDecoded + kPetFieldCount);
    std::array<std::string_view, kAlertRecordFields> all{};
    all[kAlertVersion] = "version";
    all[kAlertCommunity] = "community";
    all[kAlertEnterprise] = "enterprise";
    all[kAlertFirstBindingName] = "firstBindingName";
    all[kAlertSourceAddress] = "sourceAddress";
    for (size_t i = 0; i < kPetFieldCount; ++i) all[kAlertFirstDecoded + i] = PetFieldNames()[i];
    return all;
  }();
  return names;
}

void AppendJsonString(std::string& out, sentrel::platform::OleStringView text) {
  AppendBounded(out, JsonStringBound(text.size()), [&](char* at) { return PutJsonString(at, text); });
}

void AppendUtcTimestamp(std::string& out, std::chrono::system_clock::time_point when) {
  AppendBounded(out, kTimestampBytes, [&](char* at) { return PutUtcTimestamp(at, when); });
}

// ,"<name>": for each of the 23 members, ready to copy in one step.
const std::array<std::string, kAlertRecordFields>& MemberPrefixes() {
  static const auto prefixes = [] {
    std::array<std::string, kAlertRecordFields> all;
    for (int i = 0; i < kAlertRecordFields; ++i) {
      all[i] = ",\"";
      all[i] += AlertFieldNames()[i];
      all[i] += "\":";
    }
    return all;
  }();
  return prefixes;
}

AlertTexts AlertTextsOf(const BSTR (&fields)[kAlertRecordFields]) {
  AlertTexts texts;
  for (int i = 0; i < kAlertRecordFields; ++i) texts[i] = View(fields[i]);
  return texts;
}

size_t AlertLineBound(const AlertTexts& fields) {
  const auto& names = AlertFieldNames();
  // {"receivedAt":"<timestamp>" then ,"<name>":<string> per field, then }\n
  size_t bound = 2 + kJournalTimeField.size() + 3 + kTimestampBytes + 1 + 2;
  for (int i = 0; i < kAlertRecordFields; ++i) {
    const size_t member = JsonStringBound(fields[i].size());
    const size_t framing = 2 + names[i].size() + 2;
    if (member == kNoLineBound || member > kNoLineBound - framing - bound) return kNoLineBound;
    bound += framing + member;
  }
  return bound;
}

char* PutAlertLine(char* out, std::chrono::system_clock::time_point received, const AlertTexts& fields) {
  const auto& prefixes = MemberPrefixes();
  out = PutText(out, "{\"");
  out = PutText(out, kJournalTimeField);
  out = PutText(out, "\":\"");
  out = PutUtcTimestamp(out, received);
  *out++ = '"';
  for (int i = 0; i < kAlertRecordFields; ++i) {
    out = PutText(out, prefixes[i]);
    out = PutJsonString(out, fields[i]);
  }
  return PutText(out, "}\n");
}

void AppendAlertLine(std::string& out, std::chrono::system_clock::time_point received,
                     const BSTR (&fields)[kAlertRecordFields]) {
  const AlertTexts texts = AlertTextsOf(fields);
  const size_t bound = AlertLineBound(texts);
  if (bound == kNoLineBound) throw std::length_error("alert line too long");
  AppendBounded(out, bound, [&](char* at) { return PutAlertLine(at, received, texts); });
}

}  // namespace sentrel::components
