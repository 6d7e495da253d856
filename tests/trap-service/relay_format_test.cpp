// The relay's two formats: snmptrapd's traphandle text read back into a v1 trap, and the
// relay datagram written and read.
#include "platform/snmpapi.h"
#include "trap_service_fixture.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>

namespace {

using sentrel::platform::DecodeRelayedTrap;
using sentrel::platform::EncodeRelayedTrap;
using sentrel::platform::ParseTrapHandlerText;
using sentrel::platform::RelayedBinding;
using sentrel::platform::RelayedTrap;

// Written by snmptrapd 5.9 with "outputOption nextU" for
//   snmptrap -v 1 -c public 127.0.0.1 .1.3.6.1.4.1.3183.1.1 10.1.2.3 6 28672 12345 ...
constexpr const char* kEnterpriseSpecificText =
    "localhost\n"
    "UDP: [127.0.0.1]:39908->[127.0.0.1]:11162\n"
    ".1.3.6.1.2.1.1.3.0 12345\n"
    ".1.3.6.1.6.3.1.1.4.1.0 .1.3.6.1.4.1.3183.1.1.0.28672\n"
    ".1.3.6.1.4.1.3183.1.1.1 \"01 02 03 04 05 FE 0A 0D 00 22 \"\n"
    ".1.3.6.1.2.1.1.1.0 \"68 65 6C 6C 6F 20 77 6F 72 6C 64 \"\n"
    ".1.3.6.1.2.1.1.3.0 77\n"
    ".1.3.6.1.2.1.1.2.0 .1.3.6.1.4.1.9\n"
    ".1.3.6.1.2.1.1.7.0 -5\n"
    ".1.3.6.1.2.1.4.20.1.1.1.2.3.4 1.2.3.4\n"
    ".1.3.6.1.2.1.1.8.0 4000000000\n"
    ".1.3.6.1.2.1.1.9.0 \"\"\n"
    ".1.3.6.1.2.1.1.2.0 NULL\n"
    ".1.3.6.1.6.3.18.1.3.0 10.1.2.3\n"
    ".1.3.6.1.6.3.18.1.4.0 \"70 75 62 6C 69 63 \"\n"
    ".1.3.6.1.6.3.1.1.4.3.0 .1.3.6.1.4.1.3183.1.1\n";

// Sets only the name and type and leaves the value fields as RelayedBinding initialises them.
// ASN_NULL bindings need nothing more, while an object identifier gets its oid field filled in by
// the caller.
RelayedBinding Binding(std::vector<UINT> name, BYTE type) {
  RelayedBinding binding;
  binding.name = std::move(name);
  binding.type = type;
  return binding;
}

// The same octets field serves strings, opaque data and addresses, so an ASN_IPADDRESS value is
// passed as its four bytes.
RelayedBinding Octets(std::vector<UINT> name, std::vector<BYTE> octets, BYTE type = ASN_OCTETSTRING) {
  RelayedBinding binding = Binding(std::move(name), type);
  binding.octets = std::move(octets);
  return binding;
}

// The number is 64 bits wide whatever the type, so a test can build a value that the type itself
// cannot hold, as WhatDoesNotFitIsNotEncoded does.
RelayedBinding Number(std::vector<UINT> name, BYTE type, std::int64_t number) {
  RelayedBinding binding = Binding(std::move(name), type);
  binding.number = number;
  return binding;
}

// The text holds fourteen name and value lines but only nine bindings are expected. The leading up
// time and trap OID, and the three closing lines with agent address, community and enterprise,
// must turn into trap fields and not be repeated as bindings.
TEST(TrapHandlerText, EnterpriseSpecificTrapComesBackWhole) {
  std::optional<RelayedTrap> trap = ParseTrapHandlerText(kEnterpriseSpecificText);
  ASSERT_TRUE(trap.has_value());
  EXPECT_EQ(trap->enterprise, (std::vector<UINT>{1, 3, 6, 1, 4, 1, 3183, 1, 1}));
  EXPECT_EQ(trap->genericTrap, 6);
  // The trap OID ends in 3183.1.1.0.28672: the last arc is the specific code, and the zero before
  // it is not part of the enterprise.
  EXPECT_EQ(trap->specificTrap, 28672);
  EXPECT_EQ(trap->timeStamp, 12345u);
  EXPECT_EQ(trap->sourceAddress, (std::vector<BYTE>{127, 0, 0, 1}));
  EXPECT_EQ(trap->agentAddress, (std::vector<BYTE>{10, 1, 2, 3}));
  EXPECT_EQ(trap->community, (std::vector<BYTE>{'p', 'u', 'b', 'l', 'i', 'c'}));
  RelayedBinding oidValue = Binding({1, 3, 6, 1, 2, 1, 1, 2, 0}, ASN_OBJECTIDENTIFIER);
  oidValue.oid = {1, 3, 6, 1, 4, 1, 9};
  std::vector<RelayedBinding> expected{
      Octets({1, 3, 6, 1, 4, 1, 3183, 1, 1, 1}, {0x01, 0x02, 0x03, 0x04, 0x05, 0xFE, 0x0A, 0x0D, 0x00, 0x22}),
      Octets({1, 3, 6, 1, 2, 1, 1, 1, 0}, {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd'}),
      Number({1, 3, 6, 1, 2, 1, 1, 3, 0}, ASN_INTEGER, 77),
      oidValue,
      Number({1, 3, 6, 1, 2, 1, 1, 7, 0}, ASN_INTEGER, -5),
      Octets({1, 3, 6, 1, 2, 1, 4, 20, 1, 1, 1, 2, 3, 4}, {1, 2, 3, 4}, ASN_IPADDRESS),
      Number({1, 3, 6, 1, 2, 1, 1, 8, 0}, ASN_GAUGE32, 4000000000),
      Octets({1, 3, 6, 1, 2, 1, 1, 9, 0}, {}),
      Binding({1, 3, 6, 1, 2, 1, 1, 2, 0}, ASN_NULL),
  };
  EXPECT_EQ(trap->bindings, expected);
}

// How the trap's fields come back in other shapes snmptrapd writes.
struct TextRow {
  // Also used as the generated test name, so it must be unique among the rows and hold only
  // letters and digits.
  const char* name;
  std::string text;
  std::vector<UINT> enterprise;
  AsnInteger32 generic;
  AsnInteger32 specific;
  AsnTimeticks ticks;
  // Octets expected in the first binding; left empty, the row makes no check on bindings.
  std::vector<BYTE> firstValue;
};

// GoogleTest finds this overload by argument type and prints the row's name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const TextRow& row, std::ostream* out) { *out << row.name; }

class TrapHandlerTextRows : public testing::TestWithParam<TextRow> {};

TEST_P(TrapHandlerTextRows, GivesTheV1Fields) {
  const TextRow& row = GetParam();
  std::optional<RelayedTrap> trap = ParseTrapHandlerText(row.text);
  ASSERT_TRUE(trap.has_value());
  EXPECT_EQ(trap->enterprise, row.enterprise);
  EXPECT_EQ(trap->genericTrap, row.generic);
  EXPECT_EQ(trap->specificTrap, row.specific);
  EXPECT_EQ(trap->timeStamp, row.ticks);
  if (!row.firstValue.empty()) {
    ASSERT_FALSE(trap->bindings.empty());
    EXPECT_EQ(trap->bindings[0].octets, row.firstValue);
  }
}

const std::string kHead = "host\nUDP: [192.0.2.9]:1000->[127.0.0.1]:162\n";
// Closing lines as for a v1 trap: agent address, the one-letter community "p" (hex 70) and the
// enterprise. Rows without it show what the parser derives from the trap OID alone.
const std::string kTail =
    ".1.3.6.1.6.3.18.1.3.0 192.0.2.9\n.1.3.6.1.6.3.18.1.4.0 \"70 \"\n"
    ".1.3.6.1.6.3.1.1.4.3.0 .1.3.6.1.4.1.3183.1.1\n";

// Bytes count up from 0, the same sequence that HexLines writes as text, so the two can be
// compared when given the same count.
std::vector<BYTE> Ramp(int count) {
  std::vector<BYTE> bytes;
  for (int i = 0; i < count; ++i) bytes.push_back(static_cast<BYTE>(i));
  return bytes;
}

std::string HexLines(int count, int perLine) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    const char* digits = "0123456789ABCDEF";
    text += {digits[(i >> 4) & 0xF], digits[i & 0xF], ' '};
    // Breaks the line after each full group except at the very end. With 46 bytes and 16 per line,
    // the breaks fall after bytes 16 and 32, inside the quoted value.
    if ((i + 1) % perLine == 0 && i + 1 < count) text += "\n";
  }
  return text;
}

// A standard trap OID ending in 5.4 gives generic 4 - 1 = 3 and specific 0, and its enterprise
// comes from the closing line. Without that line, 5.1 gives generic 0 and the enterprise is the
// trap OID less its last arc. In 8072.2.3.7 no zero precedes the 7, so only the 7 is removed. The
// time 0:0:02:03.45 is 123.45 seconds, or 12345 hundredths.
INSTANTIATE_TEST_SUITE_P(
    Rows, TrapHandlerTextRows,
    testing::Values(
        TextRow{"GenericTrapTakesTheEnterpriseBinding",
                kHead + ".1.3.6.1.2.1.1.3.0 99\n.1.3.6.1.6.3.1.1.4.1.0 .1.3.6.1.6.3.1.1.5.4\n" + kTail,
                {1, 3, 6, 1, 4, 1, 3183, 1, 1}, 3, 0, 99, {}},
        TextRow{"ColdStartWithoutEnterpriseBinding",
                kHead + ".1.3.6.1.2.1.1.3.0 1\n.1.3.6.1.6.3.1.1.4.1.0 .1.3.6.1.6.3.1.1.5.1\n",
                {1, 3, 6, 1, 6, 3, 1, 1, 5}, 0, 0, 1, {}},
        TextRow{"V2NotificationWithoutZeroArc",
                kHead + ".1.3.6.1.2.1.1.3.0 5\n.1.3.6.1.6.3.1.1.4.1.0 .1.3.6.1.4.1.8072.2.3.7\n",
                {1, 3, 6, 1, 4, 1, 8072, 2, 3}, 6, 7, 5, {}},
        TextRow{"HexBrokenOverLines",
                kHead + ".1.3.6.1.2.1.1.3.0 0:0:02:03.45\n.1.3.6.1.6.3.1.1.4.1.0 .1.3.6.1.4.1.3183.1.1.0.1\n" +
                    ".1.3.6.1.4.1.3183.1.1.1 \"" + HexLines(46, 16) + "\"\n" + kTail,
                {1, 3, 6, 1, 4, 1, 3183, 1, 1}, 6, 1, 12345, Ramp(46)},
        TextRow{"CrLfLineEnds",
                "host\r\nUDP: [192.0.2.9]:1000->[127.0.0.1]:162\r\n.1.3.6.1.2.1.1.3.0 7\r\n"
                ".1.3.6.1.6.3.1.1.4.1.0 .1.3.6.1.4.1.3183.1.1.0.2\r\n.1.3.6.1.4.1.3183.1.1.1 \"0A 0B \"\r\n",
                {1, 3, 6, 1, 4, 1, 3183, 1, 1}, 6, 2, 7, {0x0A, 0x0B}}),
    [](const testing::TestParamInfo<TextRow>& info) { return std::string(info.param.name); });

TEST(TrapHandlerText, TimeTicksTextIsConverted) {
  std::optional<RelayedTrap> trap = ParseTrapHandlerText(
      kHead + ".1.3.6.1.2.1.1.3.0 1:2:03:04.56\n.1.3.6.1.6.3.1.1.4.1.0 .1.3.6.1.4.1.3183.1.1.0.1\n");
  ASSERT_TRUE(trap.has_value());
  // Days, hours, minutes and seconds fold into hundredths of a second: 26 hours, 3 minutes and
  // 4.56 seconds give 9378456.
  EXPECT_EQ(trap->timeStamp, ((((1u * 24 + 2) * 60 + 3) * 60 + 4) * 100 + 56));
}

// An IPv6 sender does not make the trap invalid; only the address, four bytes in the IPv4 case, is
// left empty.
TEST(TrapHandlerText, SourceAddressIsEmptyForIpv6) {
  std::optional<RelayedTrap> trap = ParseTrapHandlerText(
      "host\nUDP/IPv6: [::1]:1000->[::1]:162\n.1.3.6.1.2.1.1.3.0 1\n.1.3.6.1.6.3.1.1.4.1.0 .1.3.6.1.6.3.1.1.5.1\n");
  ASSERT_TRUE(trap.has_value());
  EXPECT_TRUE(trap->sourceAddress.empty());
}

TEST(TrapHandlerText, RejectsWhatIsNoNotification) {
  const std::string upTime = ".1.3.6.1.2.1.1.3.0 1\n";
  const std::string trapOid = ".1.3.6.1.6.3.1.1.4.1.0 .1.3.6.1.6.3.1.1.5.1\n";
  // The up time must come first and the trap OID second, so swapping two otherwise valid lines is
  // refused. Names must be numeric, which rules out the SNMPv2-MIB:: form. The last two rows show
  // that one malformed later line rejects the whole trap rather than being skipped.
  const std::string rows[] = {
      "",
      "host\n",
      kHead,
      kHead + upTime,
      kHead + trapOid + upTime,
      kHead + "SNMPv2-MIB::sysUpTime.0 1\nSNMPv2-MIB::snmpTrapOID.0 SNMPv2-MIB::coldStart\n",
      kHead + ".1.3.6.1.2.1.1.3.0 -1\n" + trapOid,
      kHead + upTime + ".1.3.6.1.6.3.1.1.4.1.0 \"01 \"\n",
      kHead + upTime + trapOid + "no-oid-here\n",
      kHead + upTime + trapOid + ".1.3..6 1\n",
  };
  for (const std::string& text : rows) EXPECT_FALSE(ParseTrapHandlerText(text).has_value()) << text;
}

TEST(RelayDatagram, RoundTripsEveryValueType) {
  RelayedTrap trap = sentrel::testing::PetTrap();
  // Extremes of the signed and unsigned 32-bit fields, so a sign lost or gained on the way through
  // the datagram would show.
  trap.genericTrap = -1;
  trap.specificTrap = std::numeric_limits<std::int32_t>::min();
  trap.timeStamp = 0xFFFFFFFFu;
  trap.bindings.push_back(Number({1, 1}, ASN_INTEGER, -7));
  // Must come back as 4294967295, not as -1.
  trap.bindings.push_back(Number({1, 2}, ASN_COUNTER32, 0xFFFFFFFF));
  trap.bindings.push_back(Number({1, 3}, ASN_TIMETICKS, 3));
  trap.bindings.push_back(Number({1, 4}, ASN_COUNTER64, std::int64_t{1} << 40));
  trap.bindings.push_back(Octets({1, 5}, {1, 2, 3, 4}, ASN_IPADDRESS));
  trap.bindings.push_back(Octets({1, 6}, {}, ASN_OPAQUE));
  RelayedBinding oid = Binding({1, 7}, ASN_OBJECTIDENTIFIER);
  // 128 arcs, each at its 32-bit maximum, must still encode; the 129 arcs used in
  // WhatDoesNotFitIsNotEncoded must not.
  oid.oid = std::vector<UINT>(128, 0xFFFFFFFFu);
  trap.bindings.push_back(oid);
  trap.bindings.push_back(Binding({}, ASN_NULL));
  auto datagram = EncodeRelayedTrap(trap);
  ASSERT_TRUE(datagram.has_value());
  // Compares an optional with a trap, so a failed decode also counts as a mismatch.
  EXPECT_EQ(DecodeRelayedTrap(*datagram), trap);
}

TEST(RelayDatagram, EveryCutAndAnyTrailingByteIsRejected) {
  auto datagram = EncodeRelayedTrap(sentrel::testing::PetTrap());
  ASSERT_TRUE(datagram.has_value());
  // Stops one short of the full size, because the complete datagram is the one length that must
  // decode.
  for (std::size_t size = 0; size < datagram->size(); ++size) {
    EXPECT_FALSE(DecodeRelayedTrap(std::span(datagram->data(), size)).has_value()) << size;
  }
  // Even a single zero byte after the last field is refused, so the decoder must account for the
  // whole input.
  std::vector<BYTE> longer = *datagram;
  longer.push_back(0);
  EXPECT_FALSE(DecodeRelayedTrap(longer).has_value());
  std::vector<BYTE> otherMagic = *datagram;
  otherMagic[0] = 'X';
  EXPECT_FALSE(DecodeRelayedTrap(otherMagic).has_value());
  std::vector<BYTE> otherVersion = *datagram;
  // Byte 4 holds the format version, directly after the magic.
  otherVersion[4] = 2;
  EXPECT_FALSE(DecodeRelayedTrap(otherVersion).has_value());
}

TEST(RelayDatagram, WhatDoesNotFitIsNotEncoded) {
  RelayedTrap tooManyArcs = sentrel::testing::PetTrap(std::vector<UINT>(129, 1));
  EXPECT_FALSE(EncodeRelayedTrap(tooManyArcs).has_value());
  RelayedTrap tooLong = sentrel::testing::PetTrap();
  // 70000 octets is more than a 16-bit length can count (65535).
  tooLong.bindings[0].octets.assign(70000, 0);
  EXPECT_FALSE(EncodeRelayedTrap(tooLong).has_value());
  RelayedTrap wideInteger = sentrel::testing::PetTrap();
  // 2 to the power 33 fits the number field but not a 32-bit integer. Its low 32 bits are zero, so
  // plain truncation would silently send 0.
  wideInteger.bindings.push_back(Number({1}, ASN_INTEGER, std::int64_t{1} << 33));
  EXPECT_FALSE(EncodeRelayedTrap(wideInteger).has_value());
}

}  // namespace
