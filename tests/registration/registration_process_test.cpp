// The registration commands and the command-line scan, each run as the real program
// against a registry and a unit directory of the test's own.
#include "manager/interfaces.h"
#include "registration/registry_reading.h"
#include "registration/run_program.h"
#include "support/temp_registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

namespace {

using sentrel::testing::BuiltProgram;
using sentrel::testing::ChildProcess;
using sentrel::testing::CreateKey;
using sentrel::testing::KeyExists;
using sentrel::testing::ReadString;
using sentrel::testing::RunToEnd;

// Starts the built program as a child process with registration switches, waits for its exit
// status, then looks from the test process at what was left in the registry, the unit directory
// and the bus policy directory. A shared fixture owns the temporary registry and passes both
// directories to the child through its environment. Two tables drive command sequences and
// command-line matching; the single tests cover odd paths, leftover keys and failures. The fixture
// is built anew for each test.
const std::string kAppIdKey = std::string("AppID\\") + SENTREL_APPID_TEXT;
const std::string kClassKey = std::string("CLSID\\") + SENTREL_CLSID_TEXT;
const std::string kTypeLibPathKey = std::string("TypeLib\\") + SENTREL_LIBID_TEXT + "\\1.0\\0\\win32";

class RegistrationTest : public ::testing::Test {
 protected:
  RegistrationTest() {
    // registry_ is declared before unitDir_ and so is ready here. The directory has to exist
    // before a run, because -Service reports a failure when it is missing.
    unitDir_ = registry_.directory() + "/units";
    std::filesystem::create_directory(unitDir_);
  }

  std::vector<std::string> Env() const {
    return {"SENTREL_SYSTEMD_UNIT_DIR=" + unitDir_, "SENTREL_DBUS_POLICY_DIR=" + registry_.directory()};
  }
  bool BusPolicyExists() const {
    return std::filesystem::exists(registry_.directory() + "/org.sentrel.QRXSentrelManager.QRXSentrelMgr.conf");
  }
  // Gives -1 for a child that is killed at the time limit or ends by a signal, so neither can pass
  // for success.
  int Run(const std::vector<std::string>& arguments, const std::string& program = BuiltProgram("QRXSentrelManager")) {
    return RunToEnd(program, arguments, Env());
  }
  bool UnitExists() const { return std::filesystem::exists(unitDir_ + "/QRXSentrelManager.service"); }
  // True only when all four keys are there. False therefore proves that at least one is gone, not
  // that the registry is empty.
  bool ClassesRegistered() const {
    return KeyExists(HKEY_CLASSES_ROOT, kClassKey + "\\LocalServer32") &&
           KeyExists(HKEY_CLASSES_ROOT, "QRXSentrelManager.QRXSentrelMgr.1\\CLSID") &&
           KeyExists(HKEY_CLASSES_ROOT, "QRXSentrelManager.QRXSentrelMgr\\CurVer") &&
           KeyExists(HKEY_CLASSES_ROOT, kTypeLibPathKey);
  }

  sentrel::testing::TempRegistry registry_;
  std::string unitDir_;
};

// The command lines run in order on one registry, and the state is checked after the last. An
// empty optional means the value must be absent, as ReadString gives nullopt then.
struct StateRow {
  const char* name;
  std::vector<std::vector<std::string>> runs;
  bool unit;
  bool appIdKey;
  std::optional<std::string> localService;
  std::optional<std::string> serviceParameters;
  bool classes;
};

void PrintTo(const StateRow& row, std::ostream* out) { *out << row.name; }

// WithParamInterface adds just the parameter; TestWithParam would bring in a second
// ::testing::Test base beside the fixture's.
class RegistrationStates : public RegistrationTest, public ::testing::WithParamInterface<StateRow> {};

TEST_P(RegistrationStates, LeaveTheStateOfTheirTable) {
  const StateRow& row = GetParam();
  // Stops at the first command that fails, since the checks below describe the end of the whole
  // sequence.
  for (const auto& arguments : row.runs) ASSERT_EQ(Run(arguments), 0) << arguments[0];

  EXPECT_EQ(UnitExists(), row.unit);
  // The system bus policy comes and goes with the service.
  EXPECT_EQ(BusPolicyExists(), row.unit);
  EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT, kAppIdKey), row.appIdKey);
  EXPECT_EQ(KeyExists(HKEY_CLASSES_ROOT, "AppID\\QRXSentrelManager.EXE"), row.appIdKey);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kAppIdKey, "LocalService"), row.localService);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kAppIdKey, "ServiceParameters"), row.serviceParameters);
  EXPECT_EQ(ClassesRegistered(), row.classes);
  if (row.appIdKey) {
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kAppIdKey), "QRXSentrelManager");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, "AppID\\QRXSentrelManager.EXE", "AppID"), SENTREL_APPID_TEXT);
  }
  if (row.classes) {
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kClassKey + "\\LocalServer32"), BuiltProgram("QRXSentrelManager"));
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kClassKey, "AppID"), SENTREL_APPID_TEXT);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kClassKey + "\\TypeLib"), SENTREL_LIBID_TEXT);
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kClassKey + "\\Programmable"));
  }
  if (row.unit) {
    const std::string unit = sentrel::testing::ReadWholeFile(unitDir_ + "/QRXSentrelManager.service");
    EXPECT_NE(unit.find("Type=notify\n"), std::string::npos);
    EXPECT_NE(unit.find("ExecStart=\"" + BuiltProgram("QRXSentrelManager") + "\"\n"), std::string::npos);
    // Searched as one string, so the two lines must be adjacent: in systemd Requires alone sets no
    // start order, After supplies it.
    EXPECT_NE(unit.find("Requires=dbus.service\nAfter=dbus.service\n"), std::string::npos);
    EXPECT_NE(unit.find("[Install]\nWantedBy=multi-user.target\n"), std::string::npos);
  }
  // Unregistration never removes the roots the scripts mark NoRemove.
  if (!row.classes && row.runs.size() > 1) {
    // A lone -UnregServer on a fresh registry may have no roots to keep, so only a longer
    // sequence, here ServiceThenUnregServer, gets to this check.
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "AppID"));
    EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, "CLSID"));
  }
}

