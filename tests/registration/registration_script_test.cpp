// The registration-script language without I/O: variable replacement, the reader's trees
// and its errors, and the embedded scripts being the files the resource script names.
#include "platform/resource_data.h"
#include "registration/run_program.h"
#include "service/registration_script.h"

#include <gtest/gtest.h>

#include <ostream>

namespace {

using sentrel::service::ExpandScriptVariables;
using sentrel::service::ParseRegistrationScript;
using sentrel::service::ScriptEntry;
using sentrel::service::ScriptError;
using sentrel::service::ScriptTree;

// Checks the registration-script language as text in, tree or error out, with nothing written to a
// registry. A script goes through two stages: the program's path, its single quotes doubled,
// replaces %MODULE%, and the text is then parsed into roots with nested keys and values. Both
// stages return a variant, so the tables say whether a result or an error is due. The last tests
// compare embedded resources with their source files and check the errors of failed lookups.
struct ExpandRow {
  const char* name;
  const char* script;
  std::optional<std::string> expanded;
};

void PrintTo(const ExpandRow& row, std::ostream* out) { *out << row.name; }

class ScriptVariables : public ::testing::TestWithParam<ExpandRow> {};

TEST_P(ScriptVariables, ReplaceOnlyModuleAndDoublePercent) {
  // The path is passed with its quote already doubled, since expansion inserts it as it stands;
  // the doubling is the work of ModuleReplacement.
  const auto result = ExpandScriptVariables(GetParam().script, "/opt/it''s/QRX");
  if (GetParam().expanded) {
    ASSERT_TRUE(std::holds_alternative<std::string>(result));
    EXPECT_EQ(std::get<std::string>(result), *GetParam().expanded);
  } else {
    EXPECT_TRUE(std::holds_alternative<ScriptError>(result));
  }
}

// Each %% becomes one percent sign and the result isn't scanned again: %%MODULE%% gives %MODULE%,
// not the path. An unknown name or an unpaired percent is an error and isn't left in the text.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptVariables,
    ::testing::Values(ExpandRow{"Module", "s '%MODULE%'", "s '/opt/it''s/QRX'"},
                      ExpandRow{"ModuleAnyCase", "%module%", "/opt/it''s/QRX"},
                      ExpandRow{"DoublePercent", "100%%", "100%"},
                      ExpandRow{"EscapedName", "%%MODULE%%", "%MODULE%"},
                      ExpandRow{"OtherName", "%APPID%", std::nullopt},
                      ExpandRow{"LonePercent", "50% off", std::nullopt},
                      ExpandRow{"NoVariables", "HKCR { }", "HKCR { }"}),
    [](const ::testing::TestParamInfo<ExpandRow>& info) { return info.param.name; });

TEST(ModuleReplacement, DoublesEverySingleQuote) {
  EXPECT_EQ(sentrel::service::ModuleReplacement("/a/it's/b'"), "/a/it''s/b''");
}

struct ParseRow {
  const char* name;
  const char* script;
  bool valid;
};

void PrintTo(const ParseRow& row, std::ostream* out) { *out << row.name; }

class ScriptReader : public ::testing::TestWithParam<ParseRow> {};

TEST_P(ScriptReader, AcceptsOnlyTheForms) {
  const auto result = ParseRegistrationScript(GetParam().script);
  EXPECT_EQ(std::holds_alternative<ScriptTree>(result), GetParam().valid);
}

// val and ForceRemove are keywords: a name has to follow the first and a key the second, so both
// rows fail where an ordinary key name would pass. At least one root is needed, so blanks alone
// fail too.
INSTANTIATE_TEST_SUITE_P(
    Table, ScriptReader,
    ::testing::Values(ParseRow{"Minimal", "HKCR { A = s 'x' }", true},
                      ParseRow{"LongRootName", "HKEY_LOCAL_MACHINE { A }", true},
                      ParseRow{"TwoRoots", "HKCR { A } HKLM { B }", true},
                      ParseRow{"UnknownRoot", "HKXX { A }", false},
                      ParseRow{"RootWithoutBlock", "HKCR", false},
                      ParseRow{"MissingClose", "HKCR { A = s 'x' ", false},
                      ParseRow{"UnterminatedQuote", "HKCR { A = s 'x }", false},
                      ParseRow{"NonStringType", "HKCR { A = d '1' }", false},
                      ParseRow{"ValueWithoutName", "HKCR { val = s 'x' }", false},
                      ParseRow{"ValueWithoutEquals", "HKCR { val V s 'x' }", false},
                      ParseRow{"MissingData", "HKCR { A = s }", false},
                      ParseRow{"FlagWithoutKey", "HKCR { ForceRemove }", false},
                      ParseRow{"StrayClose", "HKCR { A } }", false},
                      ParseRow{"Empty", "   ", false}),
    [](const ::testing::TestParamInfo<ParseRow>& info) { return info.param.name; });

