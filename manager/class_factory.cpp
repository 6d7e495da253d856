// The singleton class object of QRXSentrelMgr and the process's one instance of it.
#include "manager/class_factory.h"

#include "manager/server_lock.h"
#include "platform/com_ptr.h"

#include <mutex>

namespace {

// Builds the process's one class object on demand and answers CreateInstance with an interface of
// the manager inside it, so no object is made per client. processClassObject is the shared state:
// CreateManagerClassObject fills it once and hands out a counted IUnknown, and ProcessManager
// reads it and gives null until then.
std::atomic<ManagerClassObject*> processClassObject{nullptr};

}  // namespace

HRESULT ManagerClassObject::QueryInterface(REFIID iid, void** out) {
  RETURN_HR_IF(E_POINTER, out == nullptr);
  *out = nullptr;
  RETURN_HR_IF(E_NOINTERFACE, iid != IID_IUnknown && iid != IID_IClassFactory);
  *out = static_cast<IClassFactory*>(this);
  AddRef();
  return S_OK;
}

ULONG ManagerClassObject::AddRef() { return ++refs_; }

ULONG ManagerClassObject::Release() { return --refs_; }

HRESULT ManagerClassObject::CreateInstance(IUnknown* outer, REFIID iid, void** out) {
  RETURN_HR_IF(E_POINTER, out == nullptr);
  *out = nullptr;
  RETURN_HR_IF(CLASS_E_NOAGGREGATION, outer != nullptr);
  return manager_.identity()->QueryInterface(iid, out);
}

HRESULT ManagerClassObject::LockServer(BOOL lock) {
  if (lock) {
    LockModule();
  } else {
    UnlockModule();
  }
  return S_OK;
}

HRESULT CreateManagerClassObject(IUnknown** out) {
  RETURN_HR_IF(E_POINTER, out == nullptr);
  *out = nullptr;
  static std::once_flag once;
  try {
    // Never destroyed: the registration is never revoked and the process ends without
    // tearing anything down.
    std::call_once(once, [] { processClassObject.store(new ManagerClassObject); });
  } catch (const std::bad_alloc&) {
    // A call_once whose function throws leaves the flag unset, so a later call tries to build the
    // class object again.
    return E_OUTOFMEMORY;
  }
  // The count starts at 0, so the reference QueryInterface adds here is the caller's own, on the
  // first call and on later ones.
  return processClassObject.load()->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(out));
}

QRXSentrelMgr* ProcessManager() {
  ManagerClassObject* classObject = processClassObject.load();
  return classObject != nullptr ? &classObject->manager() : nullptr;
}
