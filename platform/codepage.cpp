// The BSTR and OLECHAR text helpers, over the Win32 conversion calls of either target.
#include "platform/codepage.h"

#include <limits>

namespace {

using sentrel::platform::OleString;
using sentrel::platform::OleStringView;

// The conversion calls count in int; longer text than that is never handed to them.
bool FitsInt(std::size_t size) { return size <= static_cast<std::size_t>(std::numeric_limits<int>::max()); }

// Sizes the result with a first call and fills it with a second. Text that is empty, longer than
// an int can count or not convertible gives an empty string, so callers cannot tell failure from
// empty input.
OleString Decode(UINT codePage, std::string_view text) {
  // The empty case must leave early because the Win32 call treats a source count of 0 as an error.
  if (text.empty() || !FitsInt(text.size())) return {};
  const int bytes = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(codePage, 0, text.data(), bytes, nullptr, 0);
  if (units <= 0) return {};
  OleString out(static_cast<std::size_t>(units), OLECHAR{0});
  const int written = MultiByteToWideChar(codePage, 0, text.data(), bytes, out.data(), units);
  // If the second call fails, shrinking to 0 keeps the zero-filled buffer from passing as text.
  out.resize(static_cast<std::size_t>(written > 0 ? written : 0));
  return out;
}

std::string Encode(UINT codePage, OleStringView text) {
  if (text.empty() || !FitsInt(text.size())) return {};
  const int units = static_cast<int>(text.size());
  // Both trailing arguments stay null because Windows rejects them for CP_UTF8.
  const int bytes = WideCharToMultiByte(codePage, 0, text.data(), units, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return {};
  std::string out(static_cast<std::size_t>(bytes), '\0');
  const int written = WideCharToMultiByte(codePage, 0, text.data(), units, out.data(), bytes, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(written > 0 ? written : 0));
  return out;
}

// The explicit length carries embedded NULs into the BSTR.
BSTR ToBstr(const OleString& wide) { return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size())); }

// Stops at the first NUL and ignores any BSTR length prefix: "a", NUL, "b" gives just "a". The
// null test is needed because a view cannot be built from a null pointer.
OleStringView UpToNul(const OLECHAR* text) { return text == nullptr ? OleStringView() : OleStringView(text); }

}  // namespace

namespace sentrel::platform {

BSTR AnsiToBstr(std::string_view text) { return ToBstr(Decode(CP_ACP, text)); }

std::string BstrToAnsi(const OLECHAR* text) { return Encode(CP_ACP, UpToNul(text)); }

std::string WideToAnsi(OleStringView text) { return Encode(CP_ACP, text); }

OleString AnsiToWide(std::string_view text) { return Decode(CP_ACP, text); }

BSTR Utf8ToBstr(std::string_view text) { return ToBstr(Decode(CP_UTF8, text)); }

std::string BstrToUtf8(const OLECHAR* text) { return Encode(CP_UTF8, UpToNul(text)); }

std::string WideToUtf8(OleStringView text) { return Encode(CP_UTF8, text); }

}  // namespace sentrel::platform
