// Dialog 103 as a template table: the same caption, size, font and buttons as
// dialog103.rc, which a test compares with this.
#include "resources/dialog103.h"

namespace sentrel::resources {
namespace {

constexpr DWORD kButton = WS_CHILD | WS_VISIBLE | WS_TABSTOP;

constexpr platform::DialogControl kTrapSocketDialogControls[] = {
    {"BUTTON", "OK", IDOK, 129, 7, 50, 14, kButton | BS_DEFPUSHBUTTON},
    {"BUTTON", "Cancel", IDCANCEL, 129, 24, 50, 14, kButton | BS_PUSHBUTTON},
};

constexpr platform::DialogTemplate kTrapSocketDialog{
    kTrapSocketDialogId,
    DS_MODALFRAME | WS_POPUP | WS_CAPTION | WS_SYSMENU,
    "Dialog",
    0, 0, 186, 95,
    8,
    "MS Sans Serif",
    kTrapSocketDialogControls,
};

}  // namespace

const platform::DialogTemplate& TrapSocketDialogTemplate() { return kTrapSocketDialog; }

void RegisterDialogs() {
  static const bool registered = [] {
    platform::RegisterDialogTemplate(kTrapSocketDialog);
    return true;
  }();
  static_cast<void>(registered);
}

}  // namespace sentrel::resources
