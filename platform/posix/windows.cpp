// Windows and dialogs on POSIX: a table of window records, dialogs built from
// registered templates, dispatch to their procedures, and posting to a window's thread.
#include "platform/posix/windows.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "platform/posix/async_select.h"
#include "platform/posix/message_queue.h"
#include "platform/threads.h"

namespace sentrel::platform::detail {
namespace {

// One record type serves dialogs and their controls. Records made for controls have no template
// and start without a procedure, and other functions rely on that to tell them apart.
struct Window {
  HWND handle = nullptr;
  DWORD ownerThread = 0;
  HWND parent = nullptr;
  DLGPROC procedure = nullptr;
  // Points at the registered template and is not owned by the record.
  const DialogTemplate* dialogTemplate = nullptr;
  int controlId = 0;
  bool visible = false;
  // Set through DWLP_MSGRESULT and returned by DispatchMessageA once the procedure reports the
  // message as handled.
  LONG_PTR messageResult = 0;
  LONG_PTR user = 0;
  std::vector<HWND> controls;
};

// Every field of every window is read and written under the table's lock.
struct WindowTable {
  // This mutex is not recursive. Dialog procedures call back into the functions below, which lock
  // it, so it must be released before any procedure is called.
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, Window> windows;
  // Only ever moves forward, so the handle of a destroyed window is not given to a later one.
  std::uintptr_t next = 0x10010;
  std::unordered_map<WORD, const DialogTemplate*> templates;
};

WindowTable& Table() {
  // Allocated once and never deleted, so the table is still usable by code that runs during static
  // destruction at exit.
  static WindowTable* table = new WindowTable;
  return *table;
}

std::uintptr_t Key(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

// The caller must hold the lock, and may use the pointer only until the lock is released or the
// record is erased. Adding other windows does not move it, as unordered_map keeps its elements in
// place.
Window* FindLocked(WindowTable& table, HWND window) {
  auto it = table.windows.find(Key(window));
  return it == table.windows.end() ? nullptr : &it->second;
}

// The window's record; nullptr, with ERROR_INVALID_WINDOW_HANDLE as the last error, for a
// handle that names none.
Window* FindLockedOrFail(WindowTable& table, HWND window) {
  Window* record = FindLocked(table, window);
  if (!record) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return record;
}

HWND AddLocked(WindowTable& table, Window window) {
  window.handle = reinterpret_cast<HWND>(table.next);
  // The first window gets 0x10010, the next 0x10012, and so on.
  table.next += 2;
  HWND handle = window.handle;
  table.windows.emplace(Key(handle), std::move(window));
  return handle;
}

// Removes the window and its controls from the table; their handles.
std::vector<HWND> RemoveLocked(WindowTable& table, HWND window) {
  std::vector<HWND> removed;
  Window* record = FindLocked(table, window);
  if (!record) return removed;
  // Copied because erasing the record below destroys its list, which the loop still needs.
  std::vector<HWND> controls = record->controls;
  // Takes the window off its parent's list. For controls removed by the recursion the parent is
  // already gone, so nothing is found and nothing needs doing.
  if (Window* parent = FindLocked(table, record->parent)) std::erase(parent->controls, window);
  table.windows.erase(Key(window));
  removed.push_back(window);
  for (HWND control : controls) {
    auto more = RemoveLocked(table, control);
    removed.insert(removed.end(), more.begin(), more.end());
  }
  return removed;
}

// Drops what the queue still holds for windows that are gone.
void ForgetWindows(DWORD ownerThread, const std::vector<HWND>& windows) {
  // Called with the table unlocked, after the windows have been removed. Without a queue for the
  // thread there is nothing to drop.
  auto queue = QueueOfThread(ownerThread);
  if (!queue) return;
  for (HWND window : windows) {
    queue->RemoveWindowMessages(window);
    ForgetSelections(queue->UnselectWindow(window));
  }
}

}  // namespace

// Gives 0 for an unknown handle. It takes the lock itself, so it must not be called by code that
// already holds it.
DWORD WindowOwner(HWND window) {
  WindowTable& table = Table();
  std::lock_guard lock(table.mutex);
  Window* record = FindLocked(table, window);
  return record ? record->ownerThread : 0;
}

// Erases the records only: no WM_DESTROY is sent and no queue is touched. A dialog's controls
// share its owner thread, so they go with it.
void DestroyWindowsOfThread(DWORD threadId) {
  WindowTable& table = Table();
  std::lock_guard lock(table.mutex);
  std::erase_if(table.windows, [threadId](const auto& entry) { return entry.second.ownerThread == threadId; });
}

}  // namespace sentrel::platform::detail

namespace sentrel::platform {

// Keeps the address and not a copy, so the template must outlive every use of the table.
// Registering the same id again replaces the earlier entry.
void RegisterDialogTemplate(const DialogTemplate& dialogTemplate) {
  auto& table = detail::Table();
  std::lock_guard lock(table.mutex);
  table.templates[dialogTemplate.id] = &dialogTemplate;
}

// Gives null both for an unknown handle and for a control, which has no template.
const DialogTemplate* DialogTemplateOf(HWND dialog) {
  auto& table = detail::Table();
  std::lock_guard lock(table.mutex);
  detail::Window* record = detail::FindLocked(table, dialog);
  return record ? record->dialogTemplate : nullptr;
}

}  // namespace sentrel::platform

using sentrel::platform::detail::FindLocked;
using sentrel::platform::detail::FindLockedOrFail;
using sentrel::platform::detail::Table;
using sentrel::platform::detail::Window;

// Templates are found by integer id only; a name given as a string fails with
// ERROR_RESOURCE_NAME_NOT_FOUND. The dialog and all its controls are entered under one lock, so no
// other thread sees a half-built dialog.
HWND CreateDialogParamA(HINSTANCE, LPCSTR templateName, HWND parent, DLGPROC procedure, LPARAM initParam) {
  auto& table = Table();
  HWND dialog = nullptr;
  HWND firstControl = nullptr;
  {
    std::lock_guard lock(table.mutex);
    auto found = IS_INTRESOURCE(templateName)
                     ? table.templates.find(static_cast<WORD>(reinterpret_cast<ULONG_PTR>(templateName)))
                     : table.templates.end();
    if (found == table.templates.end()) {
      SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
      return nullptr;
    }
    const sentrel::platform::DialogTemplate* dialogTemplate = found->second;
    // The dialog's thread gets its queue now, so its notifications have somewhere to go.
    sentrel::platform::detail::CurrentQueue(true);
    DWORD owner = GetCurrentThreadId();
    Window record;
    record.ownerThread = owner;
    record.parent = parent;
    record.procedure = procedure;
    record.dialogTemplate = dialogTemplate;
    dialog = AddLocked(table, std::move(record));
    for (const auto& control : dialogTemplate->controls) {
      Window child;
      child.ownerThread = owner;
      child.parent = dialog;
      child.controlId = control.id;
      child.visible = (control.style & WS_VISIBLE) != 0;
      HWND handle = AddLocked(table, std::move(child));
      // This list is what GetDlgItem searches and what RemoveLocked follows to take the controls
      // away with the dialog.
      FindLocked(table, dialog)->controls.push_back(handle);
      if (!firstControl) firstControl = handle;
    }
  }
  // Called without the lock, since the procedure will usually look up its controls. wParam carries
  // the first control, or null if the template has none.
  if (procedure) procedure(dialog, WM_INITDIALOG, reinterpret_cast<WPARAM>(firstControl), initParam);
  std::lock_guard lock(table.mutex);
  // The record is looked up again because the lock was released in between and the old state can
  // no longer be relied on.
  Window* record = FindLocked(table, dialog);
  if (!record) return nullptr;  // the procedure destroyed it
  record->visible = (record->dialogTemplate->style & WS_VISIBLE) != 0;
  return dialog;
}

LRESULT DispatchMessageA(const MSG* msg) {
  if (!msg || !msg->hwnd) return 0;
  auto& table = Table();
  DLGPROC procedure;
  {
    std::lock_guard lock(table.mutex);
    Window* record = FindLocked(table, msg->hwnd);
    // Messages for windows without a procedure, such as controls, are dropped with result 0.
    if (!record || !record->procedure) return 0;
    // The pointer is copied out so that the call can be made after the lock is released.
    procedure = record->procedure;
  }
  // A dialog procedure answers whether it handled the message; the result proper is in
  // DWLP_MSGRESULT.
  if (!procedure(msg->hwnd, msg->message, msg->wParam, msg->lParam)) return 0;
  std::lock_guard lock(table.mutex);
  // The procedure may have destroyed its own window, in which case the result is 0.
  Window* record = FindLocked(table, msg->hwnd);
  return record ? record->messageResult : 0;
}

BOOL PostMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  using namespace sentrel::platform::detail;
  // A null window means a message for the calling thread itself, not for any window.
  if (!window) return PostThreadMessageA(GetCurrentThreadId(), message, wParam, lParam);
  auto queue = QueueOfThread(WindowOwner(window));
  // WindowOwner has released the table lock before the queue is used. A missing queue and a
  // refused post are both reported as an invalid window.
  if (!queue || !queue->Post(MSG{window, message, wParam, lParam, MessageTime()})) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL ShowWindow(HWND window, int command) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  Window* record = FindLockedOrFail(table, window);
  if (!record) return FALSE;
  bool wasVisible = record->visible;
  // Every command other than SW_HIDE counts as showing; the return value is the visibility before
  // the call.
  record->visible = command != SW_HIDE;
  return wasVisible ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND window) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  Window* record = FindLocked(table, window);
  return record && record->visible ? TRUE : FALSE;
}

