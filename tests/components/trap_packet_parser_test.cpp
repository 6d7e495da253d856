// TrapPacketParser through its interface: the captured fixture's every record field, the
// corner cases of the record, and failure results for bad arguments and bad datagrams.
#include "component_environment.h"
#include "trap_builder.h"

#include "components/com/component_errors.h"
#include "manager/components.h"

#include <cstring>
#include <ostream>

namespace sentrel::testing {
namespace {

// Drives the parser as a COM client would: SetUp creates a new parser for each test, Parse hands
// it a datagram, and ParseAndGet then fetches the record into record_. TearDown frees the strings
// of that record, so its pointers must be null or come from the parser at all times. The
// parameterized fixtures derive from this one, one for the length of the first binding's value and
// one for broken datagrams. Datagrams come from the captured fixture, whole or damaged, or from
// BuildTrap.
class TrapPacketParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_TrapPacketParser, nullptr, CLSCTX_INPROC_SERVER, IID_ITrapPacketParser,
                               parser_.put_void()),
              S_OK);
  }
  void TearDown() override { FreeTrapRecordStrings(record_); }

  HRESULT Parse(const Bytes& datagram) {
    // Points into the datagram's own buffer without a copy, so the datagram must outlive the call.
    // The count travels twice, in the struct and as an argument, and the two have to agree.
    PacketRef packet{datagram.data(), static_cast<LONG>(datagram.size())};
    return parser_->ParsePacket(&packet, packet.count);
  }
  HRESULT ParseAndGet(const Bytes& datagram) {
    HRESULT hr = Parse(datagram);
    // A parse failure is returned as it is, and record_ keeps what it held.
    if (FAILED(hr)) return hr;
    return parser_->GetTrapRecord(&record_);
  }

  platform::ComPtr<ITrapPacketParser> parser_;
  // Zeroed from the start because TearDown also runs for tests that never fetch a record.
  TrapRecord record_{};
};

TEST_F(TrapPacketParserTest, FillsEveryFieldFromTheCapturedTemperatureTrap) {
  Bytes datagram = ReadFixture("pet-temperature.bin");
  ASSERT_FALSE(datagram.empty());
  // Fills the record with a pattern, so a field the parser forgets to write does not pass as a
  // zero.
  std::memset(&record_, 0xCC, sizeof record_);
  // The string pointers go back to null because TearDown frees them even when the next assertion
  // fails.
  record_.version = record_.community = record_.enterprise = record_.sourceAddress = record_.firstBindingName = nullptr;
  ASSERT_EQ(ParseAndGet(datagram), S_OK);

  EXPECT_EQ(View(record_.version), u"1.0");
  EXPECT_EQ(View(record_.community), u"public");
  EXPECT_EQ(View(record_.enterprise), u".iso.org.dod.internet.private.enterprises.3183.1.1");
  EXPECT_EQ(View(record_.sourceAddress), u"192.0.2.10");
  EXPECT_EQ(record_.genericTrap, 6);
  const BYTE specific[4] = {0x00, 0x01, 0x01, 0x09};  // 65801, most significant byte first
  EXPECT_EQ(std::memcmp(record_.specificTrap, specific, 4), 0);
  const BYTE ticks[4] = {0x00, 0x01, 0xE2, 0x40};  // 123456
  EXPECT_EQ(std::memcmp(record_.timeStamp, ticks, 4), 0);
  EXPECT_EQ(View(record_.firstBindingName), u".iso.org.dod.internet.private.enterprises.3183.1.1.1");
  const BYTE pet[kPetDataSize] = {0x78, 0x56, 0x34, 0x12, 0x34, 0x12, 0x78, 0x56, 0x90, 0xAB, 0xCD, 0xEF,
                                  0x01, 0x23, 0x45, 0x67, 0x00, 0x2A, 0x31, 0x49, 0x46, 0xA8, 0x00, 0x3C,
                                  0x20, 0x20, 0x10, 0x20, 0x30, 0x03, 0x01, 0x59, 0x5C, 0x5A, 0xFF, 0xFF,
                                  0xFF, 0xFF, 0xFF, 0x19, 0x00, 0x00, 0x0C, 0x6F, 0x00, 0x01};
  EXPECT_EQ(std::memcmp(record_.petData, pet, kPetDataSize), 0);
}

