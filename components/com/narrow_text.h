// BSTRs from single-byte text without a detour for the common case: pure ASCII, which
// reads the same in the system code page and in UTF-8, is widened unit by unit straight
// into the new string.
#pragma once

#include "platform/codepage.h"
#include "platform/com_ptr.h"

#include <limits>
#include <string_view>

namespace sentrel::components {

// convert handles text with bytes of 0x80 and above (AnsiToBstr or Utf8ToBstr).
inline platform::Bstr NarrowToBstr(std::string_view text, BSTR (*convert)(std::string_view)) {
  if (text.size() > std::numeric_limits<UINT>::max()) return platform::Bstr::Attach(convert(text));
  platform::Bstr wide = platform::Bstr::Attach(SysAllocStringLen(nullptr, static_cast<UINT>(text.size())));
  if (!wide.get()) return wide;
  // Widened optimistically; a byte of 0x80 or above sends the text to convert instead.
  unsigned char seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char byte = static_cast<unsigned char>(text[i]);
    seen |= byte;
    wide.get()[i] = static_cast<OLECHAR>(byte);
  }
  if (seen < 0x80) return wide;
  return platform::Bstr::Attach(convert(text));
}

}  // namespace sentrel::components
