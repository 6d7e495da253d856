// The POSIX system code page (Windows-1252) and UTF-8 against UTF-16, in the shape of the
// Win32 conversion calls.
#include "platform/codepage.h"

namespace {

// Windows-1252 bytes 0x80..0x9F; the five the code page leaves open map to themselves.
constexpr char16_t kHigh1252[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// Outside 0x80..0x9F the byte is its own code point: 0xE9 gives U+00E9, while 0x80 goes through
// the table to U+20AC.
char16_t ByteTo1252Unit(unsigned char b) {
  if (b >= 0x80 && b <= 0x9F) return kHigh1252[b - 0x80];
  return b;
}

// -1 when the code point has no byte in Windows-1252.
int CodePointTo1252Byte(char32_t c) {
  // Code points 0x80..0x9F are left to the table search, since just the five open positions map to
  // themselves: U+0081 gives 0x81, but U+0080 gives -1.
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i) {
    // The index is the offset from 0x80: U+2122 sits at index 25 and gives 0x99.
    if (kHigh1252[i] == c) return 0x80 + i;
  }
  return -1;
}

bool IsHighSurrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }
bool IsLowSurrogate(char16_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Reads one code point at text[*at]; a lone surrogate stands for itself.
char32_t NextCodePoint(std::u16string_view text, std::size_t* at) {
  const char16_t u = text[(*at)++];
  // The size test comes first, so a high surrogate at the very end is not paired with a unit
  // beyond the text.
  if (IsHighSurrogate(u) && *at < text.size() && IsLowSurrogate(text[*at])) {
    const char16_t low = text[(*at)++];
    // For D83D DE00 this is 0x10000 + 0xF400 + 0x200, which is U+1F600.
    return 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (low - 0xDC00);
  }
  return u;
}

void AppendUtf8(std::string& out, char32_t c) {
  // NextCodePoint lets lone surrogates through, and UTF-8 has no form for them, so they become
  // U+FFFD here.
  if (c >= 0xD800 && c <= 0xDFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    // U+20AC takes this branch and gives E2 82 AC.
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

void AppendUtf16(std::u16string& out, char32_t c) {
  if (c >= 0x10000) {
    // The reverse of NextCodePoint: U+1F600 leaves 0xF600, whose upper bits give D83D and lower
    // ten bits DE00.
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  } else {
    out += static_cast<char16_t>(c);
  }
}

// A malformed sequence gives U+FFFD for its first byte and decoding goes on after it.
std::u16string DecodeUtf8(std::string_view text) {
  std::u16string out;
  // One unit per byte is enough: even a four-byte sequence makes only two units.
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<unsigned char>(text[i]);
    int extra = 0;
    char32_t c = 0;
    // The smallest code point that needs this length. It rejects overlong forms: C0 80 decodes to
    // 0, below 0x80, and gives two U+FFFD, one for each byte.
    char32_t minimum = 0;
    if (b < 0x80) {
      c = b;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1, c = b & 0x1F, minimum = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, c = b & 0x0F, minimum = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, c = b & 0x07, minimum = 0x10000;
    } else {
      // A continuation byte with no lead before it, or a byte from 0xF8 up, cannot start a
      // sequence.
      out += u'\uFFFD';
      ++i;
      continue;
    }
    // A sequence cut off by the end of the text fails here, which also keeps the loop below from
    // reading past it.
    bool ok = i + static_cast<std::size_t>(extra) < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      const auto cont = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((cont & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (cont & 0x3F);
    }
    if (!ok || c < minimum || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
      out += u'\uFFFD';
      ++i;
      continue;
    }
    AppendUtf16(out, c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::u16string Decode1252(std::string_view text) {
  std::u16string out(text.size(), u'\0');
  for (std::size_t i = 0; i < text.size(); ++i) out[i] = ByteTo1252Unit(static_cast<unsigned char>(text[i]));
  return out;
}

std::string Encode1252(std::u16string_view text, char defaultChar, bool* usedDefault) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // A surrogate pair is read as one code point, so it costs one default character, not two.
    const int b = CodePointTo1252Byte(NextCodePoint(text, &i));
    if (b < 0) {
      out += defaultChar;
      if (usedDefault != nullptr) *usedDefault = true;
    } else {
      out += static_cast<char>(b);
    }
  }
  return out;
}

std::string EncodeUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) AppendUtf8(out, NextCodePoint(text, &i));
  return out;
}

}  // namespace

namespace {
// CP_ACP counts as Windows-1252, because the conversions test only for CP_UTF8 and send the rest
// there.
bool KnownCodePage(UINT codePage) {
  return codePage == CP_ACP || codePage == CP_WINDOWS_1252 || codePage == CP_UTF8;
}
}  // namespace

int MultiByteToWideChar(UINT codePage, DWORD, LPCSTR source, int sourceBytes, LPOLESTR target,
                        int targetUnits) {
  // A length of 0 is an error, as is anything below -1; only -1 asks for the length to be
  // measured.
  if (!KnownCodePage(codePage) || source == nullptr || sourceBytes < -1 || sourceBytes == 0 ||
      targetUnits < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminating NUL is converted and counted, so "abc" gives 4; with an explicit
  // length no NUL is added.
  const std::string_view text = sourceBytes == -1
                                    ? std::string_view(source, std::char_traits<char>::length(source) + 1)
                                    : std::string_view(source, static_cast<std::size_t>(sourceBytes));
  const std::u16string wide = codePage == CP_UTF8 ? DecodeUtf8(text) : Decode1252(text);
  const int needed = static_cast<int>(wide.size());
  // A target size of 0 asks for the needed size, so target may be null here.
  if (targetUnits == 0) return needed;
  if (target == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // The text is converted in full beforehand, so a buffer that is too small is left untouched.
  if (targetUnits < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  wide.copy(target, wide.size());
  return needed;
}

int WideCharToMultiByte(UINT codePage, DWORD, LPCOLESTR source, int sourceUnits, LPSTR target,
                        int targetBytes, LPCSTR defaultChar, BOOL* usedDefaultChar) {
  if (!KnownCodePage(codePage) || source == nullptr || sourceUnits < -1 || sourceUnits == 0 ||
      targetBytes < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::u16string_view text =
      sourceUnits == -1 ? std::u16string_view(source, std::char_traits<char16_t>::length(source) + 1)
                        : std::u16string_view(source, static_cast<std::size_t>(sourceUnits));
  bool usedDefault = false;
  const std::string bytes =
      codePage == CP_UTF8 ? EncodeUtf8(text)
                          : Encode1252(text, defaultChar != nullptr ? *defaultChar : '?', &usedDefault);
  // Set before the buffer checks, so a size query reports it too; for UTF-8 it is FALSE, even when
  // a lone surrogate was replaced.
  if (usedDefaultChar != nullptr) *usedDefaultChar = usedDefault ? TRUE : FALSE;
  const int needed = static_cast<int>(bytes.size());
  if (targetBytes == 0) return needed;
  if (target == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (targetBytes < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  bytes.copy(target, bytes.size());
  return needed;
}

