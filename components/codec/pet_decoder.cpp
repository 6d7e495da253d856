// The PET 1.0 variable-binding layout and the texts of its 18 decoded fields.
#include "components/codec/pet_decoder.h"

#include "components/codec/ipmi_tables.h"

#include <charconv>

namespace {

// Byte offsets in the PET data; multi-byte numbers are most significant byte first.
constexpr size_t kGuidAt = 0;
// Each offset is the previous one plus that field's width, so changing one moves all that follow:
// the 16 GUID bytes end at 16, the 2 sequence bytes at 18.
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
// The last field: its 2 bytes end at 46, which is kPetDataBytes. The fixed-extent span guarantees
// that length, so no reader below checks bounds.
constexpr size_t kSystemIdAt = 44;

// PET time stamps count seconds from 1998-01-01 00:00:00; that instant in Unix time.
constexpr int64_t kPetEpochUnixSeconds = 883612800;

// Indexes into PetTexts, PetFields and kFieldNames alike, so the order must match both the name
// list below and the order documented in the header. The first fifteen come from the PET data, the
// last three from the specific trap.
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

// Appended text that does not fit is dropped without an error, so the bound is proved here. The 16
// spare characters cover the suffixes added to a table name: " (deasserted)" takes 13, " (0xC5)"
// takes 7.
static_assert(kMaxIpmiNameLength + 16 <= PetTexts::kStorageBytes / kPetFieldCount);

// Reads at most 4 bytes, since a fifth would shift the first out of the 32-bit value. Bytes 0x12
// 0x34 give 0x1234.
uint32_t BigEndian(Pet pet, size_t at, size_t bytes) {
  uint32_t value = 0;
  for (size_t i = 0; i < bytes; ++i) value = (value << 8) | pet[at + i];
  return value;
}

void AppendHexByte(PetTexts& texts, uint8_t byte) {
  const char pair[2] = {kHexDigits[byte >> 4], kHexDigits[byte & 0x0F]};
  texts.Append(std::string_view(pair, 2));
}

// "0x5A", or "0x1234" with `digits` 4.
void AppendHex(PetTexts& texts, uint32_t value, int digits) {
  texts.Append("0x");
  // Goes from the highest nibble down, so leading zeros are kept: 0x5 with 2 digits gives "0x05".
  // Bits above the requested digits are not shown.
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) texts.Append(kHexDigits[(value >> shift) & 0x0F]);
}

void AppendDecimal(PetTexts& texts, int64_t value) {
  // Room for any int64_t, which needs at most 20 characters with its sign; the result of to_chars
  // is therefore used without an error check.
  char digits[24];
  texts.Append(std::string_view(digits, std::to_chars(digits, digits + sizeof digits, value).ptr));
}

void SetHex(PetTexts& texts, size_t field, uint32_t value, int digits) {
  texts.Start();
  AppendHex(texts, value, digits);
  texts.Finish(field);
}

void SetDecimal(PetTexts& texts, size_t field, int64_t value) {
  texts.Start();
  AppendDecimal(texts, value);
  texts.Finish(field);
}

// The table's name as it stands (no copy), or the code in hex.
void SetNameOrHex(PetTexts& texts, size_t field, std::string_view name, uint8_t code) {
  if (name.empty()) {
    SetHex(texts, field, code, 2);
  } else {
    // Only the view is stored, so the name must outlive `texts`; names from the static tables do.
    texts.Set(field, name);
  }
}

// A range name with the code itself beside it: "OEM reserved (0xC5)".
void SetNameWithCode(PetTexts& texts, size_t field, std::string_view name, uint8_t code) {
  texts.Start();
  if (name.empty()) {
    AppendHex(texts, code, 2);
  } else {
    texts.Append(name);
  }
  texts.Append(" (");
  AppendHex(texts, code, 2);
  texts.Append(')');
  texts.Finish(field);
}

// The GUID as SMBIOS stores a system UUID: time_low, time_mid and time_hi_and_version
// little-endian, then clock_seq and node in byte order.
void SetGuid(PetTexts& texts, Pet pet) {
  // Entry i is the data byte printed as the i-th hex pair. Data starting 33 22 11 00 prints as
  // "00112233". The dashes below come before pairs 4, 6, 8 and 10, which makes the 8-4-4-4-12
  // grouping.
  static constexpr size_t kOrder[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
  texts.Start();
  for (size_t i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) texts.Append('-');
    AppendHexByte(texts, pet[kGuidAt + kOrder[i]]);
  }
  texts.Finish(kGuid);
}

// Valid for 0 to 99 only; from 100 on, the first character would no longer be a digit.
void AppendTwoDigits(PetTexts& texts, unsigned value) {
  const char pair[2] = {static_cast<char>('0' + value / 10), static_cast<char>('0' + value % 10)};
  texts.Append(std::string_view(pair, 2));
}

