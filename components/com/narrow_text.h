// BSTRs from single-byte text without a detour for the common case: pure ASCII, which
// reads the same in the system code page and in UTF-8, is widened unit by unit straight
// into the new string.
#pragma once

#include "platform/codepage.h"
#include "platform/com_ptr.h"

#include <cstring>
#include <limits>
#include <string_view>

namespace sentrel::components {

// Widens `count` bytes into `out` and returns the OR of them all (0x80 set: not ASCII).
// Eight at a time through locals, so the compiler need not fear that a store changes the
// bytes still to be read.
inline unsigned char WidenBytes(const char* in, size_t count, OLECHAR* out) {
  unsigned char seen = 0;
  size_t i = 0;
  for (; count - i >= 8; i += 8) {
    unsigned char bytes[8];
    std::memcpy(bytes, in + i, sizeof bytes);
    OLECHAR wide[8];
    for (size_t k = 0; k < 8; ++k) {
      seen |= bytes[k];
      wide[k] = bytes[k];
    }
    std::memcpy(out + i, wide, sizeof wide);
  }
  for (; i < count; ++i) {
    const auto byte = static_cast<unsigned char>(in[i]);
    seen |= byte;
    out[i] = byte;
  }
  return seen;
}

// convert handles text with bytes of 0x80 and above (AnsiToBstr or Utf8ToBstr).
inline platform::Bstr NarrowToBstr(std::string_view text, BSTR (*convert)(std::string_view)) {
  if (text.size() > std::numeric_limits<UINT>::max()) return platform::Bstr::Attach(convert(text));
  platform::Bstr wide = platform::Bstr::Attach(SysAllocStringLen(nullptr, static_cast<UINT>(text.size())));
  if (!wide.get()) return wide;
  // Widened optimistically; a byte of 0x80 or above sends the text to convert instead.
  if (WidenBytes(text.data(), text.size(), wide.get()) < 0x80) return wide;
  return platform::Bstr::Attach(convert(text));
}

}  // namespace sentrel::components
