// The viewer datagram grammar as pure functions: what ParseViewerDatagram finds in a
// datagram, and how the data text reads as a number or a truth value. No socket; the rows
// that go over UDP 8001 are in viewer_datagram_test.cpp.
#include "viewer/viewer_datagram.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace sentrel::testing {
namespace {

using Type = ViewerCommandType;

// The marker carries its closing tag and exact letter case, so a row can leave it out, repeat it
// or misspell it to see how the parser reacts.
std::string TypeLiteral(const char* type) { return std::string("<Type>") + type + "</Type>"; }

// Puts no white space between the markers. Empty data still gives "<Data></Data>", which is a
// different case from a datagram without any data markers.
std::string Command(const char* type, const std::string& data) {
  return "<Command>" + TypeLiteral(type) + "<Data>" + data + "</Data></Command>";
}

// One case: the bytes to parse and the expected result. The datagram is a std::string because some
// rows hold a NUL, which a plain C string would end at. The name becomes part of the test's name,
// so it must be unique in the suite and use only letters, digits and underscores.
struct GrammarRow {
  const char* name;
  std::string datagram;
  Type type;
  std::string data;
};

// GoogleTest finds this overload through the row's namespace and prints the name in messages
// instead of the raw bytes of the struct.
void PrintTo(const GrammarRow& row, std::ostream* out) { *out << row.name; }

class ViewerGrammarTest : public ::testing::TestWithParam<GrammarRow> {};

// Data is compared in rejected rows too, so a kNone result must also come with empty data.
TEST_P(ViewerGrammarTest, FindsTheCommandAndItsData) {
  const ViewerCommand command = ParseViewerDatagram(GetParam().datagram);
  EXPECT_EQ(command.type, GetParam().type);
  EXPECT_EQ(command.data, GetParam().data);
}

// The markers are searched for separately, in exact case and in any order, but the data end counts
// only after the data start. Command("AlertCount", "1") followed by "<Data>2</Data>" therefore
// yields "1", while "</Data><Data>3" yields nothing. With two type literals AlertCount wins even
// when it stands second. FireNotificationSettings is the one type accepted without complete data,
// and its data is dropped. A NUL ends the text: in "<Data>8", NUL, "</Data>" the end marker is no
// longer seen, so the whole command is refused.
INSTANTIATE_TEST_SUITE_P(
    Rows, ViewerGrammarTest,
    ::testing::Values(
        GrammarRow{"AlertCount", Command("AlertCount", "3"), Type::kAlertCount, "3"},
        GrammarRow{"DataKeepsItsWhiteSpace",
                   "<?xml version=\"1.0\"?>\n<Command>\n  <Type>AlertCount</Type>\n  <Data>  42</Data>\n</Command>\n",
                   Type::kAlertCount, "  42"},
        GrammarRow{"MarkersInAnyOrder", "<Data>5</Data><Type>AlertCount</Type><Command>", Type::kAlertCount, "5"},
        GrammarRow{"NoCommandMarker", TypeLiteral("AlertCount") + "<Data>3</Data>", Type::kNone, ""},
        GrammarRow{"NoTypeLiteral", "<Command><Type>Other</Type><Data>1</Data></Command>", Type::kNone, ""},
        GrammarRow{"BothTypesIsAlertCount",
                   "<Command>" + TypeLiteral("NotificationMethod") + TypeLiteral("AlertCount") + "<Data>7</Data></Command>",
                   Type::kAlertCount, "7"},
        GrammarRow{"TypeInOtherCase", Command("alertcount", "3"), Type::kNone, ""},
        GrammarRow{"CommandMarkerInOtherCase", "<command>" + TypeLiteral("AlertCount") + "<Data>3</Data>", Type::kNone,
                   ""},
        GrammarRow{"WithoutDataEnd", "<Command>" + TypeLiteral("AlertCount") + "<Data>3", Type::kNone, ""},
        GrammarRow{"WithoutDataStart", "<Command>" + TypeLiteral("AlertCount") + "3</Data>", Type::kNone, ""},
        GrammarRow{"DataEndOnlyBeforeDataStart", "<Command>" + TypeLiteral("AlertCount") + "</Data><Data>3",
                   Type::kNone, ""},
        GrammarRow{"FirstDataEndAfterTheFirstDataStart", Command("AlertCount", "1") + "<Data>2</Data>",
                   Type::kAlertCount, "1"},
        GrammarRow{"UserNotification", Command("UserNotification", "true"), Type::kUserNotification, "true"},
        GrammarRow{"UserNotificationEmptyData", Command("UserNotification", ""), Type::kUserNotification, ""},
        GrammarRow{"NotificationMethod", Command("NotificationMethod", "2"), Type::kNotificationMethod, "2"},
        GrammarRow{"FireNotificationSettingsWithoutData",
                   "<Command>" + TypeLiteral("FireNotificationSettings") + "</Command>",
                   Type::kFireNotificationSettings, ""},
        GrammarRow{"FireNotificationSettingsIgnoresItsData", Command("FireNotificationSettings", "x"),
                   Type::kFireNotificationSettings, ""},
        GrammarRow{"FireNotificationSettingsWithOpenData", "<Command>" + TypeLiteral("FireNotificationSettings") + "<Data>x",
                   Type::kFireNotificationSettings, ""},
        GrammarRow{"EmptyDatagram", "", Type::kNone, ""},
        GrammarRow{"BytesAfterNulAreNotSeen",
                   std::string("<Command>", 9) + std::string(1, '\0') + TypeLiteral("AlertCount") + "<Data>3</Data>",
                   Type::kNone, ""},
        GrammarRow{"NulInsideDataCutsIt",
                   "<Command>" + TypeLiteral("AlertCount") + "<Data>8" + std::string(1, '\0') + "</Data>", Type::kNone,
                   ""}),
    [](const ::testing::TestParamInfo<GrammarRow>& info) { return std::string(info.param.name); });

// The expected value is a LONG, 32 bits wide, which sets the limits that the overflow rows check.
struct NumberRow {
  const char* name;
  std::string data;
  LONG value;
};

void PrintTo(const NumberRow& row, std::ostream* out) { *out << row.name; }

class ViewerNumberTest : public ::testing::TestWithParam<NumberRow> {};

// Whatever follows the number is ignored, and text without a leading number reads as 0, so a
// caller cannot tell "abc" or "" from "0".
TEST_P(ViewerNumberTest, ReadsTheLeadingDecimalNumber) { EXPECT_EQ(ViewerDataNumber(GetParam().data), GetParam().value); }

// Values beyond 32 bits stop at the nearest limit instead of wrapping: 99999999999 becomes
// 2147483647. The lower limit is written as -2147483647 - 1 because 2147483648 on its own does not
// fit a 32-bit int.
INSTANTIATE_TEST_SUITE_P(
    Rows, ViewerNumberTest,
    ::testing::Values(NumberRow{"Digits", "3", 3}, NumberRow{"LeadingSpaces", "  42", 42},
                      NumberRow{"DigitsThenLetters", "12abc", 12}, NumberRow{"LettersOnly", "abc", 0},
                      NumberRow{"Negative", "-4", -4}, NumberRow{"Empty", "", 0},
                      NumberRow{"OverflowClamps", "99999999999", 2147483647},
                      NumberRow{"UnderflowClamps", "-99999999999", -2147483647 - 1}),
    [](const ::testing::TestParamInfo<NumberRow>& info) { return std::string(info.param.name); });

// There is no third outcome for malformed text; whatever is not the word "true" is expected to be
// false.
struct TruthRow {
  const char* name;
  std::string data;
  bool isTrue;
};

void PrintTo(const TruthRow& row, std::ostream* out) { *out << row.name; }

class ViewerTruthTest : public ::testing::TestWithParam<TruthRow> {};

TEST_P(ViewerTruthTest, IsTrueOnlyForTheWholeWordInAnyCase) {
  EXPECT_EQ(ViewerDataIsTrue(GetParam().data), GetParam().isTrue);
}

// Letter case is ignored but length is not: "tRuE" passes, while "true " and "trueish" fail.
// Leading white space is refused here, although the number reader skips it.
INSTANTIATE_TEST_SUITE_P(
    Rows, ViewerTruthTest,
    ::testing::Values(TruthRow{"Lower", "true", true}, TruthRow{"Upper", "TRUE", true},
                      TruthRow{"Mixed", "tRuE", true}, TruthRow{"Yes", "yes", false}, TruthRow{"Empty", "", false},
                      TruthRow{"SpaceBefore", " true", false}, TruthRow{"SpaceAfter", "true ", false},
                      TruthRow{"Longer", "trueish", false}),
    [](const ::testing::TestParamInfo<TruthRow>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sentrel::testing
