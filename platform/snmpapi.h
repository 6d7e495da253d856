// The SNMP manager API in the Win32 shape (types, trap listening, OID text, the release
// functions), and on POSIX the relay that carries traps from net-snmp's snmptrapd to it.
//
// On POSIX the system's trap service is snmptrapd. For each trap it runs the relay
// program (tools/sentrel-trap-relay, its `traphandle`), which reads the trap from its
// standard input and sends it as one datagram to a Unix datagram socket that
// SnmpMgrTrapListen binds. Whether the trap service may be used, and where the socket
// lives, is a platform setting outside the receiver's own settings key:
//   HKLM\SYSTEM\CurrentControlSet\Services\SNMPTRAP\Parameters
//     "Enabled"      REG_DWORD 1  the trap service is set up for the receiver
//     "RelaySocket"  REG_SZ       the socket's path (default kDefaultTrapRelaySocket)
// The receiver only reads these; an administrator sets them with the relay's conf.
#pragma once

#include "platform/wintypes.h"

#ifdef _WIN32
#include <mgmtapi.h>
#include <snmp.h>
#else

#include <cstdint>

using AsnInteger32 = LONG;
using AsnUnsigned32 = UINT;
using AsnCounter32 = UINT;
using AsnGauge32 = UINT;
using AsnTimeticks = UINT;

struct AsnCounter64 {
  std::uint64_t QuadPart;
};

// `dynamic` is TRUE when `stream` was allocated by the API and is the caller's to free
// with SnmpUtilMemFree.
struct AsnOctetString {
  BYTE* stream;
  UINT length;
  BOOL dynamic;
};

struct AsnObjectIdentifier {
  UINT idLength;
  UINT* ids;
};

using AsnBits = AsnOctetString;
using AsnSequence = AsnOctetString;
using AsnIPADDRESS = AsnOctetString;
using AsnNetworkAddress = AsnOctetString;
using AsnOpaque = AsnOctetString;
using AsnObjectName = AsnObjectIdentifier;

// BER tags of the value types, as the union's asnType holds them.
inline constexpr BYTE ASN_INTEGER = 0x02;
inline constexpr BYTE ASN_INTEGER32 = ASN_INTEGER;
inline constexpr BYTE ASN_BITS = 0x03;
inline constexpr BYTE ASN_OCTETSTRING = 0x04;
inline constexpr BYTE ASN_NULL = 0x05;
inline constexpr BYTE ASN_OBJECTIDENTIFIER = 0x06;
inline constexpr BYTE ASN_SEQUENCE = 0x30;
inline constexpr BYTE ASN_IPADDRESS = 0x40;
inline constexpr BYTE ASN_COUNTER32 = 0x41;
inline constexpr BYTE ASN_GAUGE32 = 0x42;
inline constexpr BYTE ASN_TIMETICKS = 0x43;
inline constexpr BYTE ASN_OPAQUE = 0x44;
inline constexpr BYTE ASN_COUNTER64 = 0x46;
inline constexpr BYTE ASN_UNSIGNED32 = 0x47;

struct AsnAny {
  BYTE asnType;
  union {
    AsnInteger32 number;
    AsnUnsigned32 unsigned32;
    AsnCounter64 counter64;
    AsnOctetString string;
    AsnBits bits;
    AsnObjectIdentifier object;
    AsnSequence sequence;
    AsnIPADDRESS address;
    AsnCounter32 counter;
    AsnGauge32 gauge;
    AsnTimeticks ticks;
    AsnOpaque arbitrary;
  } asnValue;
};

using AsnObjectSyntax = AsnAny;

struct SnmpVarBind {
  AsnObjectName name;
  AsnObjectSyntax value;
};

struct SnmpVarBindList {
  SnmpVarBind* list;
  UINT len;
};

// Opens the trap service for this process. TRUE when the trap service is enabled for the
// receiver and its relay socket could be bound; *event is then a manual-reset event,
// owned by the API, that is signalled whenever traps are waiting. Calling it again while
// open gives the same event. FALSE otherwise, with the last error set.
BOOL SnmpMgrTrapListen(HANDLE* event);

// Takes the oldest waiting trap. FALSE, with nothing allocated, when none waits. Every
// output is filled; what it points at is the caller's: SnmpUtilOidFree for the
// enterprise, SnmpUtilVarBindListFree for the bindings, SnmpUtilMemFree for the streams
// of the two addresses and of the community (each marked dynamic). An address the trap
// did not carry has length 0.
BOOL SnmpMgrGetTrapEx(AsnObjectIdentifier* enterprise, AsnNetworkAddress* agentAddress,
                      AsnNetworkAddress* sourceAddress, AsnInteger32* genericTrap,
                      AsnInteger32* specificTrap, AsnOctetString* community,
                      AsnTimeticks* timeStamp, SnmpVarBindList* variableBindings);

// The OID as text with a leading dot and the named standard prefix
// (".iso.org.dod.internet.private.enterprises.3183.1.1"), allocated for the caller to
// free with SnmpUtilMemFree. FALSE for an OID with no arcs or when memory runs out.
BOOL SnmpMgrOidToStr(AsnObjectIdentifier* oid, LPSTR* string);

