// The code tables behind the PET decoder's texts.
#include "components/codec/ipmi_tables.h"

#include <array>
#include <span>

namespace {

using Table = std::span<const std::string_view>;

// Turns numeric codes from IPMI events and traps into text by using the code as an array index.
// The public functions first answer the code ranges that share one name, then pass the rest to
// Lookup, which gives an empty view for an index past the end. Event offsets take two steps: the
// event type, or for 0x6F the sensor type, picks a table, and the offset picks the entry. Position
// is therefore meaning, and inserting or removing an entry renames all those after it. The views
// point at literals and stay valid for the whole run, and a compile-time check bounds the length
// of the table names.
std::string_view Lookup(Table table, unsigned index) {
  return index < table.size() ? table[index] : std::string_view{};
}

// Covers 0x00 to 0x2C, the same range as kSensorSpecificOffsets, so a type added here may need a
// table there as well. Index 0x07 is "Processor", and kProcessor sits in slot 0x07 there.
constexpr std::string_view kSensorTypes[] = {
    "reserved",
    "Temperature",
    "Voltage",
    "Current",
    "Fan",
    "Physical Security (Chassis Intrusion)",
    "Platform Security Violation Attempt",
    "Processor",
    "Power Supply",
    "Power Unit",
    "Cooling Device",
    "Other Units-based Sensor",
    "Memory",
    "Drive Slot (Bay)",
    "POST Memory Resize",
    "System Firmware Progress",
    "Event Logging Disabled",
    "Watchdog 1",
    "System Event",
    "Critical Interrupt",
    "Button / Switch",
    "Module / Board",
    "Microcontroller / Coprocessor",
    "Add-in Card",
    "Chassis",
    "Chip Set",
    "Other FRU",
    "Cable / Interconnect",
    "Terminator",
    "System Boot / Restart Initiated",
    "Boot Error",
    "Base OS Boot / Installation Status",
    "OS Stop / Shutdown",
    "Slot / Connector",
    "System ACPI Power State",
    "Watchdog 2",
    "Platform Alert",
    "Entity Presence",
    "Monitor ASIC / IC",
    "LAN",
    "Management Subsystem Health",
    "Battery",
    "Session Audit",
    "Version Change",
    "FRU State",
};

// Runs parallel to kGenericOffsets: entry 0x01 names the class and slot 0x01 there holds its
// offsets. The two must grow together.
constexpr std::string_view kGenericEventTypes[] = {
    "unspecified",
    "Threshold",
    "Discrete (DMI-based Usage State)",
    "'digital' Discrete (State)",
    "'digital' Discrete (Predictive Failure)",
    "'digital' Discrete (Limit)",
    "'digital' Discrete (Performance)",
    "Discrete (Severity)",
    "'digital' Discrete (Device Presence)",
    "'digital' Discrete (Device Enabled)",
    "Discrete (Availability Status)",
    "Discrete (Redundancy)",
    "Discrete (ACPI Device Power State)",
};

// Ends at 0x42, the baseboard entry. The blank entries hold places so that the names after them
// keep their codes: "air inlet" appears at both 0x37 and 0x40, and dropping one blank between them
// would move the second to 0x3F.
constexpr std::string_view kEntityIds[] = {
    "unspecified",
    "other",
    "unknown",
    "processor",
    "disk or disk bay",
    "peripheral bay",
    "system management module",
    "system board",
    "memory module",
    "processor module",
    "power supply",
    "add-in card",
    "front panel board",
    "back panel board",
    "power system board",
    "drive backplane",
    "system internal expansion board",
    "other system board",
    "processor board",
    "power unit / power domain",
    "power module / DC-to-DC converter",
    "power management / power distribution board",
    "chassis back panel board",
    "system chassis",
    "sub-chassis",
    "Other chassis board",
    "Disk Drive Bay",
    "Peripheral Bay",
    "Device Bay",
    "fan / cooling device",
    "cooling unit / cooling domain",
    "cable / interconnect",
    "memory device",
    "System Management Software",
    "System Firmware (e.g. BIOS / EFI)",
    "Operating System",
    "system bus",
    "Group",
    "Remote (Out of Band) Management Communication Device",
    "External Environment",
    "battery",
    "Processing blade",
    "Connectivity switch",
    "Processor/memory module",
    "I/O module",
    "Processor/IO module",
    "Management Controller Firmware",
    "IPMI Channel",
    "PCI Bus",
    "PCI Express Bus",
    "SCSI Bus (parallel)",
    "SATA / SAS bus",
    "Processor / front-side bus",
    "Real Time Clock (RTC)",
    "",
    "air inlet",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "air inlet",
    "processor / CPU",
    "baseboard / main system board",
};

// Generic offsets, IPMI Table 42-2, indexed by event/reading type 0x01..0x0C.
constexpr std::string_view kThresholdOffsets[] = {
    "Lower Non-critical - going low",
    "Lower Non-critical - going high",
    "Lower Critical - going low",
    "Lower Critical - going high",
    "Lower Non-recoverable - going low",
    "Lower Non-recoverable - going high",
    "Upper Non-critical - going low",
    "Upper Non-critical - going high",
    "Upper Critical - going low",
    "Upper Critical - going high",
    "Upper Non-recoverable - going low",
    "Upper Non-recoverable - going high",
};
constexpr std::string_view kUsageStateOffsets[] = {
    "Transition to Idle", "Transition to Active", "Transition to Busy"};
// In the two-entry state tables offset 0 is the cleared, absent or good state and offset 1 its
// opposite, so swapping a pair would invert the event's meaning.
constexpr std::string_view kStateOffsets[] = {"State Deasserted", "State Asserted"};
constexpr std::string_view kPredictiveFailureOffsets[] = {
    "Predictive Failure deasserted", "Predictive Failure asserted"};
constexpr std::string_view kLimitOffsets[] = {"Limit Not Exceeded", "Limit Exceeded"};
constexpr std::string_view kPerformanceOffsets[] = {"Performance Met", "Performance Lags"};
// These are consecutive offsets, not the one-bit codes of PetSeverityName: offset 2 here is a
// change to Critical, while PET severity 0x02 is "Information".
constexpr std::string_view kSeverityOffsets[] = {
    "transition to OK",
    "transition to Non-Critical from OK",
    "transition to Critical from less severe",
    "transition to Non-recoverable from less severe",
    "transition to Non-Critical from more severe",
    "transition to Critical from Non-recoverable",
    "transition to Non-recoverable",
    "Monitor",
    "Informational",
};
// Offset 0 means absent here but present in kEntityPresence, so the two tables cannot stand in for
// each other.
constexpr std::string_view kPresenceOffsets[] = {
    "Device Removed / Device Absent", "Device Inserted / Device Present"};
constexpr std::string_view kEnabledOffsets[] = {"Device Disabled", "Device Enabled"};
// Offsets 0 to 7 are transitions; offset 8 is an error, so a reader of these texts cannot assume
// that each one names a new state.
constexpr std::string_view kAvailabilityOffsets[] = {
    "transition to Running",
    "transition to In Test",
    "transition to Power Off",
    "transition to On Line",
    "transition to Off Line",
    "transition to Off Duty",
    "transition to Degraded",
    "transition to Power Save",
    "Install Error",
};
// Offsets 3 to 5 separate the ways of being non-redundant, by whether resources suffice and, where
// they do, by the state it came from.
constexpr std::string_view kRedundancyOffsets[] = {
    "Fully Redundant",
    "Redundancy Lost",
    "Redundancy Degraded",
    "Non-redundant:Sufficient Resources from Redundant",
    "Non-redundant:Sufficient Resources from Insufficient Resources",
    "Non-redundant:Insufficient Resources",
    "Redundancy Degraded from Fully Redundant",
    "Redundancy Degraded from Non-redundant",
};
constexpr std::string_view kAcpiDeviceOffsets[] = {
    "D0 Power State", "D1 Power State", "D2 Power State", "D3 Power State"};

// Indexed by event type, so slot 0 needs an empty span to keep kThresholdOffsets at 0x01. Type
// 0x01 with offset 9 gives "Upper Critical - going high": within that table offset / 2 picks the
// threshold, and an odd offset means going high.
constexpr Table kGenericOffsets[] = {
    {},
    kThresholdOffsets,
    kUsageStateOffsets,
    kStateOffsets,
    kPredictiveFailureOffsets,
    kLimitOffsets,
    kPerformanceOffsets,
    kSeverityOffsets,
    kPresenceOffsets,
    kEnabledOffsets,
    kAvailabilityOffsets,
    kRedundancyOffsets,
    kAcpiDeviceOffsets,
};

// Sensor-specific offsets, IPMI Table 42-3 (event/reading type 0x6F).
constexpr std::string_view kPhysicalSecurity[] = {
    "General Chassis Intrusion",
    "Drive Bay intrusion",
    "I/O Card area intrusion",
    "Processor area intrusion",
    "LAN Leash Lost (system is unplugged from LAN)",
    "Unauthorized dock",
    "FAN area intrusion",
};
// User, setup and network boot passwords have offsets 1 to 3; offset 4 takes any other pre-boot
// password and offset 5 out-of-band access.
constexpr std::string_view kPlatformSecurity[] = {
    "Secure Mode (Front Panel Lockout) Violation attempt",
    "Pre-boot Password Violation - user password",
    "Pre-boot Password Violation attempt - setup password",
    "Pre-boot Password Violation - network boot password",
    "Other pre-boot Password Violation",
    "Out-of-band Access Password Violation",
};
// The entries mix faults with plain status: offset 7 only reports presence, while offset 11 is an
// uncorrectable machine check. The texts carry no severity of their own.
constexpr std::string_view kProcessor[] = {
    "IERR",
    "Thermal Trip",
    "FRB1/BIST failure",
    "FRB2/Hang in POST failure",
    "FRB3/Processor Startup/Initialization failure (CPU didn't start)",
    "Configuration Error",
    "SM BIOS 'Uncorrectable CPU-complex Error'",
    "Processor Presence detected",
    "Processor disabled",
    "Terminator Presence Detected",
    "Processor Automatically Throttled",
    "Machine Check Exception (Uncorrectable)",
    "Correctable Machine Check Error",
};
// The same wording has other offsets elsewhere: "Presence detected" is 0 here and 6 in kMemory,
// "Predictive Failure" is 2 here and 7 in kPowerUnit. A text alone cannot be turned back into an
// offset.
constexpr std::string_view kPowerSupply[] = {
    "Presence detected",
    "Power Supply Failure detected",
    "Predictive Failure",
    "Power Supply input lost (AC/DC)",
    "Power Supply input lost or out-of-range",
    "Power Supply input out-of-range, but present",
    "Configuration error",
    "Power Supply Inactive (in standby state)",
};
constexpr std::string_view kPowerUnit[] = {
    "Power Off / Power Down",
    "Power Cycle",
    "240VA Power Down",
    "Interlock Power Down",
    "AC lost / Power input lost",
    "Soft Power Control Failure",
    "Power Unit Failure detected",
    "Predictive Failure",
};
// Offset 5 concerns the logging limit for correctable errors and not a new kind of memory error;
// offset 0 is the error itself.
constexpr std::string_view kMemory[] = {
    "Correctable ECC / other correctable memory error",
    "Uncorrectable ECC / other uncorrectable memory error",
    "Parity",
    "Memory Scrub Failed (stuck bit)",
    "Memory Device Disabled",
    "Correctable ECC / other correctable memory error logging limit reached",
    "Presence detected",
    "Configuration error",
    "Spare",
    "Memory Automatically Throttled",
    "Critical Overtemperature",
};
// Offsets 4, 7 and 8 describe work on the array and not a fault of the drive, which is offset 1.
constexpr std::string_view kDriveSlot[] = {
    "Drive Presence",
    "Drive Fault",
    "Predictive Failure",
    "Hot Spare",
    "Consistency Check / Parity Check in progress",
    "In Critical Array",
    "In Failed Array",
    "Rebuild/Remap in progress",
    "Rebuild/Remap Aborted (was not completed normally)",
};
// The offset tells only error, hang or progress apart; offsets from 3 up give an empty text.
constexpr std::string_view kFirmwareProgress[] = {
    "System Firmware Error (POST Error)",
    "System Firmware Hang",
    "System Firmware Progress",
};
// Full comes before almost full, at offsets 4 and 5, so the order does not follow how far the log
// has filled.
constexpr std::string_view kEventLogging[] = {
    "Correctable Memory Error Logging Disabled",
    "Event 'Type' Logging Disabled",
    "Log Area Reset/Cleared",
    "All Event Logging Disabled",
    "SEL Full",
    "SEL Almost Full",
    "Correctable Machine Check Error Logging Disabled",
};
// Sensor type 0x11 uses this table and 0x23 uses kWatchdog2. Their offsets differ: 1 is "OS
// Watchdog Reset" here and "Hard Reset" there.
constexpr std::string_view kWatchdog1[] = {
    "BIOS Watchdog Reset",
    "OS Watchdog Reset",
    "OS Watchdog Shut Down",
    "OS Watchdog Power Down",
    "OS Watchdog Power Cycle",
    "OS Watchdog NMI / Diagnostic Interrupt",
    "OS Watchdog Expired, status only",
    "OS Watchdog pre-timeout Interrupt, non-NMI",
};
constexpr std::string_view kSystemEvent[] = {
    "System Reconfigured",
    "OEM System Boot Event",
    "Undetermined system hardware failure",
    "Entry added to Auxiliary Log",
    "PEF Action",
    "Timestamp Clock Synch",
};
// The longest run of bus events: correctable, uncorrectable and fatal bus errors are offsets 7, 8
// and 10, with the fatal NMI between them at 9.
constexpr std::string_view kCriticalInterrupt[] = {
    "Front Panel NMI / Diagnostic Interrupt",
    "Bus Timeout",
    "I/O channel check NMI",
    "Software NMI",
    "PCI PERR",
    "PCI SERR",
    "EISA Fail Safe Timeout",
    "Bus Correctable Error",
    "Bus Uncorrectable Error",
    "Fatal NMI (port 61h, bit 7)",
    "Bus Fatal Error",
    "Bus Degraded (bus operating in a degraded performance state)",
};
// Offsets 0 to 2 are buttons and 3 to 4 are marked as switches, though all share sensor type 0x14.
constexpr std::string_view kButtonSwitch[] = {
    "Power Button pressed",
    "Sleep Button pressed",
    "Reset Button pressed",
    "FRU latch open (Switch)",
    "FRU service request button (Switch)",
};
// "Soft Power Control Failure" is offset 0 here and offset 5 in kPowerUnit, so the sensor type
// must be known before the offset means anything.
constexpr std::string_view kChipSet[] = {"Soft Power Control Failure", "Thermal Trip"};
constexpr std::string_view kCable[] = {
    "Cable/Interconnect is connected",
    "Configuration Error - Incorrect cable connected / Incorrect interconnection",
};
// Hard and warm resets appear twice: offsets 1 and 2 name no initiator, while 5 and 6 are those
// started by the operating system or run-time software.
constexpr std::string_view kSystemBoot[] = {
    "Initiated by power up",
    "Initiated by hard reset",
    "Initiated by warm reset",
    "User requested PXE boot",
    "Automatic boot to diagnostic",
    "OS / run-time software initiated hard reset",
    "OS / run-time software initiated warm reset",
    "System Restart",
};
constexpr std::string_view kBootError[] = {
    "No bootable media",
    "Non-bootable diskette left in drive",
    "PXE Server not found",
    "Invalid boot sector",
    "Timeout waiting for user selection of boot source",
};
// Offsets 0 to 6 report a finished boot by device, with 6 for an unspecified one; 7 to 10 follow
// an installation from its start to completed, aborted or failed.
constexpr std::string_view kOsBoot[] = {
    "A: boot completed",
    "C: boot completed",
    "PXE boot completed",
    "Diagnostic boot completed",
    "CD-ROM boot completed",
    "ROM boot completed",
    "boot completed - boot device not specified",
    "Base OS/Hypervisor Installation started",
    "Base OS/Hypervisor Installation completed",
    "Base OS/Hypervisor Installation aborted",
    "Base OS/Hypervisor Installation failed",
};
// Offsets 0 and 1 are critical stops and 2 and 3 graceful ones, so "stop" in the sensor type's
// name does not by itself mean a crash.
constexpr std::string_view kOsStop[] = {
    "Critical stop during OS load / initialization",
    "Run-time Critical Stop",
    "OS Graceful Stop",
    "OS Graceful Shutdown",
    "Soft Shutdown initiated by PEF",
    "Agent Not Responding",
};
// Offsets 3 and 4 are easily confused: ready for installation comes first, ready for removal
// second.
constexpr std::string_view kSlotConnector[] = {
    "Fault Status asserted",
    "Identify Status asserted",
    "Slot / Connector Device installed/attached",
    "Slot / Connector Ready for Device Installation",
    "Slot / Connector Ready for Device Removal",
    "Slot Power is Off",
    "Slot / Connector Device Removal Request",
    "Interlock asserted",
    "Slot is Disabled",
    "Slot holds spare device",
};
// Only offsets 0 to 5 match the S number. Offset 6 stands for S4 or S5 when the two cannot be told
// apart, and the blank at 13 keeps "Unknown" at 14.
constexpr std::string_view kAcpiPowerState[] = {
    "S0 / G0 \"working\"",
    "S1 \"sleeping with system h/w & processor context maintained\"",
    "S2 \"sleeping, processor context lost\"",
    "S3 \"sleeping, processor & h/w context lost, memory retained.\"",
    "S4 \"non-volatile sleep / suspend-to disk\"",
    "S5 / G2 \"soft-off\"",
    "S4 / S5 soft-off, particular S4 / S5 state cannot be determined",
    "G3 / Mechanical Off",
    "Sleeping in an S1, S2, or S3 states",
    "G1 sleeping",
    "S5 entered by override",
    "Legacy ON state",
    "Legacy OFF state",
    "",
    "Unknown",
};
// The four blanks fill offsets 4 to 7 so that "Timer interrupt" lands on 8; without them it would
// be reported for offset 4.
constexpr std::string_view kWatchdog2[] = {
    "Timer expired, status only",
    "Hard Reset",
    "Power Down",
    "Power Cycle",
    "",
    "",
    "",
    "",
    "Timer interrupt",
};
constexpr std::string_view kPlatformAlert[] = {
    "platform generated page",
    "platform generated LAN alert",
    "Platform Event Trap generated",
    "platform generated SNMP trap, OEM format",
};
// Entity presence starts with the present state and has a third state, disabled, at offset 2.
constexpr std::string_view kEntityPresence[] = {"Entity Present", "Entity Absent", "Entity Disabled"};
// The loss comes first: offset 0 is the lost heartbeat and offset 1 the heartbeat itself.
constexpr std::string_view kLan[] = {"LAN Heartbeat Lost", "LAN Heartbeat"};
// Offsets 0 and 1 say degraded or unavailable, 2 and 3 concern the controller being off-line or
// unavailable, and 4 and 5 are failures of a sensor or FRU.
constexpr std::string_view kManagementHealth[] = {
    "sensor access degraded or unavailable",
    "controller access degraded or unavailable",
    "management controller off-line",
    "management controller unavailable",
    "Sensor failure",
    "FRU failure",
};
constexpr std::string_view kBattery[] = {
    "battery low (predictive failure)", "battery failed", "battery presence detected"};
constexpr std::string_view kSessionAudit[] = {
    "Session Activated",
    "Session Deactivated",
    "Invalid Username or Password",
    "Invalid password disable",
};
// Offsets 0 and 1 report a detected change, 2 to 5 an incompatible or unsupported part, and 6 and
// 7 a change that succeeded. Hardware takes the even offset of each pair and software the odd one.
constexpr std::string_view kVersionChange[] = {
    "Hardware change detected with associated Entity",
    "Firmware or software change detected with associated Entity",
    "Hardware incompatibility detected with associated Entity",
    "Firmware or software incompatibility detected with associated Entity",
    "Entity is of an invalid or unsupported hardware version",
    "Entity contains an invalid or unsupported firmware or software version",
    "Hardware Change detected with associated Entity was successful",
    "Software or F/W Change detected with associated Entity was successful",
};
// The entries follow activation up to offset 4, "FRU Active", and then deactivation; offset 7,
// lost communication, lies outside that sequence.
constexpr std::string_view kFruState[] = {
    "FRU Not Installed",
    "FRU Inactive",
    "FRU Activation Requested",
    "FRU Activation In Progress",
    "FRU Active",
    "FRU Deactivation Requested",
    "FRU Deactivation In Progress",
    "FRU Communication Lost",
};

// Indexed by sensor type; sensor types with no sensor-specific offsets stay empty.
constexpr std::array<Table, 0x2D> kSensorSpecificOffsets = [] {
  // The braces start each slot as an empty span, so a type left out below, such as 0x01 or 0x26,
  // has no texts. The array is built during compilation, so writing to a slot at or past 0x2D is a
  // build error until the size is raised in both places.
  std::array<Table, 0x2D> table{};
  table[0x05] = kPhysicalSecurity;
  table[0x06] = kPlatformSecurity;
  table[0x07] = kProcessor;
  table[0x08] = kPowerSupply;
  table[0x09] = kPowerUnit;
  table[0x0C] = kMemory;
  table[0x0D] = kDriveSlot;
  table[0x0F] = kFirmwareProgress;
  table[0x10] = kEventLogging;
  table[0x11] = kWatchdog1;
  table[0x12] = kSystemEvent;
  table[0x13] = kCriticalInterrupt;
  table[0x14] = kButtonSwitch;
  table[0x19] = kChipSet;
  table[0x1B] = kCable;
  table[0x1D] = kSystemBoot;
  table[0x1E] = kBootError;
  table[0x1F] = kOsBoot;
  table[0x20] = kOsStop;
  table[0x21] = kSlotConnector;
  table[0x22] = kAcpiPowerState;
  table[0x23] = kWatchdog2;
  table[0x24] = kPlatformAlert;
  table[0x25] = kEntityPresence;
  table[0x27] = kLan;
  table[0x28] = kManagementHealth;
  table[0x29] = kBattery;
  table[0x2A] = kSessionAudit;
  table[0x2B] = kVersionChange;
  table[0x2C] = kFruState;
  return table;
}();

// PET 1.0: each source class owns a block of eight codes.
constexpr std::string_view kSourceTypes[] = {
    "Platform Firmware (e.g. BIOS)",
    "SMI Handler",
    "ISV System Management Software",
    "Alert ASIC",
    "IPMI",
    "BIOS Vendor",
    "System Board Set Vendor",
    "System Integrator",
    "Third Party Add-in",
    "OSV",
    "NIC",
    "System Management Card",
};

// FRU Information Storage Definition, language codes (ISO 639); 0 means English too.
constexpr std::string_view kLanguages[] = {
    "English", "Afar", "Abkhazian", "Afrikaans", "Amharic", "Arabic", "Assamese", "Aymara",
    "Azerbaijani", "Bashkir", "Byelorussian", "Bulgarian", "Bihari", "Bislama", "Bengali; Bangla",
    "Tibetan", "Breton", "Catalan", "Corsican", "Czech", "Welsh", "Danish", "German", "Bhutani",
    "Greek", "English", "Esperanto", "Spanish", "Estonian", "Basque", "Persian", "Finnish", "Fiji",
    "Faeroese", "French", "Frisian", "Irish", "Scots Gaelic", "Galician", "Guarani", "Gujarati",
    "Hausa", "Hindi", "Croatian", "Hungarian", "Armenian", "Interlingua", "Interlingue", "Inupiak",
    "Indonesian", "Icelandic", "Italian", "Hebrew", "Japanese", "Yiddish", "Javanese", "Georgian",
    "Kazakh", "Greenlandic", "Cambodian", "Kannada", "Korean", "Kashmiri", "Kurdish", "Kirghiz",
    "Latin", "Lingala", "Laothian", "Lithuanian", "Latvian, Lettish", "Malagasy", "Maori",
    "Macedonian", "Malayalam", "Mongolian", "Moldavian", "Marathi", "Malay", "Maltese", "Burmese",
    "Nauru", "Nepali", "Dutch", "Norwegian", "Occitan", "(Afan) Oromo", "Oriya", "Punjabi",
    "Polish", "Pashto, Pushto", "Portuguese", "Quechua", "Rhaeto-Romance", "Kirundi", "Romanian",
    "Russian", "Kinyarwanda", "Sanskrit", "Sindhi", "Sangro", "Serbo-Croatian", "Singhalese",
    "Slovak", "Slovenian", "Samoan", "Shona", "Somali", "Albanian", "Serbian", "Siswati",
    "Sesotho", "Sudanese", "Swedish", "Swahili", "Tamil", "Tegulu", "Tajik", "Thai", "Tigrinya",
    "Turkmen", "Tagalog", "Setswana", "Tonga", "Turkish", "Tsonga", "Tatar", "Twi", "Ukrainian",
    "Urdu", "Uzbek", "Vietnamese", "Volapuk", "Wolof", "Xhosa", "Yoruba", "Chinese", "Zulu",
};

// Indexed by the generic-trap number, 0 to 6, the same range that CodecErrorKind gives for a valid
// field.
constexpr std::string_view kGenericTraps[] = {
    "coldStart", "warmStart", "linkDown", "linkUp",
    "authenticationFailure", "egpNeighborLoss", "enterpriseSpecific",
};

// A name of exactly kMaxIpmiNameLength characters passes. An empty table passes too, as there is
// nothing to measure.
constexpr bool FitsNameLength(Table table) {
  for (std::string_view name : table) {
    if (name.size() > kMaxIpmiNameLength) return false;
  }
  return true;
}

// Gathers the tables by hand, since nothing registers them: a new names table has to be added to
// one of these lists or its lengths go unchecked.
constexpr bool AllNamesFit() {
  for (Table table : {Table(kSensorTypes), Table(kGenericEventTypes), Table(kEntityIds), Table(kSourceTypes),
                      Table(kLanguages), Table(kGenericTraps)}) {
    if (!FitsNameLength(table)) return false;
  }
  // Walking kGenericOffsets reaches the generic offset tables through their spans, so a table
  // added to that array is covered without a change here.
  for (Table table : kGenericOffsets) {
    if (!FitsNameLength(table)) return false;
  }
  // The sensor-specific tables one by one: GCC cannot read the array built from them here.
  for (Table table : {
                      // A new sensor-specific table needs two entries, a slot in
                      // kSensorSpecificOffsets to be found and a place in this list to be
                      // measured.
                      Table(kPhysicalSecurity), Table(kPlatformSecurity), Table(kProcessor),
                      Table(kPowerSupply), Table(kPowerUnit), Table(kMemory), Table(kDriveSlot),
                      Table(kFirmwareProgress), Table(kEventLogging), Table(kWatchdog1),
                      Table(kSystemEvent), Table(kCriticalInterrupt), Table(kButtonSwitch),
                      Table(kChipSet), Table(kCable), Table(kSystemBoot), Table(kBootError),
                      Table(kOsBoot),
                      Table(kOsStop), Table(kSlotConnector), Table(kAcpiPowerState),
                      Table(kWatchdog2), Table(kPlatformAlert), Table(kEntityPresence),
                      Table(kLan), Table(kManagementHealth), Table(kBattery),
                      Table(kSessionAudit), Table(kVersionChange), Table(kFruState)}) {
    if (!FitsNameLength(table)) return false;
  }
  return true;
}
// Evaluated by the compiler, so a name that is too long stops the build and costs nothing at run
// time.
static_assert(AllNamesFit(), "a name is longer than kMaxIpmiNameLength");

}  // namespace

