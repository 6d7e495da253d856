// The client of the COM call this thread carries out: its process, as the RPC run time
// tells it. A call made inside the process is no RPC call, and has no client.
#include "platform/com.h"

#include <rpc.h>
#include <rpcdcep.h>

#include <string>

namespace sentrel::platform {

std::string CallingClient() {
  unsigned long pid = 0;
  if (I_RpcBindingInqLocalClientPID(nullptr, &pid) != RPC_S_OK || pid == 0) return {};
  return "pid " + std::to_string(pid);
}

}  // namespace sentrel::platform
