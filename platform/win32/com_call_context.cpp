// The client of the COM call this thread carries out: its process, as the RPC run time
// tells it. A call made inside the process is no RPC call, and has no client.
#include "platform/com.h"

#include <rpc.h>
#include <rpcasync.h>

#include <cstdint>
#include <string>

namespace sentrel::platform {
namespace {

constexpr unsigned long kQueryClientPid = 0x80;  // RPC_QUERY_CLIENT_PID

}  // namespace

std::string CallingClient() {
  RPC_CALL_ATTRIBUTES_V2_W attributes{};
  attributes.Version = 2;
  attributes.Flags = kQueryClientPid;
  if (RpcServerInqCallAttributesW(nullptr, &attributes) != RPC_S_OK) return {};
  return "pid " + std::to_string(reinterpret_cast<std::uintptr_t>(attributes.ClientPID));
}

}  // namespace sentrel::platform
