// DecodePetTexts at the longest texts it builds: every table name with the suffixes the
// decoder adds, whole, for every code.
#include "components/codec/ipmi_tables.h"
#include "components/codec/pet_decoder.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

// Positions in PetTexts, which follow the same field order as PetFieldNames(). They must move
// together with that order.
constexpr size_t kEntity = 9;
constexpr size_t kSensorType = 15;
constexpr size_t kEventType = 16;
constexpr size_t kEventOffset = 17;

// Builds the expected hex form apart from the decoder, so a formatting error there cannot hide.
// 0xC5 gives "0xC5"; bits above the low eight are dropped.
std::string Hex2(unsigned code) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  return std::string("0x") + kDigits[(code >> 4) & 0xF] + kDigits[code & 0xF];
}

// The tables return an empty name for a code they do not know, and the decoder then shows the code
// itself.
std::string NameOr(std::string_view name, unsigned code) { return name.empty() ? Hex2(code) : std::string(name); }

TEST(PetTexts, DeassertedOffsetsAndCodedRangeNamesAreWholeForEveryCode) {
  std::array<uint8_t, kPetDataBytes> pet{};
  pet[29] = 0xD5;  // an OEM entity: its name gets the code beside it
  PetTexts texts;
  CodecError error;
  // The values cover different offset tables and one code, 0x75, from the range whose name gets
  // the code appended.
  for (unsigned eventType : {0x01u, 0x07u, 0x0Bu, 0x6Fu, 0x75u}) {
    for (unsigned sensorType = 0; sensorType < 256; ++sensorType) {
      for (unsigned offset = 0; offset < 16; ++offset) {
        // Bit 7 is set each time so that the longest form of the offset is built. Sensor 0x04,
        // event 0x01 and offset 2 give 0x00040182.
        const uint32_t specific = sensorType << 16 | eventType << 8 | 0x80 | offset;
        ASSERT_TRUE(DecodePetTexts(6, specific, 0, pet, texts, error));
        const auto sensor = static_cast<uint8_t>(sensorType);
        const auto event = static_cast<uint8_t>(eventType);
        EXPECT_EQ(texts[kEventOffset],
                  NameOr(EventOffsetText(event, sensor, static_cast<uint8_t>(offset)), offset) + " (deasserted)");
        std::string sensorText = NameOr(SensorTypeName(sensor), sensorType);
        // From 0xC0 up one name covers a whole range, so the code is added to tell the types
        // apart, as in "OEM reserved (0xC5)".
        if (sensorType >= 0xC0) sensorText += " (" + Hex2(sensorType) + ")";
        EXPECT_EQ(texts[kSensorType], sensorText);
        std::string eventText = NameOr(EventReadingTypeName(event), eventType);
        if (eventType >= 0x70 && eventType <= 0x7F) eventText += " (" + Hex2(eventType) + ")";
        EXPECT_EQ(texts[kEventType], eventText);
        EXPECT_EQ(texts[kEntity], "OEM system integrator defined (0xD5)");
      }
    }
  }
}

// The PET block still holds severity 0x10 for the second call, so an empty severity there proves
// that the call cleared the text, not that the data was blank.
TEST(PetTexts, AReusedObjectForgetsTheFieldsOfTheTrapBefore) {
  std::array<uint8_t, kPetDataBytes> pet{};
  pet[26] = 0x10;
  PetTexts texts;
  CodecError error;
  ASSERT_TRUE(DecodePetTexts(6, 0x00010109, 0, pet, texts, error));
  EXPECT_EQ(texts[6], "Critical condition");
  ASSERT_TRUE(DecodePetTexts(0, 0, 0, pet, texts, error));
  for (size_t i = 0; i < kPetFieldCount; ++i) {
    EXPECT_EQ(texts[i], i == kEventType ? "coldStart" : "") << "field " << i;
  }
  // The failure comes back as false, with the reason in `error`, whose context names the offending
  // number.
  EXPECT_FALSE(DecodePetTexts(7, 0, 0, pet, texts, error));
  EXPECT_EQ(error.kind, CodecErrorKind::GenericTrapOutOfRange);
  EXPECT_EQ(error.context, "generic trap 7");
}

}  // namespace