TEST_F(TrapPacketParserTest, KeepsTheBitsOfANegativeSpecificTrapAndCopiesTheCommunityInTheCodePage) {
  TrapFields fields;
  // Travels as the single octet FE, so the four bytes expected below show that the parser extends
  // the sign.
  fields.specific = -2;
  fields.community = {'c', 0x80, 'x'};  // 0x80 is the euro sign in the system code page
  // Travels as five octets with a leading zero, which have to fit back into the record's four.
  fields.timeStamp = 0xFFFFFFFFu;
  ASSERT_EQ(ParseAndGet(BuildTrap(fields)), S_OK);
  const BYTE specific[4] = {0xFF, 0xFF, 0xFF, 0xFE};
  EXPECT_EQ(std::memcmp(record_.specificTrap, specific, 4), 0);
  const BYTE ticks[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(std::memcmp(record_.timeStamp, ticks, 4), 0);
  EXPECT_EQ(View(record_.community), u"c\u20ACx");
  EXPECT_EQ(View(record_.sourceAddress), u"10.1.2.254");
}

struct PetValueRow {
  const char* name;
  size_t valueBytes;
};

// GoogleTest finds this by argument lookup and prints the row's name instead of its raw bytes.
void PrintTo(const PetValueRow& row, std::ostream* out) { *out << row.name; }

class PetValueLength : public TrapPacketParserTest, public ::testing::WithParamInterface<PetValueRow> {};

// The record takes what the first value holds, up to 46 bytes, and zeros the rest.
TEST_P(PetValueLength, CopiesAtMost46BytesAndZerosTheRest) {
  TrapFields fields;
  Bytes value(GetParam().valueBytes);
  // Values start at 1, so no copied byte can be mistaken for a zeroed one; the longest row ends at
  // 60.
  for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<uint8_t>(i + 1);
  // The second binding is filled with 0xEE, which would show in the record if the parser took a
  // later value or ran on past the first.
  fields.bindings = Concat({Tlv(0x30, Concat({Tlv(0x06, OidContent({1, 3, 6, 1, 2, 1, 1, 3, 0})), Tlv(0x04, value)})),
                            Tlv(0x30, Concat({Tlv(0x06, OidContent({1, 3, 6, 1, 4, 1, 9})), Tlv(0x04, Bytes(46, 0xEE))}))});
  std::memset(record_.petData, 0xCC, sizeof record_.petData);
  ASSERT_EQ(ParseAndGet(BuildTrap(fields)), S_OK);
  EXPECT_EQ(View(record_.firstBindingName), u".iso.org.dod.internet.mgmt.mib-2.1.3.0");
  for (size_t i = 0; i < kPetDataSize; ++i) {
    // With 10 bytes, index 9 expects 10 and index 10 expects 0; with 60 bytes, the last index, 45,
    // expects 46 and the remaining 14 bytes are dropped.
    BYTE expected = i < value.size() ? static_cast<BYTE>(i + 1) : 0;
    ASSERT_EQ(record_.petData[i], expected) << "byte " << i;
  }
}

// The row names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Lengths, PetValueLength,
                         ::testing::Values(PetValueRow{"Empty", 0}, PetValueRow{"Short", 10},
                                           PetValueRow{"Exact", 46}, PetValueRow{"Longer", 60}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(TrapPacketParserTest, ATrapWithoutBindingsHasNoBindingNameAndZeroPetData) {
  TrapFields fields;
  // BuildTrap still writes the list itself, as 30 00, so the datagram stays well formed.
  fields.bindings = {};
  std::memset(record_.petData, 0xCC, sizeof record_.petData);
  ASSERT_EQ(ParseAndGet(BuildTrap(fields)), S_OK);
  EXPECT_EQ(record_.firstBindingName, nullptr);
  // The bytes were all 0xCC before the call, so each zero counted here was written by the parser.
  EXPECT_EQ(std::count(std::begin(record_.petData), std::end(record_.petData), 0), kPetDataSize);
}

TEST_F(TrapPacketParserTest, RejectsBadArguments) {
  Bytes datagram = ReadFixture("pet-temperature.bin");
  const LONG n = static_cast<LONG>(datagram.size());
  EXPECT_EQ(parser_->ParsePacket(nullptr, n), E_POINTER);
  PacketRef packet{datagram.data(), n};
  // The struct still says n, so this is the case where the two counts disagree.
  EXPECT_EQ(parser_->ParsePacket(&packet, n - 1), E_INVALIDARG);
  PacketRef negative{datagram.data(), -1};
  // Both counts are -1 here, so the refusal is for the negative size and not for a mismatch.
  EXPECT_EQ(parser_->ParsePacket(&negative, -1), E_INVALIDARG);
  PacketRef nullBytes{nullptr, 5};
  EXPECT_EQ(parser_->ParsePacket(&nullBytes, 5), E_POINTER);
  EXPECT_EQ(parser_->GetTrapRecord(nullptr), E_POINTER);
}

TEST_F(TrapPacketParserTest, HasNoRecordBeforeAnyDatagram) {
  TrapRecord untouched{};
  EXPECT_EQ(parser_->GetTrapRecord(&untouched), E_UNEXPECTED);
  // The failed call must not leave a string pointer behind, as the caller would not know to free
  // it.
  EXPECT_EQ(untouched.version, nullptr);
}

struct MalformedRow {
  const char* name;
  Bytes datagram;
};

void PrintTo(const MalformedRow& row, std::ostream* out) { *out << row.name; }

Bytes Fixture() { return ReadFixture("pet-temperature.bin"); }
// Takes its bytes by value, as the other helpers do, so one row's damage does not reach the next
// row.
Bytes Cut(Bytes bytes, size_t keep) {
  bytes.resize(keep);
  return bytes;
}
Bytes WithTrailingByte(Bytes bytes) {
  bytes.push_back(0);
  return bytes;
}
// The index must lie within the bytes, as it is not checked.
Bytes WithByte(Bytes bytes, size_t index, uint8_t value) {
  bytes[index] = value;
  return bytes;
}
// A plain function pointer is enough because the lambdas passed in capture nothing.
Bytes Trap(void (*change)(TrapFields&)) {
  TrapFields fields;
  change(fields);
  return BuildTrap(fields);
}

// Called while GoogleTest registers the parameterized tests, before any SetUp, so it can use no
// parser or other fixture state.
std::vector<MalformedRow> MalformedRows() {
  Bytes fixture = Fixture();
  // Rows that change a field through Trap keep correct lengths, so the value itself must be what
  // is refused. The oversized arc has the groups 10 00 00 00 00 in base 128, which is 16 * 2^28 =
  // 2^32, one more than 32 bits hold.
  return {
      {"Empty", {}},
      {"OneByte", {0x30}},
      {"CutInsideTheHeader", Cut(fixture, 1)},
      {"CutInTheCommunity", Cut(fixture, 10)},
      {"CutInThePetData", Cut(fixture, fixture.size() - 1)},
      {"TrailingByte", WithTrailingByte(fixture)},
      {"OuterLengthLies", WithByte(fixture, 1, 0x7F)},
      {"IndefiniteLength", WithByte(fixture, 1, 0x80)},
      {"NotASequence", WithByte(fixture, 0, 0x31)},
      {"GetRequestInsteadOfTrap", WithByte(fixture, 13, 0xA0)},
      {"Version2c", Trap([](TrapFields& f) { f.version = 1; })},
      {"GenericTrapSeven", Trap([](TrapFields& f) { f.generic = 7; })},
      {"AgentAddressOfFiveBytes", Trap([](TrapFields& f) { f.agent = {1, 2, 3, 4, 5}; })},
      {"EnterpriseArcTooLarge", Trap([](TrapFields& f) { f.enterprise = {0x2B, 0x90, 0x80, 0x80, 0x80, 0x00}; })},
      {"Oversized", Trap([](TrapFields& f) { f.community = Bytes(70000, 'a'); })},
  };
}

class MalformedDatagram : public TrapPacketParserTest, public ::testing::WithParamInterface<MalformedRow> {};

// A bad datagram fails, and the trap parsed before it is not handed out in its place.
TEST_P(MalformedDatagram, FailsAndLeavesNoRecord) {
  // A good trap goes first: a new parser has no record anyway, so without this step the check
  // below could not show that the old record was dropped.
  ASSERT_EQ(Parse(Fixture()), S_OK);
  EXPECT_EQ(Parse(GetParam().datagram), SENTREL_E_MALFORMED_TRAP);
  TrapRecord untouched{};
  EXPECT_EQ(parser_->GetTrapRecord(&untouched), E_UNEXPECTED);
  EXPECT_EQ(untouched.community, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Datagrams, MalformedDatagram, ::testing::ValuesIn(MalformedRows()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sentrel::testing
