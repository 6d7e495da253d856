// The PET decoder's 18 texts: captured traps end to end, and one table per field rule.
#include "components/codec/pet_decoder.h"

#include "components/codec/snmp_trap.h"
#include "tests/codec/ber_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>
#include <string>

namespace {

using Pet = std::array<uint8_t, kPetDataBytes>;

// Returns empty fields when the capture does not parse. ASSERT_* needs a void function, so
// failures are recorded with EXPECT_* and an early return keeps value access off a failed result.
// The caller's field comparison then fails as well.
PetFields DecodeFixture(const std::string& name) {
  const auto trap = ParseSnmpTrap(ber_build::ReadFixture(name));
  // The streamed part is evaluated only when the expectation fails, so trap.error() is not called
  // on a successful parse.
  EXPECT_TRUE(trap) << name << ": " << DescribeCodecError(trap.error());
  if (!trap) return {};
  Pet pet{};
  // at(0) throws on a trap without bindings, which googletest reports as a failed test, where
  // operator[] would be undefined behaviour.
  const auto& value = trap->bindings.at(0).value;
  // Copies at most 46 octets. The OEM capture's binding holds 50, so its last four are dropped
  // here, and a shorter value would leave zeros at the end of the block.
  std::copy_n(value.begin(), std::min(value.size(), pet.size()), pet.begin());
  const auto decoded = DecodePet(trap->genericTrap, trap->specificTrap, trap->timeStamp, pet);
  EXPECT_TRUE(decoded);
  return decoded ? decoded.value() : PetFields{};
}

// One capture with the 18 texts expected of it, listed in the index order of PetFieldNames(), so a
// text put in the wrong slot is compared with the wrong field.
struct FixtureRow {
  const char* file;
  PetFields fields;
};

// googletest finds this overload by argument-dependent lookup and prints the file name for a row
// instead of its own rendering of the struct.
void PrintTo(const FixtureRow& row, std::ostream* out) { *out << row.file; }

class PetFixtureTable : public testing::TestWithParam<FixtureRow> {};

TEST_P(PetFixtureTable, CapturedTrapDecodesToEveryField) {
  const PetFields got = DecodeFixture(GetParam().file);
  // EXPECT_EQ does not stop the loop, so one run reports each field that differs, under its name.
  for (size_t i = 0; i < kPetFieldCount; ++i) {
    EXPECT_EQ(got[i], GetParam().fields[i]) << PetFieldNames()[i];
  }
}

// The OEM capture has specific trap 0x00C57283: sensor type 0xC5, event type 0x72 and offset byte
// 0x83. In that last byte bit 7 marks a deassertion and the low four bits give offset 3, hence
// "0x03 (deasserted)". The row also shows codes with no name coming out as hex.
INSTANTIATE_TEST_SUITE_P(
    Captured, PetFixtureTable,
    testing::Values(
        FixtureRow{"pet-temperature.bin",
                   {"12345678-1234-5678-90AB-CDEF01234567", "42", "2024-03-15 10:30:00", "+60 minutes", "IPMI",
                    "IPMI", "Critical condition", "0x20", "0x30", "processor", "1", "59 5C 5A FF FF FF FF FF",
                    "English", "3183", "0x0001", "Temperature", "Threshold", "Upper Critical - going high"}},
        FixtureRow{"pet-power-supply.bin",
                   {"33221100-5544-7766-8899-AABBCCDDEEFF", "256", "Unspecified", "Unspecified", "IPMI", "IPMI",
                    "Critical condition", "0x20", "0x51", "power supply", "2", "A1 FF FF FF FF FF FF FF", "English",
                    "674", "0x1234", "Power Supply", "Sensor-specific", "Power Supply Failure detected"}},
        FixtureRow{"pet-oem-unknown.bin",
                   {"FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF", "65535", "Unspecified", "-60 minutes", "0x70", "0x70",
                    "0x40", "0x81", "0xFE", "0x5A", "127", "01 02 03 04 05 06 07 08", "0xFF", "4294967295",
                    "0xFFFF", "OEM reserved (0xC5)", "OEM (0x72)", "0x03 (deasserted)"}}),
    [](const testing::TestParamInfo<FixtureRow>& info) {
      // Test names may hold only letters, digits and underscores, so "pet-power-supply.bin"
      // becomes "pet_power_supply". Two files differing only in extension would clash.
      std::string name = info.param.file;
      name = name.substr(0, name.find('.'));
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

// Fields 15..17 come from the specific trap alone.
struct SpecificRow {
  // Bits 16 to 23 hold the sensor type, bits 8 to 15 the event type and the low byte the offset
  // with its deassertion flag. 0x00040182 splits into 0x04 "Fan", 0x01 "Threshold" and 0x82, which
  // is offset 2 with bit 7 set.
  uint32_t specificTrap;
  const char* sensorType;
  const char* eventType;
  // Carries the suffix " (deasserted)" when bit 7 of the low byte is set, and is the hex code when
  // the table has no name for the offset.
  const char* eventOffset;
};

// "Trap" and the specific trap in eight hex digits: unique per row and a valid test name.
std::string SpecificTrapName(const SpecificRow& row) {
  // The name takes 4 letters, 8 digits and the terminator, 13 bytes in all, so nothing is cut.
  char name[16];
  // %X expects an unsigned int, so the cast keeps the format right whatever type uint32_t is an
  // alias of.
  std::snprintf(name, sizeof name, "Trap%08X", static_cast<unsigned>(row.specificTrap));
  return name;
}

void PrintTo(const SpecificRow& row, std::ostream* out) { *out << SpecificTrapName(row); }

class PetSpecificTrapTable : public testing::TestWithParam<SpecificRow> {};

TEST_P(PetSpecificTrapTable, SplitsSensorTypeEventTypeAndOffset) {
  // Generic trap 6 is the value under which the specific trap gets split; with 0 to 5 these fields
  // would be a trap name or empty. The zeroed PET block has no bearing on the three fields
  // compared.
  const auto fields = DecodePet(6, GetParam().specificTrap, 0, Pet{});
  // Stops the test before value() is called on a failed result.
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields.value()[15], GetParam().sensorType);
  EXPECT_EQ(fields.value()[16], GetParam().eventType);
  EXPECT_EQ(fields.value()[17], GetParam().eventOffset);
}

// The event type picks the offset table, and for 0x6F the sensor type does too: offset 1 of a
// processor is "State Asserted" in 0x00070301 but "Thermal Trip" in 0x00076F01. Gaps in a table
// fall back to hex, as offset 5 of "Watchdog 2" does, and so do sensor and event types without a
// name. The last row sets the top byte to 0xFF to show that it does not reach the sensor type.
INSTANTIATE_TEST_SUITE_P(
    Cases, PetSpecificTrapTable,
    testing::Values(
        SpecificRow{0x00010100, "Temperature", "Threshold", "Lower Non-critical - going low"},
        SpecificRow{0x0002010B, "Voltage", "Threshold", "Upper Non-recoverable - going high"},
        SpecificRow{0x00040182, "Fan", "Threshold", "Lower Critical - going low (deasserted)"},
        SpecificRow{0x0004010C, "Fan", "Threshold", "0x0C"},
        SpecificRow{0x00050000, "Physical Security (Chassis Intrusion)", "unspecified", "0x00"},
        SpecificRow{0x00056F00, "Physical Security (Chassis Intrusion)", "Sensor-specific", "General Chassis Intrusion"},
        SpecificRow{0x00076F01, "Processor", "Sensor-specific", "Thermal Trip"},
        SpecificRow{0x000C6F01, "Memory", "Sensor-specific", "Uncorrectable ECC / other uncorrectable memory error"},
        SpecificRow{0x000D6F01, "Drive Slot (Bay)", "Sensor-specific", "Drive Fault"},
        SpecificRow{0x000F6F00, "System Firmware Progress", "Sensor-specific", "System Firmware Error (POST Error)"},
        SpecificRow{0x00106F02, "Event Logging Disabled", "Sensor-specific", "Log Area Reset/Cleared"},
        SpecificRow{0x00126F04, "System Event", "Sensor-specific", "PEF Action"},
        SpecificRow{0x00136F09, "Critical Interrupt", "Sensor-specific", "Fatal NMI (port 61h, bit 7)"},
        SpecificRow{0x00146F00, "Button / Switch", "Sensor-specific", "Power Button pressed"},
        SpecificRow{0x00186F00, "Chassis", "Sensor-specific", "0x00"},
        SpecificRow{0x00196F00, "Chip Set", "Sensor-specific", "Soft Power Control Failure"},
        SpecificRow{0x00196F01, "Chip Set", "Sensor-specific", "Thermal Trip"},
        SpecificRow{0x00196F02, "Chip Set", "Sensor-specific", "0x02"},
        SpecificRow{0x001D6F07, "System Boot / Restart Initiated", "Sensor-specific", "System Restart"},
        SpecificRow{0x00206F01, "OS Stop / Shutdown", "Sensor-specific", "Run-time Critical Stop"},
        SpecificRow{0x00226F05, "System ACPI Power State", "Sensor-specific", "S5 / G2 \"soft-off\""},
        SpecificRow{0x00236F08, "Watchdog 2", "Sensor-specific", "Timer interrupt"},
        SpecificRow{0x00236F05, "Watchdog 2", "Sensor-specific", "0x05"},
        SpecificRow{0x00296F01, "Battery", "Sensor-specific", "battery failed"},
        SpecificRow{0x002A6F02, "Session Audit", "Sensor-specific", "Invalid Username or Password"},
        SpecificRow{0x002C6F07, "FRU State", "Sensor-specific", "FRU Communication Lost"},
        SpecificRow{0x00080B01, "Power Supply", "Discrete (Redundancy)", "Redundancy Lost"},
        SpecificRow{0x00080B03, "Power Supply", "Discrete (Redundancy)",
                    "Non-redundant:Sufficient Resources from Redundant"},
        SpecificRow{0x00070301, "Processor", "'digital' Discrete (State)", "State Asserted"},
        SpecificRow{0x00250801, "Entity Presence", "'digital' Discrete (Device Presence)",
                    "Device Inserted / Device Present"},
        SpecificRow{0x002D6F00, "0x2D", "Sensor-specific", "0x00"},
        SpecificRow{0x00015A00, "Temperature", "0x5A", "0x00"},
        SpecificRow{0xFF010109, "Temperature", "Threshold", "Upper Critical - going high"}),
    [](const testing::TestParamInfo<SpecificRow>& info) { return SpecificTrapName(info.param); });

// One PET byte changed from an all-zero block; `at` is its offset, `field` the text index.
struct ByteRow {
  // Doubles as the test name, so it must be unique and hold only letters, digits and underscores.
  const char* name;
  // Multi-byte fields start at their most significant byte: {0x12, 0x34} at offset 16 is sequence
  // number 0x1234, shown as "4660".
  size_t at;
  // The copy into the block is not bounds-checked, so `at` plus the number of bytes must stay
  // within kPetDataBytes. The manufacturer row reaches furthest, with four bytes from offset 40.
  std::vector<uint8_t> bytes;
  size_t field;
  // A code without a name is expected as two hex digits. Severity has one bit per level, so 0x18,
  // with two bits set, matches no level and shows as "0x18".
  const char* text;
};

void PrintTo(const ByteRow& row, std::ostream* out) { *out << row.name; }

class PetFieldTable : public testing::TestWithParam<ByteRow> {};

TEST_P(PetFieldTable, RendersTheFieldAsIpmiNamesIt) {
  Pet pet{};
  // The untouched bytes stay zero, so the field under test is the only one a row changes. The cast
  // gives the iterator arithmetic a signed offset.
  std::copy(GetParam().bytes.begin(), GetParam().bytes.end(), pet.begin() + static_cast<long>(GetParam().at));
  // The specific trap just has to be valid here: it feeds fields 15 to 17, which no row of this
  // table looks at.
  const auto fields = DecodePet(6, 0x00010101, 0, pet);
  ASSERT_TRUE(fields);
  EXPECT_EQ(fields.value()[GetParam().field], GetParam().text);
}

// Times count seconds from 1998-01-01: 0x04102F80 is 68169600 seconds or 789 days, that is 730 for
// 1998 and 1999 and 59 more up to 29 February 2000. Both 0 and 0xFFFFFFFF mean unspecified, so
// 0xFFFFFFFE is the largest time shown. The UTC offset is a signed 16-bit number of minutes:
// 0xFED4 is 65236 - 65536 = -300. Its 0xFFFF means unspecified and is not shown as -1.
INSTANTIATE_TEST_SUITE_P(
    Cases, PetFieldTable,
    testing::Values(
        ByteRow{"TimeZeroUnspecified", 18, {0, 0, 0, 0}, 2, "Unspecified"},
        ByteRow{"TimeOneSecond", 18, {0, 0, 0, 1}, 2, "1998-01-01 00:00:01"},
        ByteRow{"TimeLeapDay", 18, {0x04, 0x10, 0x2F, 0x80}, 2, "2000-02-29 00:00:00"},
        ByteRow{"TimeEndOfLeapDay", 18, {0x04, 0x11, 0x80, 0xFF}, 2, "2000-02-29 23:59:59"},
        ByteRow{"TimeLargest", 18, {0xFF, 0xFF, 0xFF, 0xFE}, 2, "2134-02-07 06:28:14"},
        ByteRow{"TimeAllOnesUnspecified", 18, {0xFF, 0xFF, 0xFF, 0xFF}, 2, "Unspecified"},
        ByteRow{"UtcOffsetZero", 22, {0x00, 0x00}, 3, "0 minutes"},
        ByteRow{"UtcOffsetNegative", 22, {0xFE, 0xD4}, 3, "-300 minutes"},
        ByteRow{"UtcOffsetPositive", 22, {0x01, 0x4A}, 3, "+330 minutes"},
        ByteRow{"UtcOffsetUnspecified", 22, {0xFF, 0xFF}, 3, "Unspecified"},
        ByteRow{"TrapSourceFirmware", 24, {0x00}, 4, "Platform Firmware (e.g. BIOS)"},
        ByteRow{"TrapSourceSmiHandlerBlock", 24, {0x0F}, 4, "SMI Handler"},
        ByteRow{"TrapSourceManagementCard", 24, {0x58}, 4, "System Management Card"},
        ByteRow{"TrapSourceUnknown", 24, {0x60}, 4, "0x60"},
        ByteRow{"EventSourceOsv", 25, {0x48}, 5, "OSV"},
        ByteRow{"SeverityUnspecified", 26, {0x00}, 6, "Unspecified"},
        ByteRow{"SeverityMonitor", 26, {0x01}, 6, "Monitor"},
        ByteRow{"SeverityInformation", 26, {0x02}, 6, "Information"},
        ByteRow{"SeverityOk", 26, {0x04}, 6, "OK"},
        ByteRow{"SeverityNonCritical", 26, {0x08}, 6, "Non-critical condition"},
        ByteRow{"SeverityCritical", 26, {0x10}, 6, "Critical condition"},
        ByteRow{"SeverityNonRecoverable", 26, {0x20}, 6, "Non-recoverable condition"},
        ByteRow{"SeverityTwoBits", 26, {0x18}, 6, "0x18"},
        ByteRow{"EntitySystemBoard", 29, {0x07}, 9, "system board"},
        ByteRow{"EntityFan", 29, {0x1D}, 9, "fan / cooling device"},
        ByteRow{"EntityDiskDriveBay", 29, {0x1A}, 9, "Disk Drive Bay"},
        ByteRow{"EntityProcessorDcmi", 29, {0x41}, 9, "processor / CPU"},
        ByteRow{"EntityBaseboard", 29, {0x42}, 9, "baseboard / main system board"},
        ByteRow{"EntityReserved", 29, {0x36}, 9, "0x36"},
        ByteRow{"EntityOem", 29, {0xD1}, 9, "OEM system integrator defined (0xD1)"},
        ByteRow{"LanguageGerman", 39, {22}, 12, "German"},
        ByteRow{"LanguageZulu", 39, {136}, 12, "Zulu"},
        ByteRow{"LanguageUnknown", 39, {137}, 12, "0x89"},
        ByteRow{"ManufacturerMostSignificantFirst", 40, {0x00, 0x00, 0x01, 0x57}, 13, "343"},
        ByteRow{"SequenceMostSignificantFirst", 16, {0x12, 0x34}, 1, "4660"}),
    [](const testing::TestParamInfo<ByteRow>& info) { return std::string(info.param.name); });

TEST(PetDecoder, NonPetGenericTrapsNameTheTrapAndLeaveTheRestEmpty) {
  // Ordered by generic trap number, since the loop uses that number as the index.
  const char* names[] = {"coldStart", "warmStart", "linkDown", "linkUp", "authenticationFailure", "egpNeighborLoss"};
  Pet pet;
  // Non-zero PET bytes, a valid specific trap and a non-zero time stamp make sure that a field
  // decoded by mistake would show up as text.
  pet.fill(0x11);
  for (uint32_t generic = 0; generic < 6; ++generic) {
    const auto fields = DecodePet(generic, 0x00010109, 500, pet);
    ASSERT_TRUE(fields);
    for (size_t i = 0; i < kPetFieldCount; ++i) {
      // Index 16 is the event type field, which carries the trap's name here; the other 17 must be
      // empty.
      EXPECT_EQ(fields.value()[i], i == 16 ? names[generic] : "") << generic << "/" << PetFieldNames()[i];
    }
  }
}

// ParseSnmpTrap refuses 7 as well, but DecodePet takes the number as a plain argument and must do
// its own check for callers that do not come through the parser.
TEST(PetDecoder, GenericTrapAboveSixFails) {
  const auto fields = DecodePet(7, 0, 0, Pet{});
  ASSERT_FALSE(fields);
  EXPECT_EQ(fields.error().kind, CodecErrorKind::GenericTrapOutOfRange);
}

TEST(PetDecoder, FieldNamesAreEighteenDistinctNames) {
  const auto& names = PetFieldNames();
  // Pins both ends of the order, because the tables above address fields by number: index 0 for
  // the GUID up to 17 for the event offset.
  EXPECT_EQ(names[0], "GUID");
  EXPECT_EQ(names[17], "Event Offset");
  for (size_t i = 0; i < names.size(); ++i) {
    // Starting at i + 1 compares each pair once and never a name with itself.
    for (size_t j = i + 1; j < names.size(); ++j) EXPECT_NE(names[i], names[j]);
  }
}

}  // namespace
