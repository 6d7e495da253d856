// Fuzz target: one UDP payload through the SNMPv1 trap parser, then the OID texts and the
// PET decoding of what it parsed, as the receiver does with an accepted trap.
#include "components/codec/pet_decoder.h"
#include "components/codec/snmp_trap.h"
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_target.h"
#include "platform/oid_text.h"

#include <span>

namespace {

constexpr size_t kMaxOidTextArcs = 128;

// The named text must read back as the arcs it came from.
void CheckOidText(const std::vector<uint32_t>& arcs) {
  const std::string named = OidToText(arcs);
  const std::string numeric = OidToNumericText(arcs);
  if (arcs.empty()) {
    FUZZ_CHECK(named.empty());
    return;
  }
  FUZZ_CHECK(!named.empty() && named.front() == '.');
  if (arcs.size() > kMaxOidTextArcs) return;
  const auto fromNamed = OidFromText(named);
  FUZZ_CHECK(fromNamed && *fromNamed == arcs);
  const auto fromNumeric = OidFromText(numeric);
  FUZZ_CHECK(fromNumeric && *fromNumeric == arcs);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto result = ParseSnmpTrap(std::span<const uint8_t>(data, size));
  if (!result) return 0;
  const SnmpTrap& trap = result.value();
  FUZZ_CHECK(size <= kMaxTrapDatagram);
  FUZZ_CHECK(trap.version == 0);
  FUZZ_CHECK(trap.genericTrap <= 6);
  CheckOidText(trap.enterprise);
  for (const TrapBinding& binding : trap.bindings) {
    CheckOidText(binding.name);
    if (binding.valueTag == 0x04 && binding.value.size() >= kPetDataBytes) {
      const auto fields = DecodePet(trap.genericTrap, trap.specificTrap, trap.timeStamp,
                                    std::span<const uint8_t, kPetDataBytes>(binding.value.data(), kPetDataBytes));
      FUZZ_CHECK(fields.ok());
    }
  }
  return 0;
}
