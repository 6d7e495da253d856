// A type library rendered as text: the library, and for every type its kind, name, GUID,
// flags, help string, base and implemented interfaces, functions (DISPID, vtable slot,
// kinds, parameter names, types and flags, help string) and constants. The same text
// from the receiver's library on each platform shows that clients discover the same
// contract. Vtable offsets are given in slots, so the pointer size does not show.
#pragma once

#include "platform/typelib.h"

#include <string>

namespace sentrel::testing {

// The description of every type of the library, sorted; for a dual interface also its
// vtable side. An error is written into the text where it occurred.
std::string DescribeTypeLib(ITypeLib* library);

}  // namespace sentrel::testing
