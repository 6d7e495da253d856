// The server's class table: the one class, the alert manager.
#include "manager/class_factory.h"
#include "manager/interfaces.h"
#include "service/registration.h"
#include "service/service_module.h"

namespace sentrel::service {

ClassTableEntry* ServerClassTable() {
  static ClassTableEntry table[] = {
      {&CLSID_QRXSentrelMgr, &UpdateManagerRegistry, &CreateManagerClassObject, 0},
      {nullptr, nullptr, nullptr, 0},
  };
  return table;
}

}  // namespace sentrel::service
