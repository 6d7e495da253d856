// BSTRs from single-byte text without a detour for the common case: pure ASCII, which
// reads the same in the system code page and in UTF-8, is widened unit by unit.
#pragma once

#include "platform/codepage.h"
#include "platform/com_ptr.h"

#include <string_view>

namespace sentrel::components {

// convert handles text with bytes of 0x80 and above (AnsiToBstr or Utf8ToBstr).
inline platform::Bstr NarrowToBstr(std::string_view text, BSTR (*convert)(std::string_view)) {
  OLECHAR wide[128];
  if (text.size() <= std::size(wide)) {
    size_t i = 0;
    for (; i < text.size() && static_cast<unsigned char>(text[i]) < 0x80; ++i) wide[i] = static_cast<OLECHAR>(text[i]);
    if (i == text.size()) return platform::Bstr::Attach(SysAllocStringLen(wide, static_cast<UINT>(i)));
  }
  return platform::Bstr::Attach(convert(text));
}

}  // namespace sentrel::components
