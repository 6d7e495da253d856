// Dialog 103, the raw trap listener's hidden notification window, as data for the
// POSIX window layer (a Windows build takes it from dialog103.rc in the resources).
#pragma once

#include "platform/messages.h"

namespace sentrel::resources {

inline constexpr WORD kTrapSocketDialogId = 103;

const platform::DialogTemplate& TrapSocketDialogTemplate();
// Makes the program's dialog templates known to CreateDialogParamA. Idempotent.
void RegisterDialogs();

}  // namespace sentrel::resources