BOOL IsWindow(HWND window) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  return FindLocked(table, window) ? TRUE : FALSE;
}

BOOL DestroyWindow(HWND window) {
  auto& table = Table();
  DLGPROC procedure;
  DWORD owner;
  {
    std::lock_guard lock(table.mutex);
    Window* record = FindLockedOrFail(table, window);
    if (!record) return FALSE;
    // Only the thread that created a window may destroy it, so the procedure called below runs on
    // its own thread.
    if (record->ownerThread != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    procedure = record->procedure;
    owner = record->ownerThread;
  }
  // WM_DESTROY is sent while the record still exists, so the procedure can still reach its
  // controls and stored values.
  if (procedure) procedure(window, WM_DESTROY, 0, 0);
  std::vector<HWND> removed;
  {
    std::lock_guard lock(table.mutex);
    removed = sentrel::platform::detail::RemoveLocked(table, window);
  }
  // Comes after the removal: posts that start later find no owner and fail, and what was queued
  // before is dropped here.
  sentrel::platform::detail::ForgetWindows(owner, removed);
  return TRUE;
}

// Only hides the dialog and ignores the result value; the record stays until DestroyWindow. The
// template test makes a control's handle fail like an unknown one.
BOOL EndDialog(HWND dialog, INT_PTR) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  Window* record = FindLocked(table, dialog);
  if (!record || !record->dialogTemplate) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  record->visible = false;
  return TRUE;
}

LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  Window* record = FindLockedOrFail(table, window);
  if (!record) return 0;
  LONG_PTR previous;
  if (index == DWLP_MSGRESULT) {
    previous = record->messageResult;
    record->messageResult = value;
  } else if (index == DWLP_USER) {
    previous = record->user;
    record->user = value;
  } else if (index == DWLP_DLGPROC) {
    previous = reinterpret_cast<LONG_PTR>(record->procedure);
    record->procedure = reinterpret_cast<DLGPROC>(value);
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // A previous value of 0 looks the same as a failure, so the last error is cleared to let the
  // caller tell them apart.
  SetLastError(ERROR_SUCCESS);
  return previous;
}

// On success the last error is left as it was, unlike in SetWindowLongPtrA.
LONG_PTR GetWindowLongPtrA(HWND window, int index) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  Window* record = FindLockedOrFail(table, window);
  if (!record) return 0;
  if (index == DWLP_MSGRESULT) return record->messageResult;
  if (index == DWLP_USER) return record->user;
  if (index == DWLP_DLGPROC) return reinterpret_cast<LONG_PTR>(record->procedure);
  SetLastError(ERROR_INVALID_PARAMETER);
  return 0;
}

HWND GetDlgItem(HWND dialog, int controlId) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  Window* record = FindLockedOrFail(table, dialog);
  if (!record) return nullptr;
  // Controls are searched in template order, so with a repeated id the first one wins. Handles
  // whose record is gone are passed over.
  for (HWND control : record->controls) {
    Window* child = FindLocked(table, control);
    if (child && child->controlId == controlId) return control;
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

// A dialog has control id 0, which is also the answer for an unknown handle; no error is set to
// tell them apart.
int GetDlgCtrlID(HWND control) {
  auto& table = Table();
  std::lock_guard lock(table.mutex);
  Window* record = FindLocked(table, control);
  return record ? record->controlId : 0;
}
