// Fuzz target: what snmptrapd writes to its traphandle program, through the relay's reader;
// a trap it reads must survive the relay datagram unchanged.
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_target.h"
#include "platform/snmpapi.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto trap = sentrel::platform::ParseTrapHandlerText(text);
  if (!trap) return 0;
  FUZZ_CHECK(trap->agentAddress.empty() || trap->agentAddress.size() == 4);
  FUZZ_CHECK(trap->sourceAddress.empty() || trap->sourceAddress.size() == 4);
  const auto datagram = sentrel::platform::EncodeRelayedTrap(*trap);
  if (!datagram) return 0;
  const auto decoded = sentrel::platform::DecodeRelayedTrap(*datagram);
  FUZZ_CHECK(decoded && *decoded == *trap);
  return 0;
}
