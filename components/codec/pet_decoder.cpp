// The PET 1.0 variable-binding layout and the texts of its 18 decoded fields.
#include "components/codec/pet_decoder.h"

#include "components/codec/ipmi_tables.h"

#include <charconv>

namespace {

// Byte offsets in the PET data; multi-byte numbers are most significant byte first.
constexpr size_t kGuidAt = 0;
constexpr size_t kSequenceAt = 16;
constexpr size_t kLocalTimeAt = 18;
constexpr size_t kUtcOffsetAt = 22;
constexpr size_t kTrapSourceAt = 24;
constexpr size_t kEventSourceAt = 25;
constexpr size_t kSeverityAt = 26;
constexpr size_t kSensorDeviceAt = 27;
constexpr size_t kSensorNumberAt = 28;
constexpr size_t kEntityAt = 29;
constexpr size_t kEntityInstanceAt = 30;
constexpr size_t kEventDataAt = 31;
constexpr size_t kEventDataBytes = 8;
constexpr size_t kLanguageAt = 39;
constexpr size_t kManufacturerAt = 40;
constexpr size_t kSystemIdAt = 44;

// PET time stamps count seconds from 1998-01-01 00:00:00; that instant in Unix time.
constexpr int64_t kPetEpochUnixSeconds = 883612800;

enum Field {
  kGuid, kSequence, kLocalTime, kUtcOffset, kTrapSource, kEventSource, kSeverity,
  kSensorDevice, kSensorNumber, kEntity, kEntityInstance, kEventData, kLanguage,
  kManufacturer, kSystemId, kSensorType, kEventType, kEventOffset,
};

constexpr std::array<std::string_view, kPetFieldCount> kFieldNames = {
    "GUID",          "Sequence Number",   "Local Time Stamp", "UTC Offset",
    "Trap Source Type", "Event Source Type", "Event Severity", "Sensor Device",
    "Sensor Number", "Entity",            "Entity Instance",  "Event Data",
    "Language Code", "Manufacturer ID",   "System ID",        "Sensor Type",
    "Event Type",    "Event Offset",
};

constexpr char kHexDigits[] = "0123456789ABCDEF";

using Pet = std::span<const uint8_t, kPetDataBytes>;

uint32_t BigEndian(Pet pet, size_t at, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value = (value << 8) | pet[at + i];
  return value;
}

void AppendHexByte(std::string& text, uint8_t byte) {
  text += kHexDigits[byte >> 4];
  text += kHexDigits[byte & 0x0F];
}

// "0x5A", or "0x1234" with `digits` 4.
std::string Hex(uint32_t value, int digits) {
  std::string text = "0x";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) text += kHexDigits[(value >> shift) & 0x0F];
  return text;
}

std::string Decimal(int64_t value) {
  char digits[24];
  return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

std::string NameOrHex(std::string_view name, uint8_t code) {
  return name.empty() ? Hex(code, 2) : std::string(name);
}

// The GUID as SMBIOS stores a system UUID: time_low, time_mid and time_hi_and_version
// little-endian, then clock_seq and node in byte order.
std::string GuidText(Pet pet) {
  static constexpr size_t kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  std::string text;
  text.reserve(36);
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    AppendHexByte(text, pet[kGuidAt + kOrder[i]]);
  }
  return text;
}

void AppendTwoDigits(std::string& text, unsigned value) {
  text += static_cast<char>('0' + value / 10);
  text += static_cast<char>('0' + value % 10);
}

// "YYYY-MM-DD HH:MM:SS" for a count of seconds since the PET epoch, by the proleptic
// Gregorian calendar (days-to-civil), with no time-zone lookup.
std::string PetDateText(uint32_t seconds) {
  const int64_t unix = kPetEpochUnixSeconds + seconds;
  const int64_t days = unix / 86400;
  const int64_t inDay = unix % 86400;

  const int64_t z = days + 719468;
  const int64_t era = z / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const unsigned day = static_cast<unsigned>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

  std::string text = Decimal(year);
  text += '-';
  AppendTwoDigits(text, month);
  text += '-';
  AppendTwoDigits(text, day);
  text += ' ';
  AppendTwoDigits(text, static_cast<unsigned>(inDay / 3600));
  text += ':';
  AppendTwoDigits(text, static_cast<unsigned>(inDay / 60 % 60));
  text += ':';
  AppendTwoDigits(text, static_cast<unsigned>(inDay % 60));
  return text;
}

