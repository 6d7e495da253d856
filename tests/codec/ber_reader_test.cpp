// The BER cursor on single elements: lengths, integers, OIDs, addresses and wrong tags.
#include "components/codec/ber_reader.h"

#include "platform/oid_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Picks the BerReader call that ReadOne makes for a row; a new enumerator needs its own case
// there.
enum class Read { Any, Int32, Int32Bits, Int64, TimeTicks, OctetString, Null, Oid, IpAddress };

// One input and its outcome. Success and failure share the expected text, so a single table can
// hold both kinds.
struct Row {
  const char* name;
  std::vector<uint8_t> bytes;
  Read read;
  std::string expected;  // "value" on success, "!<error text>@<offset>" on failure
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name when a case fails,
// in place of a dump of its members.
void PrintTo(const Row& row, std::ostream* out) { *out << row.name; }

// Makes one read and turns the outcome into text. The value is formatted even after a failed read,
// from the initial or partly filled variables, but is then dropped in favour of the error text.
std::string ReadOne(BerReader& r, Read read) {
  bool ok = false;
  std::string value;
  switch (read) {
    case Read::Any: {
      uint8_t tag = 0;
      BerReader contents;
      ok = r.ReadAnyElement(tag, contents);
      // Tag in decimal, size of the contents, then the contents reader's own offset. 30 03 05 00
      // 00 gives 48/3@2, which shows that a contents reader counts offsets from the start of the
      // outer input and not from its own first octet.
      value = std::to_string(tag) + "/" + std::to_string(contents.remaining()) + "@" + std::to_string(contents.offset());
      break;
    }
    case Read::Int32: {
      int32_t v = 0;
      ok = r.ReadInteger32(v);
      value = std::to_string(v);
      break;
    }
    case Read::Int32Bits: {
      uint32_t v = 0;
      // Keeps the 32-bit pattern and not the sign: a single FF octet reads as 4294967295 here,
      // while ReadInteger32 gives -1 for the same bytes.
      ok = r.ReadInteger32Bits(v);
      value = std::to_string(v);
      break;
    }
    case Read::Int64: {
      int64_t v = 0;
      ok = r.ReadInteger64(v);
      value = std::to_string(v);
      break;
    }
    case Read::TimeTicks: {
      uint32_t v = 0;
      // The tag is passed in because the call reads an unsigned value under an application tag; an
      // INTEGER holding the same number is refused as an unexpected tag.
      ok = r.ReadUnsigned32(ber_tag::kTimeTicks, v);
      value = std::to_string(v);
      break;
    }
    case Read::OctetString: {
      std::span<const uint8_t> v;
      ok = r.ReadOctetString(v);
      value = std::string(v.begin(), v.end());
      break;
    }
    case Read::Null:
      ok = r.ReadNull();
      value = "null";
      break;
    case Read::Oid: {
      std::vector<uint32_t> arcs;
      ok = r.ReadOid(arcs);
      value = OidToNumericText(arcs);
      break;
    }
    case Read::IpAddress: {
      std::array<uint8_t, 4> a{};
      ok = r.ReadIpAddress(a);
      value = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." + std::to_string(a[3]);
      break;
    }
  }
  if (ok) return value;
  // The offset tells which part of the element was at fault, so a row checks where the reader
  // stopped as well as why.
  return std::string("!") + CodecErrorKindText(r.error().kind) + "@" + std::to_string(r.error().offset);
}

class BerReaderTable : public testing::TestWithParam<Row> {};

// A successful row must hold exactly one element with nothing after it, because the reader has to
// end up empty. A failed read must leave the reader where it was, with all the input remaining.
TEST_P(BerReaderTable, ReadsOrFailsWithoutConsuming) {
  const Row& row = GetParam();
  BerReader reader(row.bytes);
  const std::string got = ReadOne(reader, row.read);
  EXPECT_EQ(got, row.expected);
  // The leading '!' is what marks a failure, so no row may expect a successful value that begins
  // with one. An empty text, as in ZeroLength, counts as success.
  if (!got.empty() && got[0] == '!') {
    EXPECT_EQ(reader.remaining(), row.bytes.size()) << "a failed read must consume nothing";
  } else {
    EXPECT_TRUE(reader.empty());
  }
}

using B = std::vector<uint8_t>;

// Error offsets follow the layout of the element: 0 for the tag, 1 for the length, 2 for contents
// behind a one-octet length, and for a bad arc the first octet of that arc. In OidArcOverflow the
// arc starts after 06 06 2B, hence 3. Lengths and integers may be longer than minimal, but a
// length of more than four octets is refused. In OidFirstOctetArcTwo, 88 37 is 8 * 128 + 55 =
// 1079; less 80 for a first arc of 2, that leaves 999.
INSTANTIATE_TEST_SUITE_P(
    Cases, BerReaderTable,
    testing::Values(
        Row{"EmptyInput", B{}, Read::Any, "!missing element@0"},
        Row{"TagOnly", B{0x04}, Read::Any, "!truncated length@1"},
        Row{"ShortLength", B{0x04, 0x02, 'h', 'i'}, Read::OctetString, "hi"},
        Row{"ZeroLength", B{0x04, 0x00}, Read::OctetString, ""},
        Row{"LongFormOneOctet", B{0x04, 0x81, 0x02, 'h', 'i'}, Read::OctetString, "hi"},
        Row{"LongFormNonMinimalFourOctets", B{0x04, 0x84, 0, 0, 0, 2, 'h', 'i'}, Read::OctetString, "hi"},
        Row{"LongFormLengthOctetsTruncated", B{0x04, 0x82, 0x01}, Read::OctetString, "!truncated length@1"},
        Row{"LengthOfFiveOctets", B{0x04, 0x85, 0, 0, 0, 0, 1, 'x'}, Read::OctetString,
            "!length of more than 4 octets@1"},
        Row{"IndefiniteLength", B{0x30, 0x80, 0x05, 0x00, 0x00, 0x00}, Read::Any, "!indefinite length@1"},
        Row{"LengthLiesByOne", B{0x04, 0x03, 'h', 'i'}, Read::OctetString, "!length exceeds input@1"},
        Row{"LongLengthHuge", B{0x04, 0x84, 0xFF, 0xFF, 0xFF, 0xFF, 'x'}, Read::OctetString,
            "!length exceeds input@1"},
        Row{"HighTagNumberForm", B{0x1F, 0x81, 0x00, 0x00}, Read::Any, "!unsupported tag@0"},
        Row{"WrongTag", B{0x02, 0x01, 0x00}, Read::OctetString, "!unexpected tag@0"},
        Row{"SubReaderOffsets", B{0x30, 0x03, 0x05, 0x00, 0x00}, Read::Any, "48/3@2"},
        Row{"IntegerZero", B{0x02, 0x01, 0x00}, Read::Int32, "0"},
        Row{"IntegerNegative", B{0x02, 0x01, 0xFF}, Read::Int32, "-1"},
        Row{"IntegerMax32", B{0x02, 0x04, 0x7F, 0xFF, 0xFF, 0xFF}, Read::Int32, "2147483647"},
        Row{"IntegerMin32", B{0x02, 0x04, 0x80, 0x00, 0x00, 0x00}, Read::Int32, "-2147483648"},
        Row{"IntegerNonMinimal", B{0x02, 0x03, 0x00, 0x00, 0x05}, Read::Int32, "5"},
        Row{"IntegerTooBigFor32", B{0x02, 0x05, 0x00, 0x80, 0x00, 0x00, 0x00}, Read::Int32,
            "!integer out of range@2"},
        Row{"IntegerEmpty", B{0x02, 0x00}, Read::Int32, "!empty integer@2"},
        Row{"Integer64Max", B{0x02, 0x08, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, Read::Int64,
            "9223372036854775807"},
        Row{"IntegerNineOctets", B{0x02, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, Read::Int64,
            "!integer out of range@2"},
        Row{"Integer32BitsNegativeKeepsBits", B{0x02, 0x01, 0xFF}, Read::Int32Bits, "4294967295"},
        Row{"Integer32BitsUnsignedMax", B{0x02, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, Read::Int32Bits,
            "4294967295"},
        Row{"Integer32BitsBeyond", B{0x02, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}, Read::Int32Bits,
            "!integer out of range@2"},
        Row{"TimeTicks", B{0x43, 0x03, 0x01, 0xE2, 0x40}, Read::TimeTicks, "123456"},
        Row{"TimeTicksLeadingZero", B{0x43, 0x05, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, Read::TimeTicks, "4294967295"},
        Row{"TimeTicksTopBitWithoutZero", B{0x43, 0x04, 0x80, 0x00, 0x00, 0x01}, Read::TimeTicks, "2147483649"},
        Row{"TimeTicksTooLong", B{0x43, 0x05, 0x01, 0x00, 0x00, 0x00, 0x00}, Read::TimeTicks,
            "!integer out of range@2"},
        Row{"TimeTicksEmpty", B{0x43, 0x00}, Read::TimeTicks, "!empty integer@2"},
        Row{"TimeTicksAsInteger", B{0x02, 0x01, 0x01}, Read::TimeTicks, "!unexpected tag@0"},
        Row{"Null", B{0x05, 0x00}, Read::Null, "null"},
        Row{"NullWithContent", B{0x05, 0x01, 0x00}, Read::Null, "!NULL with content@2"},
        Row{"OidPet", B{0x06, 0x09, 0x2B, 0x06, 0x01, 0x04, 0x01, 0x98, 0x6F, 0x01, 0x01}, Read::Oid,
            ".1.3.6.1.4.1.3183.1.1"},
        Row{"OidFirstOctetJointIso", B{0x06, 0x01, 0x00}, Read::Oid, ".0.0"},
        Row{"OidFirstOctetArcTwo", B{0x06, 0x02, 0x88, 0x37}, Read::Oid, ".2.999"},
        Row{"OidArcMax32", B{0x06, 0x06, 0x2B, 0x8F, 0xFF, 0xFF, 0xFF, 0x7F}, Read::Oid, ".1.3.4294967295"},
        Row{"OidArcOverflow", B{0x06, 0x06, 0x2B, 0x90, 0x80, 0x80, 0x80, 0x00}, Read::Oid,
            "!object identifier arc beyond 32 bits@3"},
        Row{"OidArcEndlessContinuation", B{0x06, 0x03, 0x2B, 0x86, 0x81}, Read::Oid,
            "!truncated object identifier arc@3"},
        Row{"OidEmpty", B{0x06, 0x00}, Read::Oid, "!empty object identifier@2"},
        Row{"IpAddress", B{0x40, 0x04, 192, 0, 2, 10}, Read::IpAddress, "192.0.2.10"},
        Row{"IpAddressThreeOctets", B{0x40, 0x03, 192, 0, 2}, Read::IpAddress, "!IpAddress not 4 octets@2"},
        Row{"IpAddressAsOctetString", B{0x04, 0x04, 192, 0, 2, 10}, Read::IpAddress, "!unexpected tag@0"}),
    [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

TEST(BerReader, OidOfMoreThan128ArcsFails) {
  // The length uses the long form with one octet (81 xx), so the same three-octet header serves
  // both 127 and 128 octets of contents; the short form stops at 127.
  std::vector<uint8_t> bytes{0x06, 0x81, 0x00, 0x2B};
  for (int i = 0; i < 126; ++i) bytes.push_back(0x01);  // 0x2B holds two arcs
  // Contents are whatever follows the three header octets: 0x2B and 126 single-octet arcs, 127
  // octets in all. They decode to 2 + 126 = 128 arcs, exactly the limit.
  bytes[2] = static_cast<uint8_t>(bytes.size() - 3);
  std::vector<uint32_t> arcs;
  BerReader ok(bytes);
  ASSERT_TRUE(ok.ReadOid(arcs));
  EXPECT_EQ(arcs.size(), kMaxOidArcs);

  bytes.push_back(0x01);
  // The length must follow the added octet, now 128 (0x80). Left at 127, it would hide the extra
  // arc from the reader and the read would still be within the limit.
  bytes[2] = static_cast<uint8_t>(bytes.size() - 3);
  BerReader tooMany(bytes);
  EXPECT_FALSE(tooMany.ReadOid(arcs));
  EXPECT_EQ(tooMany.error().kind, CodecErrorKind::OidTooManyArcs);
}

// The outer input really holds the three octets that the inner string claims, so a check against
// the whole input would let the read pass. Only a bound at the end of the sequence makes it fail.
TEST(BerReader, ContentsReaderCannotSeeBeyondItsElement) {
  // A SEQUENCE of length 2 holding an OCTET STRING whose length points past the sequence
  // into the bytes that follow it.
  const std::vector<uint8_t> bytes{0x30, 0x02, 0x04, 0x03, 'a', 'b', 'c'};
  BerReader outer(bytes);
  BerReader inner;
  ASSERT_TRUE(outer.ReadSequence(inner));
  std::span<const uint8_t> value;
  EXPECT_FALSE(inner.ReadOctetString(value));
  EXPECT_EQ(inner.error().kind, CodecErrorKind::LengthExceedsInput);
  // Counted from the start of the outer bytes: the sequence header takes 0 and 1, the string's tag
  // is at 2 and its length octet at 3.
  EXPECT_EQ(inner.error().offset, 3u);
}

}  // namespace
