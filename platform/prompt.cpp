// The message-box responder hook and the default answer of each message-box type.
#include "platform/prompt.h"

#include <mutex>

namespace sentrel::platform {
namespace {

// Keeps one process-wide responder behind a mutex and routes message boxes to it, or to the
// system's box when it is empty. ShowMessageBox copies the responder under the lock and calls the
// copy after release, so a responder may itself install another without deadlock. A replaced
// responder can therefore still be running after SetPromptResponder returns.
struct ResponderSlot {
  std::mutex mutex;
  PromptResponder responder;
};

ResponderSlot& Slot() {
  // Never deleted, so the mutex outlives static destruction.
  static ResponderSlot* slot = new ResponderSlot;
  return *slot;
}

}  // namespace

void SetPromptResponder(PromptResponder responder) {
  ResponderSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  slot.responder = std::move(responder);
}

PromptResponder CurrentPromptResponder() {
  ResponderSlot& slot = Slot();
  std::lock_guard lock(slot.mutex);
  return slot.responder;
}

int ShowMessageBox(const char* text, const char* caption, UINT type) {
  if (PromptResponder responder = CurrentPromptResponder()) {
    return responder(text != nullptr ? text : "", caption != nullptr ? caption : "Error", type);
  }
  return SystemMessageBox(text, caption, type);
}

int DefaultPromptAnswer(UINT type) {
  static constexpr int kButtons[][3] = {
      {IDOK, IDOK, IDOK},              // MB_OK
      {IDOK, IDCANCEL, IDCANCEL},      // MB_OKCANCEL
      {IDABORT, IDRETRY, IDIGNORE},    // MB_ABORTRETRYIGNORE
      {IDYES, IDNO, IDCANCEL},         // MB_YESNOCANCEL
      {IDYES, IDNO, IDNO},             // MB_YESNO
      {IDRETRY, IDCANCEL, IDCANCEL},   // MB_RETRYCANCEL
  };
  UINT buttons = type & MB_TYPEMASK;
  if (buttons >= std::size(kButtons)) buttons = 0;
  // MB_YESNO | MB_DEFBUTTON2 is 0x104: row 4, column 1, so IDNO.
  UINT defaultButton = (type & MB_DEFMASK) >> 8;
  if (defaultButton > 2) defaultButton = 0;
  return kButtons[buttons][defaultButton];
}

}  // namespace sentrel::platform
