// StringFromGUID2, CLSIDFromString and StringFromCLSID over the common GUID text routines.
#include "platform/com_ptr.h"

// Converts GUIDs to and from UTF-16 text by widening or narrowing the ASCII text of GuidToString
// and GuidFromString; StringFromCLSID returns its text in a CoTaskMemAlloc block that the caller
// frees.
int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int size) {
  const std::string text = sentrel::platform::GuidToString(guid);
  const int needed = static_cast<int>(text.size()) + 1;
  if (buffer == nullptr || size < needed) return 0;
  for (std::size_t i = 0; i < text.size(); ++i) buffer[i] = static_cast<OLECHAR>(text[i]);
  buffer[text.size()] = 0;
  return needed;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (text == nullptr || clsid == nullptr) return E_INVALIDARG;
  char narrow[39];
  std::size_t n = 0;
  for (; text[n] != 0; ++n) {
    // Tested before the store, so a 39th character cannot overrun narrow. Units above 0x7F are
    // refused because the cast would turn 0x0141 into 'A'.
    if (n == 38 || text[n] > 0x7F) return CO_E_CLASSSTRING;
    narrow[n] = static_cast<char>(text[n]);
  }
  if (n != 38) return CO_E_CLASSSTRING;
  return sentrel::platform::GuidFromString(std::string_view(narrow, n), clsid) ? S_OK
                                                                              : CO_E_CLASSSTRING;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
  if (text == nullptr) return E_INVALIDARG;
  *text = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
  if (*text == nullptr) return E_OUTOFMEMORY;
  // 39 units hold the 38 characters and the NUL.
  StringFromGUID2(clsid, *text, 39);
  return S_OK;
}
