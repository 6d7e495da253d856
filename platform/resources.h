// String resources of the program's own string table (resources/strings.def), shaped like
// the Win32 LoadStringA.
#pragma once

#include "platform/wintypes.h"

#ifndef _WIN32

// Copies string id into buffer, cut to size - 1 characters and NUL-terminated, and returns
// the number of characters copied. 0 when the string does not exist (buffer then holds the
// empty text), when buffer is null or size is not positive. The module handle is not used:
// there is one string table, the program's.
int LoadStringA(HINSTANCE instance, UINT id, LPSTR buffer, int size);

#endif  // !_WIN32
