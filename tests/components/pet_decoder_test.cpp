// PetDecoder through its interface: field names, the 18 strings the codec gives for the
// captured traps, and the failures.
#include "component_environment.h"

#include "components/codec/pet_decoder.h"
#include "components/com/component_errors.h"
#include "manager/components.h"
#include "platform/codepage.h"

#include <cstring>

namespace sentrel::testing {
namespace {

// Drives the decoder component through COM and compares its results with the codec called directly
// on the same input. The fixture creates a parser and a decoder; the parser turns a captured
// datagram into the trap record from which the decoder's input is copied. Decoding and reading are
// separate calls: DecodePet leaves its result in the component, and GetDecodedEvent hands out
// strings that the caller must free. The failure test checks that state as well, since a failed
// decode must leave nothing to read.
class PetDecoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CoCreateInstance(CLSID_TrapPacketParser, nullptr, CLSCTX_INPROC_SERVER, IID_ITrapPacketParser,
                               parser_.put_void()),
              S_OK);
    ASSERT_EQ(
        CoCreateInstance(CLSID_PetDecoder, nullptr, CLSCTX_INPROC_SERVER, IID_IPetDecoder, decoder_.put_void()),
        S_OK);
  }

  // What the pipeline gives the decoder for a datagram.
  PetDecoderInput InputFor(const std::string& fixture) {
    Bytes datagram = ReadFixture(fixture);
    // Holds only a pointer into datagram, which therefore has to stay alive and unchanged while
    // the parser uses it.
    PacketRef packet{datagram.data(), static_cast<LONG>(datagram.size())};
    TrapRecord record{};
    // EXPECT rather than ASSERT, because ASSERT returns without a value and can't be used in a
    // function that returns one.
    EXPECT_EQ(parser_->ParsePacket(&packet, packet.count), S_OK);
    EXPECT_EQ(parser_->GetTrapRecord(&record), S_OK);
    PetDecoderInput input{};
    input.genericTrap = record.genericTrap;
    std::memcpy(input.specificTrap, record.specificTrap, 4);
    std::memcpy(input.timeStamp, record.timeStamp, 4);
    std::memcpy(input.petData, record.petData, kPetDataSize);
    // The input has taken only a number and raw bytes from the record, so the record's strings can
    // be freed before it is returned.
    FreeTrapRecordStrings(record);
    return input;
  }

  using Bytes = std::vector<uint8_t>;
  platform::ComPtr<ITrapPacketParser> parser_;
  platform::ComPtr<IPetDecoder> decoder_;
};

class OwnedEvent {
 public:
  // Runs also when an ASSERT leaves the test early. Fields that were never filled are null, which
  // SysFreeString accepts. Fill an object only once, since a second event would overwrite strings
  // that still need freeing.
  ~OwnedEvent() {
    for (BSTR s : event.fields) SysFreeString(s);
  }
  DecodedEvent event{};
};

TEST_F(PetDecoderTest, NamesTheCodecsEighteenFields) {
  platform::Variant names;
  ASSERT_EQ(decoder_->GetFieldNames(names.put()), S_OK);
  ASSERT_EQ(names.vt(), VT_ARRAY | VT_BSTR);
  ASSERT_EQ(SafeArrayGetDim(names->parray), 1u);
  // Starting from -1 makes the checks below fail if a bounds call leaves its result unset.
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(names->parray, 1, &lower);
  SafeArrayGetUBound(names->parray, 1, &upper);
  ASSERT_EQ(lower, 0);
  // The upper bound is inclusive: 18 fields give 17.
  ASSERT_EQ(upper, kDecodedEventFields - 1);
  platform::SafeArrayData<BSTR> elements(names->parray);
  for (int i = 0; i < kDecodedEventFields; ++i) {
    EXPECT_EQ(platform::BstrToUtf8(elements[i]), PetFieldNames()[i]) << i;
  }
  EXPECT_EQ(decoder_->GetFieldNames(nullptr), E_POINTER);
}

