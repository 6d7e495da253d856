// The listener that takes traps from the system's SNMP trap service, keeps those whose
// enterprise OID is on the list, and hands each as a TrapRecord to the alert pipeline.
#pragma once

#include "platform/threads.h"
#include "traps/enterprise_oid_list.h"
#include "traps/trap_listener.h"
#include "traps/trap_record.h"

#include <atomic>

class TrapServiceListener : public TrapListener {
 public:
  // `trapEvent` is the event SnmpMgrTrapListen gave; the trap service owns it.
  TrapServiceListener(AlertPipeline* owner, HANDLE trapEvent);
  // Stops the thread if it still runs.
  ~TrapServiceListener() override;

  // Loads the enterprise OID list from SentrelHome's "enterpriseOID.txt", then starts the
  // trap thread. Throws InstallFailure{kHomeNotFound}, having changed nothing, when
  // SentrelHome is missing or empty.
  bool StartListening() override;
  // Wakes the thread and waits for it to end. It ends only between traps, so never while
  // it is inside ProcessTrap.
  void StopListening() override;

  HANDLE trapEvent() const { return trapEvent_; }
  const EnterpriseOidList& enterpriseOids() const { return enterpriseOids_; }

 private:
  enum class Take { kNone, kDropped, kAccepted };

  static DWORD WINAPI ThreadMain(void* parameter);
  void Run();
  // Takes one trap from the service into `record`, releasing all it gave before return.
  Take TakeTrap(TrapRecord& record);
  void LoadEnterpriseOidList(const char* home);

  HANDLE trapEvent_;
  EnterpriseOidList enterpriseOids_;
  std::atomic<bool> stopRequested_{false};
};
