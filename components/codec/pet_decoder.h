// Decoding of IPMI Platform Event Trap (PET 1.0) data into the 18 strings of an event.
#pragma once

#include "components/codec/codec_result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr size_t kPetDataBytes = 46;
inline constexpr size_t kPetFieldCount = 18;

// The 18 fields, in this order (index: name, form of the text):
//  0 GUID              SMBIOS byte order (first three fields little-endian, as the system
//                      GUID is stored), "XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX", upper case
//  1 Sequence Number   decimal (the sequence number / cookie, most significant byte first)
//  2 Local Time Stamp  "YYYY-MM-DD HH:MM:SS" (seconds since 1998-01-01 00:00:00, the
//                      controller's local time); "Unspecified" for 0 and 0xFFFFFFFF
//  3 UTC Offset        "+60 minutes", "-300 minutes", "0 minutes"; "Unspecified" for 0xFFFF
//  4 Trap Source Type  PET source type name, e.g. "IPMI"
//  5 Event Source Type likewise
//  6 Event Severity    "Unspecified", "Monitor", "Information", "OK",
//                      "Non-critical condition", "Critical condition",
//                      "Non-recoverable condition"
//  7 Sensor Device     "0x20"
//  8 Sensor Number     "0x30"
//  9 Entity            IPMI entity ID name, e.g. "system board"
// 10 Entity Instance   decimal
// 11 Event Data        the 8 bytes as upper-case hex pairs separated by spaces
// 12 Language Code     FRU language name, e.g. "English"
// 13 Manufacturer ID   IANA enterprise number, decimal (4 bytes, most significant first)
// 14 System ID         "0x1234"
// 15 Sensor Type       from the specific trap (bits 23..16), e.g. "Temperature"
// 16 Event Type        event/reading type (bits 15..8), e.g. "Threshold"
// 17 Event Offset      the offset's meaning for that event type and sensor type
//                      (bits 3..0), e.g. "Upper Critical - going high"; when bit 7 (event
//                      direction) is set, " (deasserted)" follows
// Any value that no table knows is shown as its number in hex, e.g. "0x5A".
//
// Generic traps 0..5 carry no PET: all fields are empty except Event Type, which names
// the generic trap ("coldStart", ..., "egpNeighborLoss"). Generic trap 6
// (enterpriseSpecific) is decoded as PET. The time stamp (TimeTicks) is part of the
// decoder's input but appears in no field.
using PetFields = std::array<std::string, kPetFieldCount>;

const std::array<std::string_view, kPetFieldCount>& PetFieldNames();

// Fails only for a generic trap above 6. No I/O, no shared mutable state.
CodecResult<PetFields> DecodePet(uint32_t genericTrap, uint32_t specificTrap, uint32_t timeStamp,
                                 std::span<const uint8_t, kPetDataBytes> pet);

// The same 18 texts without the heap: each field views either a static name table or the
// object's own storage, so the object can be neither copied nor moved.
class PetTexts {
 public:
  // Room for every field at its longest: a table name with a suffix such as
  // " (deasserted)", or the GUID, all fit in 96 characters.
  static constexpr size_t kStorageBytes = kPetFieldCount * 96;

  PetTexts() = default;
  PetTexts(const PetTexts&) = delete;
  PetTexts& operator=(const PetTexts&) = delete;

  std::string_view operator[](size_t field) const { return fields_[field]; }

  void Clear();
  void Set(size_t field, std::string_view text) { fields_[field] = text; }
  // Begins a text in storage; the Append calls that follow add to it, and Finish makes it
  // the field. Text that would run past the storage is dropped (never the case for PET
  // fields, which kStorageBytes bounds).
  void Start() { start_ = used_; }
  void Append(std::string_view text) {
    if (text.size() > kStorageBytes - used_) return;
    for (char c : text) storage_[used_++] = c;
  }
  void Append(char c) {
    if (used_ < kStorageBytes) storage_[used_++] = c;
  }
  void Finish(size_t field) { fields_[field] = std::string_view(storage_ + start_, used_ - start_); }

 private:
  std::array<std::string_view, kPetFieldCount> fields_{};
  char storage_[kStorageBytes];
  size_t used_ = 0;
  size_t start_ = 0;
};

// DecodePet's texts into `texts`. Fails, and sets `error`, only for a generic trap above 6.
bool DecodePetTexts(uint32_t genericTrap, uint32_t specificTrap, uint32_t timeStamp,
                    std::span<const uint8_t, kPetDataBytes> pet, PetTexts& texts, CodecError& error);
