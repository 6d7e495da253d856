// Names from the IPMI 2.0, PET 1.0 and FRU standards for the codes a PET carries.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// No name any of these returns is longer.
inline constexpr size_t kMaxIpmiNameLength = 80;

// Each returns the empty view for a code its table does not define.
std::string_view SensorTypeName(uint8_t sensorType);          // IPMI Table 42-3
std::string_view EventReadingTypeName(uint8_t eventType);     // IPMI Tables 42-1, 42-2
std::string_view EntityIdName(uint8_t entityId);              // IPMI Table 43-13
// The meaning of an event offset: generic offsets (Table 42-2) for event types 0x01..0x0C,
// sensor-specific offsets (Table 42-3) for 0x6F.
std::string_view EventOffsetText(uint8_t eventType, uint8_t sensorType, uint8_t offset);
std::string_view PetSourceTypeName(uint8_t sourceType);       // PET trap and event source types
std::string_view PetSeverityName(uint8_t severity);           // PET / PEF event severity
std::string_view FruLanguageName(uint8_t languageCode);       // FRU language codes
std::string_view GenericTrapName(uint32_t genericTrap);       // RFC 1157 generic-trap
