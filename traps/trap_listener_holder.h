// The manager's member that probes the trap service, makes the fitting trap listener and
// starts it.
#pragma once

#include <memory>

#include "traps/alert_pipeline.h"
#include "traps/trap_listener.h"

class TrapListenerHolder {
 public:
  TrapListenerHolder();
  TrapListenerHolder(const TrapListenerHolder&) = delete;
  TrapListenerHolder& operator=(const TrapListenerHolder&) = delete;
  ~TrapListenerHolder();

  // Makes a trap-service listener when the trap service can be used, a raw port-162
  // listener otherwise; replaces (without stopping) any earlier one. Null when none
  // could be made.
  TrapListener* CreateListener(AlertPipeline* owner);
  // Starts the listener CreateListener made; may throw InstallFailure{kHomeNotFound}.
  bool StartListener();

 private:
  std::unique_ptr<TrapListener> listener_;
};