// "YYYY-MM-DD HH:MM:SS" for a count of seconds since the PET epoch, by the proleptic
// Gregorian calendar (days-to-civil), with no time-zone lookup.
void AppendPetDate(PetTexts& texts, uint32_t seconds) {
  // The sum is made in 64 bits, so even the largest count cannot overflow. It is also never
  // negative, so the plain division and remainder below need no correction for rounding toward
  // zero.
  const int64_t unix = kPetEpochUnixSeconds + seconds;
  const int64_t days = unix / 86400;
  const int64_t inDay = unix % 86400;

  // Counts days from 0000-03-01. Starting years in March puts the leap day last, so it does not
  // disturb the month arithmetic. An era is 400 years, or 146097 days. For 1998-01-01, days is
  // 10227, z is 729695, era is 4 and dayOfEra is 145307.
  const int64_t z = days + 719468;
  const int64_t era = z / 146097;
  const int64_t dayOfEra = z - era * 146097;
  // The corrections remove the leap days passed so far, so that dividing by 365 gives the right
  // year even on a leap day. In the example yearOfEra is 397 and dayOfYear is 306.
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  // Month counted from March as 0; 153 days is the length of each five-month run from March. Day
  // 306 gives mp 10, hence day 1 and month 1.
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const unsigned day = static_cast<unsigned>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const unsigned month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February belong to the March-based year before, so they get one year more: 397 +
  // 1600 + 1 = 1998.
  const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

  AppendDecimal(texts, year);
  texts.Append('-');
  AppendTwoDigits(texts, month);
  texts.Append('-');
  AppendTwoDigits(texts, day);
  texts.Append(' ');
  AppendTwoDigits(texts, static_cast<unsigned>(inDay / 3600));
  texts.Append(':');
  AppendTwoDigits(texts, static_cast<unsigned>(inDay / 60 % 60));
  texts.Append(':');
  AppendTwoDigits(texts, static_cast<unsigned>(inDay % 60));
}

void SetLocalTime(PetTexts& texts, Pet pet) {
  const uint32_t seconds = BigEndian(pet, kLocalTimeAt, 4);
  // Both values mean that no time was given, so neither may reach the date conversion, which would
  // print 0 as 1998-01-01.
  if (seconds == 0 || seconds == 0xFFFFFFFF) {
    texts.Set(kLocalTime, "Unspecified");
    return;
  }
  texts.Start();
  AppendPetDate(texts, seconds);
  texts.Finish(kLocalTime);
}

void SetUtcOffset(PetTexts& texts, Pet pet) {
  const uint16_t raw = static_cast<uint16_t>(BigEndian(pet, kUtcOffsetAt, 2));
  // Tested before the value is taken as signed, because 0xFFFF would otherwise read as -1 minutes.
  if (raw == 0xFFFF) {
    texts.Set(kUtcOffset, "Unspecified");
    return;
  }
  // Two's complement: 0x003C is 60 and shows as "+60 minutes", 0xFED4 is -300. The minus sign
  // comes from to_chars, so only the plus is added by hand, and zero gets none.
  const int16_t minutes = static_cast<int16_t>(raw);
  texts.Start();
  if (minutes > 0) texts.Append('+');
  AppendDecimal(texts, minutes);
  texts.Append(" minutes");
  texts.Finish(kUtcOffset);
}

void SetEventData(PetTexts& texts, Pet pet) {
  texts.Start();
  for (size_t i = 0; i < kEventDataBytes; ++i) {
    if (i) texts.Append(' ');
    AppendHexByte(texts, pet[kEventDataAt + i]);
  }
  texts.Finish(kEventData);
}

