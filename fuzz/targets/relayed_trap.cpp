// Fuzz target: one datagram on the receiver's relay socket through the relay decoder. The
// form has one encoding per trap, so an accepted datagram encodes back to the same bytes.
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_target.h"
#include "platform/snmpapi.h"

#include <algorithm>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const BYTE> datagram(data, size);
  const auto trap = sentrel::platform::DecodeRelayedTrap(datagram);
  if (!trap) return 0;
  FUZZ_CHECK(size <= sentrel::platform::kMaxRelayDatagram);
  const auto encoded = sentrel::platform::EncodeRelayedTrap(*trap);
  FUZZ_CHECK(encoded && encoded->size() == size && std::equal(encoded->begin(), encoded->end(), data));
  return 0;
}