class CapturedTrap : public PetDecoderTest, public ::testing::WithParamInterface<const char*> {};

// The component hands out exactly what the codec decodes, as fresh strings each time.
TEST_P(CapturedTrap, DecodesToTheCodecsStrings) {
  PetDecoderInput input = InputFor(GetParam());
  ASSERT_EQ(decoder_->DecodePet(input), S_OK);
  // The first byte is the most significant: 00 01 02 03 gives 0x00010203, or 66051. The bytes are
  // widened before the shift because a plain uint8_t becomes a signed int, where a shift by 24 can
  // reach the sign bit.
  uint32_t specific = uint32_t{input.specificTrap[0]} << 24 | uint32_t{input.specificTrap[1]} << 16 |
                      uint32_t{input.specificTrap[2]} << 8 | input.specificTrap[3];
  uint32_t ticks = uint32_t{input.timeStamp[0]} << 24 | uint32_t{input.timeStamp[1]} << 16 |
                   uint32_t{input.timeStamp[2]} << 8 | input.timeStamp[3];
  auto expected = DecodePet(input.genericTrap, specific, ticks, std::span<const uint8_t, kPetDataBytes>(input.petData));
  ASSERT_TRUE(expected.ok());
  OwnedEvent first, second;
  ASSERT_EQ(decoder_->GetDecodedEvent(&first.event), S_OK);
  ASSERT_EQ(decoder_->GetDecodedEvent(&second.event), S_OK);
  for (int i = 0; i < kDecodedEventFields; ++i) {
    EXPECT_EQ(platform::BstrToUtf8(first.event.fields[i]), expected.value()[i]) << PetFieldNames()[i];
    // Compares the pointers, not the text. If both events shared a string, the two OwnedEvent
    // destructors would free it twice.
    EXPECT_NE(first.event.fields[i], second.event.fields[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CapturedTrap,
                         ::testing::Values("pet-temperature.bin", "pet-power-supply.bin", "pet-oem-unknown.bin"),
                         [](const auto& info) {
                           std::string name = info.param;
                           // GoogleTest allows only letters, digits and underscores in these
                           // names, so "pet-power-supply.bin" becomes "petpowersupplybin". The
                           // cast matters because isalnum is undefined for negative values.
                           std::erase_if(name, [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); });
                           return name;
                         });

TEST_F(PetDecoderTest, SaysTheTemperatureEventInIpmiWords) {
  ASSERT_EQ(decoder_->DecodePet(InputFor("pet-temperature.bin")), S_OK);
  OwnedEvent decoded;
  ASSERT_EQ(decoder_->GetDecodedEvent(&decoded.event), S_OK);
  EXPECT_EQ(View(decoded.event.fields[15]), u"Temperature");
  EXPECT_EQ(View(decoded.event.fields[16]), u"Threshold");
}

TEST_F(PetDecoderTest, FailsWithoutADecodedTrapAndForgetsTheLastAfterAFailure) {
  OwnedEvent untouched;
  EXPECT_EQ(decoder_->GetDecodedEvent(&untouched.event), E_UNEXPECTED);
  // A failed call has to leave the caller's fields null; otherwise the destructor would free
  // something it was never given.
  EXPECT_EQ(untouched.event.fields[0], nullptr);
  ASSERT_EQ(decoder_->DecodePet(InputFor("pet-temperature.bin")), S_OK);
  PetDecoderInput bad{};
  bad.genericTrap = 7;
  EXPECT_EQ(decoder_->DecodePet(bad), SENTREL_E_PET_UNDECODABLE);
  // The temperature trap decoded just before must not be handed out as the result of the failed
  // call.
  EXPECT_EQ(decoder_->GetDecodedEvent(&untouched.event), E_UNEXPECTED);
  EXPECT_EQ(untouched.event.fields[0], nullptr);
  EXPECT_EQ(decoder_->GetDecodedEvent(nullptr), E_POINTER);
}

}  // namespace
}  // namespace sentrel::testing