// Codes from 0xC0 up share one text. Those between the end of the table and there, 0x2D to 0xBF,
// give an empty view, which callers must expect.
std::string_view SensorTypeName(uint8_t sensorType) {
  if (sensorType >= 0xC0) return "OEM reserved";
  return Lookup(kSensorTypes, sensorType);
}

// The two ranges above the table are answered first: 0x6F alone is sensor-specific and 0x70 to
// 0x7F are OEM. 0x0D to 0x6E and everything from 0x80 up give an empty view.
std::string_view EventReadingTypeName(uint8_t eventType) {
  if (eventType == 0x6F) return "Sensor-specific";
  if (eventType >= 0x70 && eventType <= 0x7F) return "OEM";
  return Lookup(kGenericEventTypes, eventType);
}

// The three ranges adjoin, so from 0x90 on each code has a text; 0x43 to 0x8F fall past the
// table's end and give an empty view.
std::string_view EntityIdName(uint8_t entityId) {
  if (entityId >= 0x90 && entityId <= 0xAF) return "chassis-specific";
  if (entityId >= 0xB0 && entityId <= 0xCF) return "board-set specific";
  if (entityId >= 0xD0) return "OEM system integrator defined";
  return Lookup(kEntityIds, entityId);
}

// The sensor type matters only when the event type is 0x6F: 0x6F with sensor 0x07 and offset 1
// gives "Thermal Trip", while event type 0x03 with offset 1 gives "State Asserted" for any sensor.
std::string_view EventOffsetText(uint8_t eventType, uint8_t sensorType, uint8_t offset) {
  if (eventType == 0x6F) {
    // The size test must come before the indexing, because std::array's operator[] does not check
    // its index. A slot with no table is an empty span, and Lookup then returns an empty view.
    return sensorType < kSensorSpecificOffsets.size()
               ? Lookup(kSensorSpecificOffsets[sensorType], offset)
               : std::string_view{};
  }
  // This is the same guard for a plain array: event types from 0x0D up have no generic table.
  if (eventType >= std::size(kGenericOffsets)) return {};
  return Lookup(kGenericOffsets[eventType], offset);
}

std::string_view PetSourceTypeName(uint8_t sourceType) {
  // Integer division drops the place within the block: 0x20 to 0x27 all give index 4, "IPMI". The
  // twelve blocks end at 0x5F, and 0x60 gives index 12, which is past the end.
  return Lookup(kSourceTypes, sourceType / 8);
}

// Apart from 0x00 the known codes have a single bit set, so a switch is used instead of a table.
// Combined bits are not split up: 0x03 gives an empty view.
std::string_view PetSeverityName(uint8_t severity) {
  switch (severity) {
    case 0x00: return "Unspecified";
    case 0x01: return "Monitor";
    case 0x02: return "Information";
    case 0x04: return "OK";
    case 0x08: return "Non-critical condition";
    case 0x10: return "Critical condition";
    case 0x20: return "Non-recoverable condition";
    default: return {};
  }
}

// The code is the index itself, so 22 gives "German", and both 0 and 25 give "English".
std::string_view FruLanguageName(uint8_t languageCode) {
  return Lookup(kLanguages, languageCode);
}

// Takes the full 32-bit field without a prior range check, since Lookup turns 7 and above into an
// empty view.
std::string_view GenericTrapName(uint32_t genericTrap) {
  return Lookup(kGenericTraps, genericTrap);
}