// Specific trap of a PET: bits 23..16 sensor type, 15..8 event/reading type, bit 7 event
// direction (1 = deassertion), 3..0 event offset; bits 31..24 and 6..4 are reserved.
void DecodeSpecificTrap(uint32_t specificTrap, PetTexts& texts) {
  // The narrowing casts drop the higher bits, including the reserved top byte. For 0x00010189 the
  // sensor type is 0x01, the event type 0x01, the event is a deassertion and the offset is 9.
  const uint8_t sensorType = static_cast<uint8_t>(specificTrap >> 16);
  const uint8_t eventType = static_cast<uint8_t>(specificTrap >> 8);
  const bool deasserted = (specificTrap & 0x80) != 0;
  const uint8_t offset = static_cast<uint8_t>(specificTrap & 0x0F);

  // Range names (OEM codes) keep the code itself beside them.
  if (sensorType >= 0xC0) {
    SetNameWithCode(texts, kSensorType, SensorTypeName(sensorType), sensorType);
  } else {
    SetNameOrHex(texts, kSensorType, SensorTypeName(sensorType), sensorType);
  }
  if (eventType >= 0x70 && eventType <= 0x7F) {
    SetNameWithCode(texts, kEventType, EventReadingTypeName(eventType), eventType);
  } else {
    SetNameOrHex(texts, kEventType, EventReadingTypeName(eventType), eventType);
  }
  // The offset has no meaning by itself: the lookup needs the event type, and for sensor-specific
  // events the sensor type too.
  const std::string_view offsetText = EventOffsetText(eventType, sensorType, offset);
  // Without a suffix the table name can be used in place; a deassertion has to be built in storage
  // because text follows the name.
  if (!deasserted) {
    SetNameOrHex(texts, kEventOffset, offsetText, offset);
    return;
  }
  texts.Start();
  if (offsetText.empty()) {
    AppendHex(texts, offset, 2);
  } else {
    texts.Append(offsetText);
  }
  texts.Append(" (deasserted)");
  texts.Finish(kEventOffset);
}

}  // namespace

// Storage bytes need no wiping, as only the first used_ of them count. The fields must be emptied,
// though, because the next decode writes over the storage they view. Views taken from this object
// earlier are invalid from then on.
void PetTexts::Clear() {
  fields_.fill({});
  used_ = 0;
  start_ = 0;
}

const std::array<std::string_view, kPetFieldCount>& PetFieldNames() { return kFieldNames; }

bool DecodePetTexts(uint32_t genericTrap, uint32_t specificTrap, uint32_t timeStamp,
                    std::span<const uint8_t, kPetDataBytes> pet, PetTexts& texts, CodecError& error) {
  (void)timeStamp;
  // Lets one object serve many decodes: texts pile up in storage until cleared, and fields that a
  // generic trap leaves unset must not show the previous event. It also means the fields are empty
  // after a failure.
  texts.Clear();
  if (genericTrap > 6) {
    error.kind = CodecErrorKind::GenericTrapOutOfRange;
    error.offset = 0;
    char digits[16];
    error.context = "generic trap ";
    error.context.append(digits, std::to_chars(digits, digits + sizeof digits, genericTrap).ptr);
    return false;
  }
  // The PET bytes are not looked at for traps 0 to 5.
  if (genericTrap != 6) {
    texts.Set(kEventType, GenericTrapName(genericTrap));
    return true;
  }

  SetGuid(texts, pet);
  SetDecimal(texts, kSequence, BigEndian(pet, kSequenceAt, 2));
  SetLocalTime(texts, pet);
  SetUtcOffset(texts, pet);
  SetNameOrHex(texts, kTrapSource, PetSourceTypeName(pet[kTrapSourceAt]), pet[kTrapSourceAt]);
  SetNameOrHex(texts, kEventSource, PetSourceTypeName(pet[kEventSourceAt]), pet[kEventSourceAt]);
  SetNameOrHex(texts, kSeverity, PetSeverityName(pet[kSeverityAt]), pet[kSeverityAt]);
  SetHex(texts, kSensorDevice, pet[kSensorDeviceAt], 2);
  SetHex(texts, kSensorNumber, pet[kSensorNumberAt], 2);
  // Entity IDs from 0x90 up are named by range, so the name alone would not tell which ID was
  // sent.
  if (pet[kEntityAt] >= 0x90) {
    SetNameWithCode(texts, kEntity, EntityIdName(pet[kEntityAt]), pet[kEntityAt]);
  } else {
    SetNameOrHex(texts, kEntity, EntityIdName(pet[kEntityAt]), pet[kEntityAt]);
  }
  SetDecimal(texts, kEntityInstance, pet[kEntityInstanceAt]);
  SetEventData(texts, pet);
  SetNameOrHex(texts, kLanguage, FruLanguageName(pet[kLanguageAt]), pet[kLanguageAt]);
  SetDecimal(texts, kManufacturer, BigEndian(pet, kManufacturerAt, 4));
  SetHex(texts, kSystemId, BigEndian(pet, kSystemIdAt, 2), 4);
  DecodeSpecificTrap(specificTrap, texts);
  return true;
}

CodecResult<PetFields> DecodePet(uint32_t genericTrap, uint32_t specificTrap, uint32_t timeStamp,
                                 std::span<const uint8_t, kPetDataBytes> pet) {
  PetTexts texts;
  CodecError error;
  if (!DecodePetTexts(genericTrap, specificTrap, timeStamp, pet, texts, error)) return error;
  PetFields fields;
  // The texts may view storage inside the local `texts`, so each is copied before that object goes
  // out of scope.
  for (size_t i = 0; i < kPetFieldCount; ++i) fields[i] = std::string(texts[i]);
  return fields;
}
