// The system's mgmtapi.dll as the receiver meets it: under Wine SnmpMgrTrapListen is a stub
// and the other two trap calls would end the process, on a Windows without the SNMP trap
// service the listen call fails too. Either way the call must come back as a failure, so
// that the receiver falls back to its own port-162 listener. Run without the stand-in DLL.
#include "platform/snmpapi.h"

#include <gtest/gtest.h>

namespace {

TEST(SystemMgmtApi, TrapListenFailsAndTheProcessGoesOn) {
  HANDLE event = nullptr;
  SetLastError(ERROR_SUCCESS);
  const BOOL listening = SnmpMgrTrapListen(&event);
  if (listening) GTEST_SKIP() << "this system runs an SNMP trap service";
  EXPECT_NE(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
}

}  // namespace