TEST(ScriptReaderTree, KeepsQuotesMarksAndOrder) {
  // Here a brace that touches its text belongs to the name, as in {GUID-1}, while one set off by
  // blanks opens or closes a block. A doubled quote inside a quoted word stands for one.
  const auto result = ParseRegistrationScript(
      "HKCR { NoRemove 'it''s' = s 'a''b' { val 'v w' = s 'x' ForceRemove {GUID-1} Sub } }");
  ASSERT_TRUE(std::holds_alternative<ScriptTree>(result));
  const ScriptTree& tree = std::get<ScriptTree>(result);
  ASSERT_EQ(tree.roots.size(), 1u);
  EXPECT_EQ(tree.roots[0].root, HKEY_CLASSES_ROOT);
  ASSERT_EQ(tree.roots[0].children.size(), 1u);
  const ScriptEntry& key = tree.roots[0].children[0];
  EXPECT_EQ(key.name, "it's");
  EXPECT_EQ(key.text, "a'b");
  EXPECT_TRUE(key.noRemove);
  ASSERT_EQ(key.children.size(), 3u);
  // Values and subkeys share one list in script order, so val sits at index 0 ahead of the keys.
  EXPECT_EQ(key.children[0].kind, ScriptEntry::Kind::Value);
  EXPECT_EQ(key.children[0].name, "v w");
  EXPECT_EQ(key.children[0].text, "x");
  EXPECT_EQ(key.children[1].name, "{GUID-1}");
  EXPECT_TRUE(key.children[1].forceRemove);
  // A key without data has no text at all, which differs from an empty default value.
  EXPECT_FALSE(key.children[1].text.has_value());
  EXPECT_EQ(key.children[2].name, "Sub");
}

// A file that can't be opened reads as empty, so a wrong SENTREL_SOURCE_DIR shows up as a mismatch
// against a non-empty resource.
std::string SourceFile(const char* relative) {
  const char* dir = std::getenv("SENTREL_SOURCE_DIR");
  return sentrel::testing::ReadWholeFile(std::string(dir != nullptr ? dir : ".") + "/" + relative);
}

std::string EmbeddedText(const char* type, WORD id) {
  const auto bytes = sentrel::platform::ProgramResource(type, id);
  return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

TEST(EmbeddedResources, AreTheFilesTheResourceScriptNames) {
  EXPECT_EQ(EmbeddedText("REGISTRY", 101), SourceFile("resources/QRXSentrelManager.rgs"));
  EXPECT_EQ(EmbeddedText("REGISTRY", 102), SourceFile("resources/QRXSentrelMgr.rgs"));
  EXPECT_EQ(EmbeddedText("TYPELIB", 1), SourceFile("resources/QRXSentrelManager.idl"));
  EXPECT_TRUE(std::holds_alternative<ScriptTree>(ParseRegistrationScript(EmbeddedText("REGISTRY", 101))));
}

TEST(EmbeddedResources, MissingOnesFailWithTheSystemsErrors) {
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(103), "REGISTRY"), nullptr);
  // Has to be read straight after the failed lookup, as a later call may overwrite it. Id 103 is
  // missing under a known type, whereas NOSUCHTYPE fails on the type itself.
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_NAME_NOT_FOUND));
  EXPECT_EQ(FindResourceA(nullptr, MAKEINTRESOURCEA(101), "NOSUCHTYPE"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_TYPE_NOT_FOUND));
  // Type names match in any case: registry finds REGISTRY.
  HRSRC found = FindResourceA(nullptr, MAKEINTRESOURCEA(102), "registry");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(SizeofResource(nullptr, found), EmbeddedText("REGISTRY", 102).size());
}

}  // namespace
