// The process's handle table: small integer values standing for shared kernel objects.
#include "platform/handles.h"

#include <cstdint>
#include <unordered_map>

namespace sentrel::platform {
namespace {

// Hands out numbers as HANDLEs while the table keeps a shared_ptr to the object behind each one.
// MakeHandle adds an entry, HandleObject copies the pointer out and CloseHandle drops the entry.
// WaitForSingleObject waits on such a copy without the table lock, so other threads can still use
// the table, and closing the handle meanwhile does not destroy the object being waited on.
struct HandleTable {
  std::mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<KernelObject>> objects;
  // Starting above zero keeps a null HANDLE out of the table, so looking it up finds nothing.
  std::uintptr_t next = 4;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // never destroyed: threads may outlive exit
  return *table;
}

}  // namespace

HANDLE MakeHandle(std::shared_ptr<KernelObject> object) {
  if (!object) return nullptr;
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  std::uintptr_t value = table.next;
  // Handles run 4, 8, 12; closing one does not free its number for the next object.
  table.next += 4;
  table.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<KernelObject> HandleObject(HANDLE handle) {
  HandleTable& table = Table();
  std::lock_guard lock(table.mutex);
  auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
  return it == table.objects.end() ? nullptr : it->second;
}

}  // namespace sentrel::platform

BOOL CloseHandle(HANDLE handle) {
  std::shared_ptr<sentrel::platform::KernelObject> released;  // destroyed outside the lock
  auto& table = sentrel::platform::Table();
  {
    std::lock_guard lock(table.mutex);
    auto it = table.objects.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == table.objects.end()) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    released = std::move(it->second);
    table.objects.erase(it);
  }
  return TRUE;
}

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  auto object = sentrel::platform::HandleObject(handle);
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return object->Wait(milliseconds) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}
