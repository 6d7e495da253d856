// sentrel-console against a local server over the private bus: operations and their
// HRESULT names and exit statuses, watch as text and JSON until a signal, and the error
// when no receiver can be reached.
#include "dbus/bus_environment.h"
#include "dbus/child_process.h"
#include "platform/com_ptr.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <ostream>

namespace {

using namespace sentrel::testing;
using sentrel::platform::ComPtr;

// Runs the sentrel-console program as a separate process and judges it by what it prints and how
// it exits. One-shot commands go through RunConsole, which collects the whole output, while watch
// needs a ChildProcess, as its lines are read while it still runs and it ends only on a signal.
// The fixtures build on NoServerLeftTest, so each test begins without a server and the console's
// own call has to start one.
std::string Console() { return BinaryDir() + "/sentrel-console"; }

// The command's output (stdout and stderr) and its exit status.
std::pair<std::string, int> RunConsole(const std::string& args) {
  const std::string marker = "\nexit=";
  // The shell prints the status after the output because RunCommand returns text only. The
  // arguments are pasted in unquoted, so the shell splits them at spaces.
  std::string output = RunCommand(Console() + " " + args + " 2>&1; printf '" + "\\nexit=%d" + "' $?");
  // Searches from the end, so the same text within the console's own output is not taken for the
  // marker.
  const std::size_t at = output.rfind(marker);
  // -1 cannot be mistaken for a real status, which lies between 0 and 255.
  if (at == std::string::npos) return {output, -1};
  // "S_OK\n\nexit=0" splits into "S_OK\n" and 0: the marker's own newline is cut off and the
  // command's is kept.
  return {output.substr(0, at), std::atoi(output.c_str() + at + marker.size())};
}

class ConsoleTest : public NoServerLeftTest {};

struct OperationCase {
  const char* name;
  const char* args;
  const char* printed;
  int exitCode;
};

void PrintTo(const OperationCase& row, std::ostream* out) { *out << row.name; }

class ConsoleOperationTest : public NoServerLeftTest, public ::testing::WithParamInterface<OperationCase> {};

// S_FALSE is a success code, so rows that print it still expect exit status 0.
TEST_P(ConsoleOperationTest, PrintsTheHresultByNameAndExitsByItsSuccess) {
  const auto [output, exitCode] = RunConsole(GetParam().args);
  EXPECT_EQ(output, std::string(GetParam().printed) + "\n");
  EXPECT_EQ(exitCode, GetParam().exitCode);
}

INSTANTIATE_TEST_SUITE_P(Operations, ConsoleOperationTest,
                         ::testing::Values(OperationCase{"Init", "init", "S_OK", 0},
                                           OperationCase{"Reload", "reload", "S_FALSE", 0},
                                           OperationCase{"Stop", "stop", "S_OK", 0},
                                           OperationCase{"DisplayHidden", "display 0", "S_FALSE", 0},
                                           OperationCase{"DisplayShown", "display 1", "S_OK", 0},
                                           OperationCase{"OptionsShown", "options 1", "S_OK", 0}),
                         [](const ::testing::TestParamInfo<OperationCase>& info) { return std::string(info.param.name); });

TEST_F(ConsoleTest, ConsoleRejectsBadArgumentsWithoutReachingTheReceiver) {
  // Covers a missing command, a missing, wrong or surplus argument, an unknown option and an
  // unknown command.
  for (const char* args : {"", "display", "display 2", "options yes", "init now", "watch --loud", "frobnicate"}) {
    const auto [output, exitCode] = RunConsole(args);
    EXPECT_EQ(exitCode, 2) << args;
    EXPECT_NE(output.find("usage: sentrel-console"), std::string::npos) << args;
  }
  // The name is still free, so none of the refused commands above started the server.
  EXPECT_FALSE(NameOwned());
  for (const char* args : {"--help", "watch --help", "display --help"}) {
    const auto [output, exitCode] = RunConsole(args);
    EXPECT_EQ(exitCode, 0) << args;
    // rfind with position 0 matches only at the start, so the help has to open with the usage
    // line.
    EXPECT_EQ(output.rfind("usage: sentrel-console", 0), 0u) << args;
  }
}

TEST_F(ConsoleTest, ConsoleSaysSoWhenNoReceiverIsRegistered) {
  const std::string empty = BusEnvironment::bus().directory() + "/empty-registry.db";
  // The variable is set for this one command, so the registry used by the test process and later
  // tests stays as it is.
  const std::string result = RunCommand("SENTREL_REGISTRY=" + empty + " " + Console() + " init 2>&1; echo exit=$?");
  EXPECT_NE(result.find("sentrel-console: no receiver on the session bus (is QRXSentrelManager registered and running?)"),
            std::string::npos)
      << result;
  EXPECT_NE(result.find("REGDB_E_CLASSNOTREG"), std::string::npos) << result;
  EXPECT_NE(result.find("exit=1"), std::string::npos) << result;
}

struct WatchCase {
  const char* name;
  bool json;
  int signal;
  const char* expected;  // the line after its timestamp
};

void PrintTo(const WatchCase& row, std::ostream* out) { *out << row.name; }

class ConsoleWatchTest : public NoServerLeftTest, public ::testing::WithParamInterface<WatchCase> {};

// Follows one watch through its whole life: its own Init brings the first event, a Stop from
// another client brings the second, and the signal ends it.
TEST_P(ConsoleWatchTest, PrintsEachEventUntilSignalledThenUnsubscribesAndExitsZero) {
  std::vector<std::string> argv{Console(), "watch", "--init"};
  if (GetParam().json) argv.push_back("--json");
  ChildProcess watch(argv);
  ASSERT_TRUE(watch.started());
  // --init: the watch's own Init fires the first alert at its subscription.
  std::optional<std::string> line = watch.ReadLine(15s);
  ASSERT_TRUE(line);
  // Skips the timestamp, which differs on every run: the text form goes on after the first space,
  // the JSON form at its event key.
  const std::size_t body = GetParam().json ? line->find("\"event\"") : line->find(' ') + 1;
  EXPECT_EQ(line->substr(body), GetParam().expected);
  // The time is checked only by the first two digits of the year and by its place at the start of
  // the line.
  EXPECT_EQ(line->find(GetParam().json ? "{\"time\":\"20" : "20"), 0u) << *line;
  // A second client, in the test process, that reaches the server the watch is using. Its
  // reference ends with the test body, before TearDown waits for the server to go.
  ComPtr<IQRXSentrelMgr> manager;
  ASSERT_EQ(CoCreateInstance(CLSID_QRXSentrelMgr, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRXSentrelMgr, manager.put_void()),
            S_OK);
  // Called from here, yet the health event must arrive at the watch, which shows that events reach
  // subscribers other than the caller.
  ASSERT_EQ(manager->Stop(), S_OK);
  line = watch.ReadLine(5s);
  ASSERT_TRUE(line);
  // Looks only for the health part, by name and by number, and leaves the rest of the line open.
  EXPECT_NE(line->find(GetParam().json ? "\"health\":\"critical\",\"healthValue\":2" : "health=critical(2)"),
            std::string::npos)
      << *line;
  watch.Signal(GetParam().signal);
  // Status 0 requires the watch to handle the signal and return normally; a process killed by
  // SIGINT or SIGTERM would not report it.
  EXPECT_EQ(watch.Wait(5s), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, ConsoleWatchTest,
    ::testing::Values(WatchCase{"TextUntilSigint", false, SIGINT, "AlertTrigger server=server-a count=1 statusbar=1"},
                      WatchCase{"JsonUntilSigterm", true, SIGTERM,
                                "\"event\":\"AlertTrigger\",\"server\":\"server-a\",\"count\":1,\"statusBar\":1}"}),
    [](const ::testing::TestParamInfo<WatchCase>& info) { return std::string(info.param.name); });

}  // namespace
