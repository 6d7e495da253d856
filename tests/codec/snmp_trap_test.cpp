// The SNMPv1 trap parser on captured datagrams and on hand-built malformed messages.
#include "components/codec/snmp_trap.h"

#include "platform/oid_text.h"
#include "tests/codec/ber_builder.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>

namespace {

using namespace ber_build;

TEST(SnmpTrap, CapturedTemperatureTrapGivesEveryField) {
  const Bytes datagram = ReadFixture("pet-temperature.bin");
  // Checked first, so that an absent or altered fixture is reported as such and not as a parser
  // error.
  ASSERT_EQ(datagram.size(), 109u) << "fixture missing or changed";
  const auto result = ParseSnmpTrap(datagram);
  ASSERT_TRUE(result) << DescribeCodecError(result.error());
  const SnmpTrap& trap = result.value();
  // SNMPv1 is encoded as version 0.
  EXPECT_EQ(trap.version, 0);
  EXPECT_EQ(std::string(trap.community.begin(), trap.community.end()), "public");
  EXPECT_EQ(OidToText(trap.enterprise), ".iso.org.dod.internet.private.enterprises.3183.1.1");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(trap.agentAddress, (std::array<uint8_t, 4>{192, 0, 2, 10}));
  EXPECT_EQ(trap.genericTrap, 6u);
  EXPECT_EQ(trap.specificTrap, 0x00010109u);
  EXPECT_EQ(trap.timeStamp, 123456u);
  ASSERT_EQ(trap.bindings.size(), 1u);
  EXPECT_EQ(OidToNumericText(trap.bindings[0].name), ".1.3.6.1.4.1.3183.1.1.1");
  EXPECT_EQ(trap.bindings[0].valueTag, 0x04);
  ASSERT_EQ(trap.bindings[0].value.size(), 46u);
  // The first and last octets show that the slice is neither shifted nor cut. The GUID decoded
  // from this capture begins "12345678", so its first group is stored lowest byte first.
  EXPECT_EQ(trap.bindings[0].value[0], 0x78);
  EXPECT_EQ(trap.bindings[0].value[45], 0x01);
}

TEST(SnmpTrap, CapturedOemTrapKeepsValueBeyondPetBytes) {
  const auto result = ParseSnmpTrap(ReadFixture("pet-oem-unknown.bin"));
  ASSERT_TRUE(result) << DescribeCodecError(result.error());
  EXPECT_EQ(result->specificTrap, 0x00C57283u);
  EXPECT_EQ(result->timeStamp, 0u);
  EXPECT_EQ(result->agentAddress, (std::array<uint8_t, 4>{203, 0, 113, 99}));
  ASSERT_EQ(result->bindings.size(), 1u);
  // The parser keeps all 50 octets; cutting the value to the 46 of a PET is left to whoever
  // decodes it.
  EXPECT_EQ(result->bindings[0].value.size(), 50u);
}

TEST(SnmpTrap, EveryTruncationOfACapturedTrapFails) {
  const Bytes datagram = ReadFixture("pet-power-supply.bin");
  // Shows that the whole capture parses, so each failure in the loop is due to the cut alone.
  ASSERT_TRUE(ParseSnmpTrap(datagram));
  for (size_t n = 0; n < datagram.size(); ++n) {
    // A copy of exactly n bytes, so a read past the end shows up under the sanitizers.
    const Bytes prefix(datagram.begin(), datagram.begin() + static_cast<long>(n));
    EXPECT_FALSE(ParseSnmpTrap(prefix)) << "prefix of " << n << " bytes parsed";
  }
}

// `build` is a function so that the bytes are made inside the running test, not while the table is
// being set up.
struct MalformedRow {
  const char* name;
  std::function<Bytes()> build;
  std::string expected;  // DescribeCodecError text, or "ok"
};

void PrintTo(const MalformedRow& row, std::ostream* out) { *out << row.name; }

// Turns success and failure into one string, so a row that should parse and one that should fail
// go through the same comparison.
std::string Outcome(const Bytes& bytes) {
  const auto result = ParseSnmpTrap(bytes);
  return result ? "ok" : DescribeCodecError(result.error());
}

class SnmpTrapMalformed : public testing::TestWithParam<MalformedRow> {};

TEST_P(SnmpTrapMalformed, FailsSayingWhatAndWhere) {
  EXPECT_EQ(Outcome(GetParam().build()), GetParam().expected);
}

// Changes one part of a well-formed trap and leaves the others valid, so the parser gets as far as
// the altered element and the reported offset can be worked out from the default layout.
TrapParts With(std::function<void(TrapParts&)> edit) {
  TrapParts parts;
  edit(parts);
  return parts;
}

// In the default message the version starts at offset 2, the community at 5, the PDU at 13, the
// enterprise at 15, the agent address at 26, the generic trap at 32, the specific trap at 35, the
// time stamp at 40 and the bindings at 45. A wrong tag is reported at the tag, a bad length at the
// length byte, and an address of the wrong size at its contents: 26 + 2 = 28.
INSTANTIATE_TEST_SUITE_P(
    Cases, SnmpTrapMalformed,
    testing::Values(
        MalformedRow{"WellFormed", [] { return TrapParts().Message(); }, "ok"},
        MalformedRow{"Empty", [] { return Bytes{}; }, "message: empty input at offset 0"},
        MalformedRow{"Oversized", [] { return Bytes(65536, 0x30); }, "message: input too long at offset 65535"},
        MalformedRow{"NotASequence", [] { return Bytes{0x04, 0x00}; }, "message: unexpected tag at offset 0"},
        MalformedRow{"TrailingByte", [] { return Cat({TrapParts().Message(), {0x00}}); },
                     "message: trailing bytes at offset 109"},
        MalformedRow{"OuterLengthLies",
                     [] {
                       Bytes m = TrapParts().Message();
                       // The message is 109 bytes, so its length fits in the single byte at index
                       // 1. Raising it from 107 to 108 promises one byte more than there is.
                       m[1] += 1;
                       return m;
                     },
                     "message: length exceeds input at offset 1"},
        MalformedRow{"VersionTwoC", [] { return With([](TrapParts& p) { p.version = Integer(1); }).Message(); },
                     "version: unsupported SNMP version at offset 2"},
        MalformedRow{"VersionNotInteger",
                     [] { return With([](TrapParts& p) { p.version = OctetString("0"); }).Message(); },
                     "version: unexpected tag at offset 2"},
        MalformedRow{"CommunityMissing",
                     [] { return Sequence({Integer(0)}); }, "community: missing element at offset 5"},
        MalformedRow{"GetRequestPdu",
                     [] { return Sequence({Integer(0), OctetString("public"), Tlv(0xA0, {})}); },
                     "Trap-PDU: unexpected tag at offset 13"},
        MalformedRow{"BytesAfterPdu", [] {
                       TrapParts p;
                       // The extra element lies inside the outer sequence, whose length covers it.
                       // It begins where the PDU ends, at offset 109, unlike the stray byte after
                       // the whole message in TrailingByte.
                       return Sequence({p.version, p.community, p.Pdu(), Tlv(0x05, {})});
                     },
                     "message: trailing bytes at offset 109"},
        MalformedRow{"EnterpriseEmpty",
                     [] { return With([](TrapParts& p) { p.enterprise = Tlv(0x06, {}); }).Message(); },
                     "enterprise: empty object identifier at offset 17"},
        MalformedRow{"AgentAddrFiveOctets",
                     [] { return With([](TrapParts& p) { p.agentAddr = Tlv(0x40, {1, 2, 3, 4, 5}); }).Message(); },
                     "agent-addr: IpAddress not 4 octets at offset 28"},
        MalformedRow{"AgentAddrAsOctetString",
                     [] { return With([](TrapParts& p) { p.agentAddr = Tlv(0x04, {1, 2, 3, 4}); }).Message(); },
                     "agent-addr: unexpected tag at offset 26"},
        MalformedRow{"GenericSeven", [] { return With([](TrapParts& p) { p.generic = Integer(7); }).Message(); },
                     "generic-trap: generic trap out of range at offset 32"},
        MalformedRow{"GenericNegative", [] { return With([](TrapParts& p) { p.generic = Integer(-1); }).Message(); },
                     "generic-trap: generic trap out of range at offset 32"},
        MalformedRow{"SpecificNegativeKeepsBits",
                     [] { return With([](TrapParts& p) { p.specific = Integer(-2); }).Message(); }, "ok"},
        MalformedRow{"SpecificBeyond32Bits",
                     [] { return With([](TrapParts& p) { p.specific = Integer(0x100000000LL); }).Message(); },
                     "specific-trap: integer out of range at offset 37"},
        MalformedRow{"TimeStampAsInteger",
                     [] { return With([](TrapParts& p) { p.timeStamp = Integer(5); }).Message(); },
                     "time-stamp: unexpected tag at offset 40"},
        MalformedRow{"NoBindingsList",
                     [] { return With([](TrapParts& p) { p.bindings = {}; }).Message(); },
                     "variable-bindings: missing element at offset 45"},
        MalformedRow{"EmptyBindingsList",
                     [] { return With([](TrapParts& p) { p.bindings = Sequence({}); }).Message(); }, "ok"},
        MalformedRow{"BindingWithoutValue",
                     [] {
                       // The list starts at 45, the binding at 47 and its name at 49. The name
                       // takes four bytes (tag, length, 0x2B, 0x06), so the value is missed at 53.
                       return With([](TrapParts& p) { p.bindings = Sequence({Sequence({Oid({1, 3, 6})})}); })
                           .Message();
                     },
                     "variable binding value: missing element at offset 53"},
        MalformedRow{"BindingWithExtraElement",
                     [] {
                       return With([](TrapParts& p) {
                                // The first NULL fills 53 and 54 as the value, so the surplus one
                                // is found at 55.
                                p.bindings = Sequence({Sequence({Oid({1, 3, 6}), Tlv(0x05, {}), Tlv(0x05, {})})});
                              }).Message();
                     },
                     "variable binding: trailing bytes at offset 55"},
        MalformedRow{"BindingNotSequence",
                     [] { return With([](TrapParts& p) { p.bindings = Sequence({Oid({1, 3, 6})}); }).Message(); },
                     "variable binding: unexpected tag at offset 47"},
        MalformedRow{"BindingValueIndefinite",
                     [] {
                       return With([](TrapParts& p) {
                                // 0x80 as a length byte is BER's indefinite form, closed by two
                                // zero bytes. The parser refuses it at the length byte, offset 54,
                                // even though the terminator is present.
                                p.bindings = Sequence({Sequence({Oid({1, 3, 6}), Bytes{0x30, 0x80, 0x00, 0x00}})});
                              }).Message();
                     },
                     "variable binding value: indefinite length at offset 54"}),
    [](const testing::TestParamInfo<MalformedRow>& info) { return std::string(info.param.name); });

TEST(SnmpTrap, KeepsAllBindingsInOrderWithTheirTags) {
  TrapParts p;
  // Two different tags show that the parser passes the raw tag on and does not insist on an octet
  // string. The second value is a NULL with no contents.
  p.bindings = Sequence({Sequence({Oid({1, 3, 6, 1, 2, 1, 1, 3, 0}), Unsigned(0x43, 77)}),
                         Sequence({Oid({1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0}), Tlv(0x05, {})})});
  const auto result = ParseSnmpTrap(p.Message());
  ASSERT_TRUE(result) << DescribeCodecError(result.error());
  ASSERT_EQ(result->bindings.size(), 2u);
  EXPECT_EQ(OidToText(result->bindings[0].name), ".iso.org.dod.internet.mgmt.mib-2.1.3.0");
  EXPECT_EQ(result->bindings[0].valueTag, 0x43);
  // The value is the contents alone, without tag and length.
  EXPECT_EQ(result->bindings[0].value, (Bytes{77}));
  EXPECT_EQ(result->bindings[1].valueTag, 0x05);
  EXPECT_TRUE(result->bindings[1].value.empty());
}

TEST(SnmpTrap, LargestAcceptedDatagramParses) {
  TrapParts p;
  // Pad the community so the whole message is exactly 65535 bytes.
  std::string community(60000, 'c');
  // Each pass adds what is missing to 65535. From 60000 characters up the length fields no longer
  // grow, so the second pass should already find the exact size; the bound merely stops a search
  // that does not settle.
  for (int attempt = 0; attempt < 4; ++attempt) {
    p.community = OctetString(community);
    const size_t size = p.Message().size();
    if (size == 65535) break;
    // Adding before subtracting keeps the unsigned arithmetic right even if the message has come
    // out too long.
    community.resize(community.size() + 65535 - size);
  }
  // The loop can end without reaching the size, and the checks below mean something only at
  // exactly the limit.
  ASSERT_EQ(p.Message().size(), 65535u);
  EXPECT_TRUE(ParseSnmpTrap(p.Message()));
  // One more character makes 65536 bytes, the smallest size that must be refused.
  p.community = OctetString(community + "c");
  EXPECT_EQ(ParseSnmpTrap(p.Message()).error().kind, CodecErrorKind::Oversized);
}

}  // namespace
