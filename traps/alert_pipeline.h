// The two entries of the alert pipeline, as the trap listeners see the manager that they
// feed. The manager implements them; tests feed listeners into a recording double.
#pragma once

#include "platform/wintypes.h"
#include "traps/trap_record.h"

class AlertPipeline {
 public:
  // A raw SNMP trap datagram; the bytes stay valid only for the call.
  virtual HRESULT ProcessDatagram(const BYTE* bytes, LONG count) = 0;
  // A record built by the trap-service listener; its strings stay the caller's.
  virtual HRESULT ProcessTrap(const TrapRecord* record) = 0;
  // A listener that takes several traps per wake-up brackets them: the alerts of a batch
  // are journaled together, and their events go out once the journal holds them. Without a
  // batch each trap is journaled and announced on its own.
  virtual void BeginBatch() {}
  virtual void EndBatch() {}

 protected:
  ~AlertPipeline() = default;
};
