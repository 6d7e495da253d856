// The class object of QRXSentrelMgr: a singleton factory that holds the one manager inside
// itself and gives every client that same object.
#pragma once

#include "manager/alert_manager.h"
#include "platform/com.h"

#include <atomic>

class ManagerClassObject final : public IClassFactory {
 public:
  // Builds the manager (and with it the viewer channel).
  ManagerClassObject() = default;
  ManagerClassObject(const ManagerClassObject&) = delete;
  ManagerClassObject& operator=(const ManagerClassObject&) = delete;
  ~ManagerClassObject() = default;

  STDMETHOD(QueryInterface)(REFIID iid, void** out) override;
  STDMETHOD_(ULONG, AddRef)() override;
  // The count is the class object's own; reaching 0 does not destroy it, since the
  // manager inside it is the process's and lives as long as the process.
  STDMETHOD_(ULONG, Release)() override;
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID iid, void** out) override;
  STDMETHOD(LockServer)(BOOL lock) override;

  QRXSentrelMgr& manager() { return manager_; }
  ULONG references() const { return refs_.load(); }

 private:
  std::atomic<ULONG> refs_{0};
  QRXSentrelMgr manager_;
};

// The process's class object, built on the first call (with its manager); every call gives
// the same object with one more reference for the caller.
HRESULT CreateManagerClassObject(IUnknown** out);
// The process's manager once the class object exists, else null.
QRXSentrelMgr* ProcessManager();
