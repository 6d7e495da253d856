// The trap-listener holder: the probe of the trap service and the one listener it keeps.
#include "traps/trap_listener_holder.h"

#include "platform/snmpapi.h"
#include "traps/raw_trap_listener.h"
#include "traps/trap_service_listener.h"

#include <new>

TrapListenerHolder::TrapListenerHolder() = default;

TrapListenerHolder::~TrapListenerHolder() = default;

TrapListener* TrapListenerHolder::CreateListener(AlertPipeline* owner) {
  HANDLE trapEvent = nullptr;
  TrapListener* listener = nullptr;
  if (SnmpMgrTrapListen(&trapEvent)) {
    listener = new (std::nothrow) TrapServiceListener(owner, trapEvent);
  } else {
    listener = new (std::nothrow) RawTrapListener(owner);
  }
  // An earlier listener may still be running its thread: it is let go, never stopped.
  (void)listener_.release();
  listener_.reset(listener);
  return listener;
}

bool TrapListenerHolder::StartListener() { return listener_ != nullptr && listener_->StartListening(); }
