// OID text in the manager API's named form, and reading text back into arcs.
#include "platform/oid_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace {

// Arcs and the text they must render to. The same row also drives the reverse check, so its text
// has to be readable by OidFromText.
struct ToTextRow {
  std::vector<uint32_t> arcs;
  std::string text;
};

// The arcs joined by underscores: a test name, and what a failure prints for the row.
std::string ArcsName(const ToTextRow& row) {
  // GoogleTest needs a non-empty name of letters, digits and underscores, which rules out the OID
  // text with its dots and leaves the empty row in need of a word. Distinct arcs give distinct
  // names, such as Arcs_2_5_4, as a suite requires.
  if (row.arcs.empty()) return "NoArcs";
  std::string name = "Arcs";
  for (const uint32_t arc : row.arcs) name += "_" + std::to_string(arc);
  return name;
}

void PrintTo(const ToTextRow& row, std::ostream* out) { *out << ArcsName(row); }

class OidToTextTable : public testing::TestWithParam<ToTextRow> {};

// Checks both directions from one row. The empty list is left out of the way back: it renders as
// an empty text, which OidFromText refuses.
TEST_P(OidToTextTable, NamesTheStandardPrefixOnly) {
  EXPECT_EQ(OidToText(GetParam().arcs), GetParam().text);
  // Every rendered text reads back to the same arcs.
  if (!GetParam().arcs.empty()) {
    EXPECT_EQ(OidFromText(GetParam().text), std::optional(GetParam().arcs));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OidToTextTable,
    testing::Values(
        ToTextRow{{}, ""},
        ToTextRow{{1}, ".iso"},
        ToTextRow{{1, 3, 6, 1, 4, 1, 3183, 1, 1}, ".iso.org.dod.internet.private.enterprises.3183.1.1"},
        ToTextRow{{1, 3, 6, 1, 2, 1, 1, 3, 0}, ".iso.org.dod.internet.mgmt.mib-2.1.3.0"},
        ToTextRow{{1, 3, 6, 1, 1, 7}, ".iso.org.dod.internet.directory.7"},
        ToTextRow{{1, 3, 6, 1, 3}, ".iso.org.dod.internet.experimental"},
        ToTextRow{{1, 3, 6, 1, 5, 5}, ".iso.org.dod.internet.security.5"},
        ToTextRow{{1, 3, 6, 1, 6, 3, 1}, ".iso.org.dod.internet.snmpV2.3.1"},
        // After the first unnamed arc everything is a number, even where a name would fit.
        ToTextRow{{1, 3, 6, 1, 7, 1}, ".iso.org.dod.internet.7.1"},
        ToTextRow{{1, 2, 6, 1}, ".iso.2.6.1"},
        ToTextRow{{2, 5, 4}, ".2.5.4"},
        ToTextRow{{0, 0}, ".0.0"},
        ToTextRow{{1, 3, 6, 1, 4, 2}, ".iso.org.dod.internet.private.2"},
        ToTextRow{{1, 3, 6, 1, 4, 1, 4294967295u}, ".iso.org.dod.internet.private.enterprises.4294967295"}),
    [](const testing::TestParamInfo<ToTextRow>& info) { return ArcsName(info.param); });

// The name labels the test, since several texts here share the same arcs. An arcs value of nullopt
// means the text must be refused as a whole, with no partial result.
struct FromTextRow {
  const char* name;
  std::string text;
  std::optional<std::vector<uint32_t>> arcs;
};

void PrintTo(const FromTextRow& row, std::ostream* out) { *out << row.name; }

class OidFromTextTable : public testing::TestWithParam<FromTextRow> {};

TEST_P(OidFromTextTable, ReadsNamedNumericAndMixedForms) {
  EXPECT_EQ(OidFromText(GetParam().text), GetParam().arcs) << GetParam().text;
}

using Arcs = std::vector<uint32_t>;

// Names match in any letter case, but only in their place. A number that has a name keeps the path
// going, so .iso.3.dod.1.private is read; after 7, which has none, enterprises is refused.
// ArcOverUint32 is one above the largest arc, 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Cases, OidFromTextTable,
    testing::Values(
        FromTextRow{"NumericWithLeadingDot", ".1.3.6.1.4.1.3183.1.1", Arcs{1, 3, 6, 1, 4, 1, 3183, 1, 1}},
        FromTextRow{"NumericWithoutLeadingDot", "1.3.6.1.4.1.3183.1.1", Arcs{1, 3, 6, 1, 4, 1, 3183, 1, 1}},
        FromTextRow{"NamedInMixedCase", ".ISO.Org.DOD.internet.PRIVATE.enterprises.3183.1.1",
                    Arcs{1, 3, 6, 1, 4, 1, 3183, 1, 1}},
        FromTextRow{"NamesAndNumbersMixed", ".iso.3.dod.1.private", Arcs{1, 3, 6, 1, 4}},
        FromTextRow{"SnmpV2InLowerCase", ".iso.org.dod.internet.snmpv2", Arcs{1, 3, 6, 1, 6}},
        FromTextRow{"Empty", "", std::nullopt},
        FromTextRow{"OnlyADot", ".", std::nullopt},
        FromTextRow{"EmptyArc", ".1..3", std::nullopt},
        FromTextRow{"TrailingDot", ".1.3.", std::nullopt},
        FromTextRow{"NegativeArc", ".1.-3", std::nullopt},
        FromTextRow{"PlusSignedArc", ".1.+3", std::nullopt},
        FromTextRow{"LetterAfterDigits", ".1.3x", std::nullopt},
        FromTextRow{"ArcOverUint32", ".1.4294967296", std::nullopt},
        FromTextRow{"NameOutOfPlace", ".org", std::nullopt},
        FromTextRow{"NameAfterANumber", ".iso.org.dod.internet.7.enterprises", std::nullopt},
        FromTextRow{"TrailingBlank", ".iso.org.dod.internet.private.enterprises.3183.1.1 ", std::nullopt},
        FromTextRow{"UnknownName", ".iso.org.dod.intranet", std::nullopt}),
    [](const testing::TestParamInfo<FromTextRow>& info) { return std::string(info.param.name); });

TEST(OidText, NumericFormAndArcLimit) {
  EXPECT_EQ(OidToNumericText(Arcs{1, 3, 6, 1}), ".1.3.6.1");
  std::string text = ".1";
  // One arc to begin with and 127 more make 128, the longest OID accepted; the 129th is refused.
  // The BER reader's test sets the same limit for encoded OIDs.
  for (int i = 1; i < 128; ++i) text += ".1";
  EXPECT_TRUE(OidFromText(text));
  EXPECT_FALSE(OidFromText(text + ".1"));
}

}  // namespace