void* SnmpUtilMemAlloc(UINT bytes);
void SnmpUtilMemFree(void* memory);
// Frees the arcs and empties the OID; the structure itself stays the caller's.
void SnmpUtilOidFree(AsnObjectIdentifier* oid);
// Frees every binding's name and dynamic value, then the array; empties the list.
void SnmpUtilVarBindListFree(SnmpVarBindList* list);

#endif  // !_WIN32

#ifndef _WIN32

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace sentrel::platform {

inline constexpr const char* kTrapServiceParametersKey =
    "SYSTEM\\CurrentControlSet\\Services\\SNMPTRAP\\Parameters";
inline constexpr const char* kTrapServiceEnabledValue = "Enabled";
inline constexpr const char* kTrapServiceSocketValue = "RelaySocket";
inline constexpr const char* kDefaultTrapRelaySocket = "/run/qrxsentrel/trap-relay.sock";

// The largest relay datagram either side handles; the receiver drops anything longer.
inline constexpr std::size_t kMaxRelayDatagram = 65536;
// Traps the receiver holds between its socket and SnmpMgrGetTrapEx; later ones are
// dropped until the listener catches up.
inline constexpr std::size_t kMaxWaitingTraps = 4096;

// One binding as the relay carries it. `number` holds the integer types (the signed value
// for ASN_INTEGER, the unsigned one otherwise, all 64 bits for ASN_COUNTER64); `octets`
// the string types (octet string, IP address, opaque, bits); `oid` an OID value.
struct RelayedBinding {
  std::vector<UINT> name;
  BYTE type = ASN_NULL;
  std::int64_t number = 0;
  std::vector<BYTE> octets;
  std::vector<UINT> oid;

  bool operator==(const RelayedBinding&) const = default;
};

// One SNMPv1 trap, in its v1 shape again.
struct RelayedTrap {
  std::vector<UINT> enterprise;
  std::vector<BYTE> agentAddress;   // 4 bytes, or empty
  std::vector<BYTE> sourceAddress;  // 4 bytes, or empty when the sender was not IPv4
  AsnInteger32 genericTrap = 0;
  AsnInteger32 specificTrap = 0;
  AsnTimeticks timeStamp = 0;
  std::vector<BYTE> community;
  std::vector<RelayedBinding> bindings;

  bool operator==(const RelayedTrap&) const = default;
};

// Reads what snmptrapd writes to a traphandle program: the host name line, the transport
// line ("UDP: [10.1.2.3]:40001->[127.0.0.1]:162"), then one "OID value" line per binding
// in the SNMPv2 form (sysUpTime.0, snmpTrapOID.0, the trap's bindings, and snmptrapd's
// snmpTrapAddress.0, snmpTrapCommunity.0 and snmpTrapEnterprise.0). OIDs must be numeric
// (outputOption n). Quoted values are octet strings: hex pairs ("01 FE ", outputOption x,
// possibly broken over lines) give their bytes exactly, anything else the characters
// between the quotes. The v1 enterprise, generic and specific trap come back from
// snmpTrapOID.0 (RFC 3584). Nullopt when the text is not such a notification.
std::optional<RelayedTrap> ParseTrapHandlerText(std::string_view text);

// The relay datagram (all integers big-endian):
//   "SNTR" u8 version=1
//   oid enterprise
//   bytes8 agentAddress, bytes8 sourceAddress
//   i32 genericTrap, i32 specificTrap, u32 timeStamp
//   bytes16 community
//   u16 bindingCount, then per binding: oid name, u8 type, value
//     INTEGER i32 | COUNTER32, GAUGE32, TIMETICKS, UNSIGNED32 u32 | COUNTER64 u64
//     OCTETSTRING, IPADDRESS, OPAQUE, BITS bytes16 | OBJECTIDENTIFIER oid | NULL nothing
// where oid is u8 arcCount (at most 128) then u32 arcs, bytesN a uN length then the
// bytes. The datagram ends with the last binding; trailing bytes make it invalid.
// Nullopt when the trap does not fit the form or kMaxRelayDatagram.
std::optional<std::vector<BYTE>> EncodeRelayedTrap(const RelayedTrap& trap);
std::optional<RelayedTrap> DecodeRelayedTrap(std::span<const BYTE> datagram);

// How long the relay waits at most for room in the receiver's queue (a burst of traps
// can fill it for a moment); snmptrapd waits for the relay, so this bounds its stall.
inline constexpr int kRelaySendWaitMilliseconds = 1000;

// Sends one datagram to the receiver's relay socket, waiting at most `waitMilliseconds`
// while the receiver's queue is full: false when no receiver listens, the queue stayed
// full or the path does not fit a socket address.
bool SendRelayDatagram(const char* socketPath, std::span<const BYTE> datagram,
                       int waitMilliseconds = kRelaySendWaitMilliseconds);

// Closes what SnmpMgrTrapListen opened: stops its reader, removes the socket, closes the
// event and drops waiting traps. Whoever waits on the event must have stopped first. For
// tests and an orderly shutdown; a later SnmpMgrTrapListen opens afresh.
void CloseTrapService();

}  // namespace sentrel::platform

#endif  // !_WIN32