// ServiceThenRegServer shows the two AppID values parting ways: the second command removes the
// unit, the policy and LocalService, while ServiceParameters stays at -Service. ServiceTwice
// expects the same state as Service, so repeating the command must change nothing checked here.
INSTANTIATE_TEST_SUITE_P(
    Sequences, RegistrationStates,
    ::testing::Values(
        StateRow{"RegServer", {{"-RegServer"}}, false, true, std::nullopt, std::nullopt, true},
        StateRow{"Service", {{"-Service"}}, true, true, "QRXSentrelManager", "-Service", true},
        StateRow{"ServiceTwice", {{"-Service"}, {"-Service"}}, true, true, "QRXSentrelManager", "-Service", true},
        StateRow{"ServiceThenRegServer", {{"-Service"}, {"-RegServer"}}, false, true, std::nullopt, "-Service", true},
        StateRow{"UnregServerNeverRegistered", {{"-UnregServer"}}, false, false, std::nullopt, std::nullopt, false},
        StateRow{"ServiceThenUnregServer", {{"-Service"}, {"-UnregServer"}}, false, false, std::nullopt,
                 std::nullopt, false}),
    [](const ::testing::TestParamInfo<StateRow>& info) { return info.param.name; });

struct SwitchRow {
  const char* name;
  std::vector<std::string> arguments;
  int exitCode;  // 2: the server path, on a program that was never registered
  bool registers;
};

void PrintTo(const SwitchRow& row, std::ostream* out) { *out << row.name; }

class CommandLineSwitches : public RegistrationTest, public ::testing::WithParamInterface<SwitchRow> {};

TEST_P(CommandLineSwitches, MatchOnlyAsTheLastWord) {
  const SwitchRow& row = GetParam();
  EXPECT_EQ(Run(row.arguments), row.exitCode);
  EXPECT_EQ(ClassesRegistered(), row.registers);
}

// Matching ignores case and takes a dash, a slash or a doubled dash, but the word must be exact: a
// trailing blank leads to the server path. Position counts too: -x -Service registers, -Service -x
// ends with 2. UnregServer ends with 0 although nothing was registered.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandLineSwitches,
    ::testing::Values(SwitchRow{"DashRegServer", {"-RegServer"}, 0, true},
                      SwitchRow{"TrailingBlank", {"-RegServer "}, 2, false},
                      SwitchRow{"SlashLowerCase", {"/regserver"}, 0, true},
                      SwitchRow{"SlashUpperCase", {"/REGSERVER"}, 0, true},
                      SwitchRow{"ServiceAfterAnotherWord", {"-x", "-Service"}, 0, true},
                      SwitchRow{"ServiceBeforeAnotherWord", {"-Service", "-x"}, 2, false},
                      SwitchRow{"Embedding", {"-Embedding"}, 2, false},
                      SwitchRow{"NoArguments", {}, 2, false},
                      SwitchRow{"WithoutSwitchCharacter", {"RegServer"}, 2, false},
                      SwitchRow{"DoubleDash", {"--RegServer"}, 0, true},
                      SwitchRow{"UnregServer", {"-UnregServer"}, 0, false}),
    [](const ::testing::TestParamInfo<SwitchRow>& info) { return info.param.name; });

