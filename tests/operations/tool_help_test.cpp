// Help and bad arguments, one convention per family: the reg.exe and regsvr32 look-alikes
// answer /? as their models do and --help as a Unix user expects; every tool prints help on
// standard output with exit 0, and bad arguments go to standard error with its usage.
#include "live_receiver.h"

namespace sentrel::operations {
namespace {

struct HelpRow {
  const char* name;
  const char* command;  // after the bin directory
  int status;
  const char* stdoutStarts;  // null: standard output stays empty
  const char* stderrHas;     // null: standard error stays empty
};

void PrintTo(const HelpRow& row, std::ostream* out) { *out << row.command; }

class ToolHelp : public ::testing::TestWithParam<HelpRow> {};

TEST_P(ToolHelp, FollowsItsFamilysConvention) {
  // Files of this row's own: the rows run at once as separate programs.
  const std::string dir = ::testing::TempDir();
  const std::string out = dir + "/help-" + GetParam().name + ".out";
  const std::string err = dir + "/help-" + GetParam().name + ".err";
  const int status = Shell("SENTREL_REGISTRY=" + Quoted(dir + "/help-registry.db") + " " + kBin + "/" +
                           GetParam().command + " > " + Quoted(out) + " 2> " + Quoted(err) + " < /dev/null");
  EXPECT_EQ(status, GetParam().status);
  const std::string said = ReadFile(out);
  const std::string complained = ReadFile(err);
  if (GetParam().stdoutStarts == nullptr) {
    EXPECT_EQ(said, "");
  } else {
    EXPECT_EQ(said.rfind(GetParam().stdoutStarts, 0), 0u) << said;
  }
  if (GetParam().stderrHas == nullptr) {
    EXPECT_EQ(complained, "");
  } else {
    EXPECT_NE(complained.find(GetParam().stderrHas), std::string::npos) << complained;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolHelp,
    ::testing::Values(
        HelpRow{"RegSlashQuestion", "sentrel-reg /?", 0, "SENTREL-REG Operation [Parameter List]", nullptr},
        HelpRow{"RegHelp", "sentrel-reg --help", 0, "SENTREL-REG Operation [Parameter List]", nullptr},
        HelpRow{"RegQuerySlashQuestion", "sentrel-reg query /?", 0, "SENTREL-REG Operation", nullptr},
        HelpRow{"RegQueryHelp", "sentrel-reg query --help", 0, "SENTREL-REG Operation", nullptr},
        HelpRow{"RegUnknownOperation", "sentrel-reg frobnicate", 1, nullptr, "ERROR: Invalid syntax."},
        HelpRow{"RegsvrSlashQuestion", "sentrel-regsvr /?", 0, "Usage: sentrel-regsvr [/u] [/s] LIBRARY", nullptr},
        HelpRow{"RegsvrHelp", "sentrel-regsvr --help", 0, "Usage: sentrel-regsvr [/u] [/s] LIBRARY", nullptr},
        HelpRow{"RegsvrNoLibrary", "sentrel-regsvr", 1, nullptr, "no library name specified\nUsage: sentrel-regsvr"},
        HelpRow{"RegsvrUnknownSwitch", "sentrel-regsvr /x lib.so", 1, nullptr, "unrecognized switch \"/x\""},
        HelpRow{"AlertsHelp", "sentrel-alerts --help", 0, "usage: sentrel-alerts", nullptr},
        HelpRow{"AlertsBadArgument", "sentrel-alerts --bogus", 2, nullptr, "unknown argument \"--bogus\"\nusage:"},
        HelpRow{"DecodeHelp", "sentrel-decode --help", 0, "usage: sentrel-decode", nullptr},
        HelpRow{"DecodeBadArgument", "sentrel-decode --bogus", 2, nullptr, "unexpected argument --bogus\nusage:"},
        HelpRow{"ConsoleHelp", "sentrel-console --help", 0, "usage: sentrel-console COMMAND", nullptr},
        HelpRow{"ConsoleStatusHelp", "sentrel-console status --help", 0, "usage: sentrel-console status", nullptr},
        HelpRow{"ConsoleWatchHelp", "sentrel-console watch --help", 0, "usage: sentrel-console watch", nullptr},
        HelpRow{"ConsoleUnknownCommand", "sentrel-console frobnicate", 2, nullptr, "unknown command \"frobnicate\"\nusage:"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sentrel::operations
