// Fuzz target: the PET decoder on any trap numbers and PET bytes. The input is the generic
// trap, the specific trap and the time stamp (4 bytes each, most significant first), then
// the 46 PET bytes; shorter inputs are skipped, bytes after those are ignored.
#include "components/codec/pet_decoder.h"
#include "fuzz/support/fuzz_check.h"
#include "fuzz/support/fuzz_target.h"

#include <span>

namespace {

constexpr size_t kNumbersBytes = 12;

uint32_t BigEndian32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         static_cast<uint32_t>(p[3]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kNumbersBytes + kPetDataBytes) return 0;
  const uint32_t genericTrap = BigEndian32(data);
  const uint32_t specificTrap = BigEndian32(data + 4);
  const uint32_t timeStamp = BigEndian32(data + 8);
  const auto fields = DecodePet(genericTrap, specificTrap, timeStamp,
                                std::span<const uint8_t, kPetDataBytes>(data + kNumbersBytes, kPetDataBytes));
  FUZZ_CHECK(fields.ok() == (genericTrap <= 6));
  if (!fields) return 0;
  // Event Type is never empty: the generic trap's name or the event/reading type.
  FUZZ_CHECK(!fields.value()[16].empty());
  if (genericTrap < 6) {
    for (size_t i = 0; i < kPetFieldCount; ++i) FUZZ_CHECK(i == 16 || fields.value()[i].empty());
  }
  return 0;
}