// A registry that is no database at all: the receiver ends with that error (1009, of which
// the shell sees the low 8 bits), not as a program that was never registered (2), and the
// file stays as it was. (What it tells the event log before it knows whether it runs as a
// service goes to the system log.)
TEST_F(RegistrationTest, ADamagedRegistryEndsTheReceiverWithItsErrorAndIsLeftAsItIs) {
  const std::string garbage(4096, 'g');
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the child starts.
  std::ofstream(registry_.path(), std::ios::binary | std::ios::trunc) << garbage;
  // 1009 is 0x3F1, whose low byte 0xF1 makes the expected status 241.
  EXPECT_EQ(Run({}), ERROR_BADDB & 0xFF);
  std::ifstream in(registry_.path(), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), garbage);
}

// Copies the program into a directory of the given name under the registry's temp dir.
std::string CopyProgramInto(const std::string& base, const std::string& directoryName) {
  const std::string dir = base + "/" + directoryName;
  std::filesystem::create_directories(dir);
  const std::string copy = dir + "/QRXSentrelManager";
  // copy_file carries the permissions over, so the copy can be executed; it throws if the target
  // already exists.
  std::filesystem::copy_file(BuiltProgram("QRXSentrelManager"), copy);
  return copy;
}

// The child gets the path as argv[0], so the dash in my-tools comes ahead of the one that opens
// the switch.
TEST_F(RegistrationTest, PathWithDashFindsTheSwitchAfterIt) {
  const std::string program = CopyProgramInto(registry_.directory(), "my-tools");
  ASSERT_EQ(Run({"-RegServer"}, program), 0);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kClassKey + "\\LocalServer32"), program);
  ASSERT_EQ(Run({"-UnregServer"}, program), 0);
  EXPECT_FALSE(ClassesRegistered());
}

TEST_F(RegistrationTest, PathWithSingleQuoteIsStoredExactly) {
  // The name has a quote and a blank. Registration scripts put text between single quotes, where a
  // quote has to be doubled, yet the stored path must have just one.
  const std::string program = CopyProgramInto(registry_.directory(), "it's here");
  ASSERT_EQ(Run({"-RegServer"}, program), 0);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kClassKey + "\\LocalServer32"), program);
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kTypeLibPathKey), program);
}

TEST_F(RegistrationTest, ForceRemoveClearsAnOlderClassKey) {
  CreateKey(HKEY_CLASSES_ROOT, kClassKey + "\\Extra\\Deeper");
  CreateKey(HKEY_CLASSES_ROOT, kClassKey + "\\Programmable\\Old");
  ASSERT_EQ(Run({"-RegServer"}), 0);
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey + "\\Extra"));
  // Programmable is back but Old is not, which shows the key was created afresh and not just left
  // in place.
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kClassKey + "\\Programmable"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey + "\\Programmable\\Old"));
  EXPECT_TRUE(ClassesRegistered());
}

TEST_F(RegistrationTest, UnregistrationKeepsAKeyWithUnlistedSubkeys) {
  ASSERT_EQ(Run({"-RegServer"}), 0);
  // Added after registration, because -RegServer would clear it along with the old class key.
  CreateKey(HKEY_CLASSES_ROOT, kClassKey + "\\Extra");
  ASSERT_EQ(Run({"-UnregServer"}), 0);
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, kClassKey + "\\Extra"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, kClassKey + "\\LocalServer32"));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "QRXSentrelManager.QRXSentrelMgr"));
}

TEST_F(RegistrationTest, ServiceWithoutAUnitDirectoryShowsTheFailureAndRegistersAnyway) {
  // Started directly and not through Run, as the test needs another unit directory and the child's
  // stderr.
  ChildProcess child(BuiltProgram("QRXSentrelManager"), {"-Service"},
                     {"SENTREL_SYSTEMD_UNIT_DIR=" + registry_.directory() + "/no-such-dir",
                      "SENTREL_DBUS_POLICY_DIR=" + registry_.directory()});
  EXPECT_EQ(child.Wait(30000), 0);
  EXPECT_NE(child.Stderr().find("Couldn't open service manager"), std::string::npos) << child.Stderr();
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, kAppIdKey, "LocalService"), "QRXSentrelManager");
  EXPECT_TRUE(ClassesRegistered());
}

TEST_F(RegistrationTest, ReadOnlyRegistryFailsWithAccessDenied) {
  // This run succeeds, so the failure of the second one comes from the change to read-only.
  // ERROR_ACCESS_DENIED is 5 and fits in an exit status unmasked.
  ASSERT_EQ(Run({"-RegServer"}), 0);
  registry_.SetReadOnly(true);
  EXPECT_EQ(Run({"-RegServer"}), ERROR_ACCESS_DENIED);
}

}  // namespace