std::string LocalTimeText(Pet pet) {
  const uint32_t seconds = BigEndian(pet, kLocalTimeAt, 4);
  if (seconds == 0 || seconds == 0xFFFFFFFF) return "Unspecified";
  return PetDateText(seconds);
}

std::string UtcOffsetText(Pet pet) {
  const uint16_t raw = static_cast<uint16_t>(BigEndian(pet, kUtcOffsetAt, 2));
  if (raw == 0xFFFF) return "Unspecified";
  const int16_t minutes = static_cast<int16_t>(raw);
  std::string text = minutes > 0 ? "+" : "";
  text += Decimal(minutes);
  text += " minutes";
  return text;
}

std::string EventDataText(Pet pet) {
  std::string text;
  text.reserve(kEventDataBytes * 3);
  for (size_t i = 0; i < kEventDataBytes; ++i) {
    if (i) text += ' ';
    AppendHexByte(text, pet[kEventDataAt + i]);
  }
  return text;
}

// Specific trap of a PET: bits 23..16 sensor type, 15..8 event/reading type, bit 7 event
// direction (1 = deassertion), 3..0 event offset; bits 31..24 and 6..4 are reserved.
void DecodeSpecificTrap(uint32_t specificTrap, PetFields& fields) {
  const uint8_t sensorType = static_cast<uint8_t>(specificTrap >> 16);
  const uint8_t eventType = static_cast<uint8_t>(specificTrap >> 8);
  const bool deasserted = (specificTrap & 0x80) != 0;
  const uint8_t offset = static_cast<uint8_t>(specificTrap & 0x0F);

  fields[kSensorType] = NameOrHex(SensorTypeName(sensorType), sensorType);
  fields[kEventType] = NameOrHex(EventReadingTypeName(eventType), eventType);
  // Range names (OEM codes) keep the code itself beside them.
  if (sensorType >= 0xC0) fields[kSensorType] += " (" + Hex(sensorType, 2) + ")";
  if (eventType >= 0x70 && eventType <= 0x7F) fields[kEventType] += " (" + Hex(eventType, 2) + ")";
  fields[kEventOffset] = NameOrHex(EventOffsetText(eventType, sensorType, offset), offset);
  if (deasserted) fields[kEventOffset] += " (deasserted)";
}

}  // namespace

const std::array<std::string_view, kPetFieldCount>& PetFieldNames() { return kFieldNames; }

CodecResult<PetFields> DecodePet(uint32_t genericTrap, uint32_t specificTrap, uint32_t timeStamp,
                                 std::span<const uint8_t, kPetDataBytes> pet) {
  (void)timeStamp;
  if (genericTrap > 6) {
    CodecError error;
    error.kind = CodecErrorKind::GenericTrapOutOfRange;
    error.context = "generic trap " + Decimal(genericTrap);
    return error;
  }

  PetFields fields;
  if (genericTrap != 6) {
    fields[kEventType] = std::string(GenericTrapName(genericTrap));
    return fields;
  }

  fields[kGuid] = GuidText(pet);
  fields[kSequence] = Decimal(BigEndian(pet, kSequenceAt, 2));
  fields[kLocalTime] = LocalTimeText(pet);
  fields[kUtcOffset] = UtcOffsetText(pet);
  fields[kTrapSource] = NameOrHex(PetSourceTypeName(pet[kTrapSourceAt]), pet[kTrapSourceAt]);
  fields[kEventSource] = NameOrHex(PetSourceTypeName(pet[kEventSourceAt]), pet[kEventSourceAt]);
  fields[kSeverity] = NameOrHex(PetSeverityName(pet[kSeverityAt]), pet[kSeverityAt]);
  fields[kSensorDevice] = Hex(pet[kSensorDeviceAt], 2);
  fields[kSensorNumber] = Hex(pet[kSensorNumberAt], 2);
  fields[kEntity] = NameOrHex(EntityIdName(pet[kEntityAt]), pet[kEntityAt]);
  if (pet[kEntityAt] >= 0x90) fields[kEntity] += " (" + Hex(pet[kEntityAt], 2) + ")";
  fields[kEntityInstance] = Decimal(pet[kEntityInstanceAt]);
  fields[kEventData] = EventDataText(pet);
  fields[kLanguage] = NameOrHex(FruLanguageName(pet[kLanguageAt]), pet[kLanguageAt]);
  fields[kManufacturer] = Decimal(BigEndian(pet, kManufacturerAt, 4));
  fields[kSystemId] = Hex(BigEndian(pet, kSystemIdAt, 2), 4);
  DecodeSpecificTrap(specificTrap, fields);
  return fields;
}
