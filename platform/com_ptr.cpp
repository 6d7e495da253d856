// The out-of-line parts of the owning wrappers: Bstr's text conversions, and GUID text in
// the registry's form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper case.
#include "platform/com_ptr.h"

#include "platform/codepage.h"

#include <cstdio>

namespace sentrel::platform {

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly `digits` hex digits at text[at...]; false on anything else.
bool ReadHex(std::string_view text, std::size_t at, int digits, std::uint32_t* value) {
  // There is no bounds check here, so the caller must ensure that at + digits stays within text.
  // More than 8 digits would push the top ones out of v.
  std::uint32_t v = 0;
  for (int i = 0; i < digits; ++i) {
    const int d = HexDigit(text[at + static_cast<std::size_t>(i)]);
    if (d < 0) return false;
    // Each digit shifts the earlier ones up four bits: "1F" gives 1, then 16 | 15 = 31.
    v = (v << 4) | static_cast<std::uint32_t>(d);
  }
  *value = v;
  return true;
}

}  // namespace

std::string GuidToString(const GUID& guid) {
  // Holds 38 characters and the terminating NUL.
  char text[39];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                guid.Data4[6], guid.Data4[7]);
  return text;
}

bool GuidFromString(std::string_view text, GUID* guid) {
  if (guid == nullptr) return false;
  // Braces count only as a pair around 36 characters; once they are stripped, both forms share the
  // offsets below.
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return false;
    text = text.substr(1, 36);
  }
  if (text.size() != 36) return false;
  // These four dashes and the 32 digits read below cover all 36 positions, so no character goes
  // unchecked.
  if (text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') return false;
  // Parsing fills a local, so a bad digit late in the text leaves the caller's GUID as it was.
  GUID g{};
  std::uint32_t v;
  if (!ReadHex(text, 0, 8, &v)) return false;
  g.Data1 = v;
  if (!ReadHex(text, 9, 4, &v)) return false;
  g.Data2 = static_cast<std::uint16_t>(v);
  if (!ReadHex(text, 14, 4, &v)) return false;
  g.Data3 = static_cast<std::uint16_t>(v);
  // Start of each Data4 byte, stepping over the dashes at 18 and 23; the last pair ends at index
  // 35.
  static constexpr std::size_t kByteAt[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (int i = 0; i < 8; ++i) {
    if (!ReadHex(text, kByteAt[i], 2, &v)) return false;
    g.Data4[i] = static_cast<std::uint8_t>(v);
  }
  *guid = g;
  return true;
}

// Attach adopts the new BSTR without copying, so the wrapper frees it.
Bstr Bstr::FromAnsi(std::string_view text) { return Attach(AnsiToBstr(text)); }

Bstr Bstr::FromUtf8(std::string_view text) { return Attach(Utf8ToBstr(text)); }

// view() uses the stored length, so embedded NULs are converted too, unlike in BstrToAnsi.
std::string Bstr::ToAnsi() const { return WideToAnsi(view()); }

std::string Bstr::ToUtf8() const { return WideToUtf8(view()); }

}  // namespace sentrel::platform
