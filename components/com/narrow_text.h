// BSTRs from single-byte text without a detour for the common case: pure ASCII, which
// reads the same in the system code page and in UTF-8, is widened unit by unit straight
// into the new string.
#pragma once

#include "platform/codepage.h"
#include "platform/com_ptr.h"

#include <limits>
#include <string_view>

namespace sentrel::components {

inline bool IsAscii(std::string_view text) {
  unsigned char any = 0;
  for (char c : text) any |= static_cast<unsigned char>(c);
  return any < 0x80;
}

// convert handles text with bytes of 0x80 and above (AnsiToBstr or Utf8ToBstr).
inline platform::Bstr NarrowToBstr(std::string_view text, BSTR (*convert)(std::string_view)) {
  if (!IsAscii(text) || text.size() > std::numeric_limits<UINT>::max()) return platform::Bstr::Attach(convert(text));
  BSTR wide = SysAllocStringLen(nullptr, static_cast<UINT>(text.size()));
  if (wide != nullptr) {
    for (size_t i = 0; i < text.size(); ++i) wide[i] = static_cast<OLECHAR>(text[i]);
  }
  return platform::Bstr::Attach(wide);
}

}  // namespace sentrel::components
