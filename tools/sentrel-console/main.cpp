// sentrel-console: a console client of the alert receiver. `watch` prints its events; init,
// reload, stop, display and options call one operation and print its HRESULT by name.
#include "tools/sentrel-console/hresult_names.h"
#include "tools/sentrel-console/receiver_connection.h"
#include "tools/sentrel-console/status.h"
#include "tools/sentrel-console/watch.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

// Looks the first argument up in kCommands, answers help, checks the remaining arguments and hands
// over to RunWatch, RunStatus or CallOperation. Arguments are checked before the receiver is
// contacted, so a mistyped call has no effect on it. Wrong usage exits 2, which keeps it apart
// from 1, a command that ran and failed. A new command needs a table entry and also its own
// branch, because CallOperation treats a name it does not test for as reload.
struct Command {
  const char* name;
  const char* usage;
  const char* help;
};

// The order here is the order of the usage listing. Each help text ends with its own newline,
// because main prints it without adding one.
constexpr Command kCommands[] = {
    {"watch", "watch [--init] [--json] [--once]",
     "Subscribes to the receiver's events and prints one line per event (time, event, server,\n"
     "count or health, status bar value) until interrupted with Ctrl-C or SIGTERM, then\n"
     "unsubscribes and exits 0.\n"
     "  --init  call Init once subscribed (the receiver starts listening for traps)\n"
     "  --json  one JSON object per line instead of text\n"
     "  --once  end (exit 1) when the receiver leaves the bus; without it watch says so, waits\n"
     "          for the receiver to come back and subscribes again\n"},
    {"status", "status [--address HOST:PORT]",
     "Prints the receiver's counters (traps received, accepted and malformed, alerts, journal\n"
     "failures, events, subscribers, viewer datagrams) from its metrics endpoint, by default the\n"
     "address in HKLM\\SOFTWARE\\Brennick\\Maravel\\Console\\Sentrel\\Metrics value Address\n"
     "(127.0.0.1:9162 when unset). Exit 0 printed, 1 no metrics there.\n"
     "  --address HOST:PORT  read the metrics served there instead\n"},
    {"init", "init", "Calls Init: the receiver loads its settings and starts listening for traps.\n"},
    {"reload", "reload", "Calls ReloadSettings: the receiver reads its settings again.\n"},
    {"stop", "stop", "Calls Stop: the receiver stops listening for traps.\n"},
    {"display", "display 0|1", "Calls LoadSTDisplay: hides (0) or shows (1) the receiver's status display.\n"},
    {"options", "options 0|1", "Calls LoadOptions: hides (0) or shows (1) the receiver's options.\n"},
};

// The stream is a parameter because requested help belongs on stdout and a usage error on stderr.
void PrintUsage(std::FILE* out) {
  std::fprintf(out, "usage: sentrel-console COMMAND [ARGS]\n       sentrel-console COMMAND --help\ncommands:\n");
  for (const Command& command : kCommands) std::fprintf(out, "  %s\n", command.usage);
  std::fprintf(out,
               "Reaches the receiver (QRXSentrelManager) over D-Bus: the session bus, or the system bus\n"
               "when it runs as a service; starts it when registered and not running. Operations print\n"
               "the answer's HRESULT by name and exit 0 when it succeeded, 1 when it failed.\n");
}

// Returns the exit status so that main can print the problem and leave in one statement.
int Usage(const char* problem) {
  std::fprintf(stderr, "sentrel-console: %s\n", problem);
  PrintUsage(stderr);
  return 2;
}

bool IsHelp(std::string_view arg) { return arg == "--help" || arg == "-h"; }

// "0" or "1" only: the operations take a show flag.
bool ParseShowFlag(const char* text, LONG* value) {
  // Whole strings are compared, so "01", "1 " and an empty argument are refused, and *value is
  // then left as it was.
  if (std::strcmp(text, "0") == 0 || std::strcmp(text, "1") == 0) {
    *value = text[0] - '0';
    return true;
  }
  return false;
}

// Expects a name main has already accepted. The flag reaches the receiver only for display and
// options.
int CallOperation(const std::string& name, LONG flag) {
  sentrel::platform::ComPtr<IQRXSentrelMgr> manager = ConnectToReceiver();
  // ConnectToReceiver has already printed the reason.
  if (!manager) return 1;
  HRESULT hr = E_UNEXPECTED;
  if (name == "init") {
    hr = manager->Init();
  } else if (name == "stop") {
    hr = manager->Stop();
  } else if (name == "display") {
    hr = manager->LoadSTDisplay(flag);
  } else if (name == "options") {
    hr = manager->LoadOptions(flag);
  } else {
    // ReloadSettings belongs to a second interface, so the manager is asked for that first. If the
    // query fails, its HRESULT is printed as the operation's answer and nothing is called.
    sentrel::platform::ComPtr<IUpdateSettings> settings;
    hr = manager.As(IID_IUpdateSettings, &settings);
    if (SUCCEEDED(hr)) hr = settings->ReloadSettings();
  }
  std::printf("%s\n", HresultName(hr).c_str());
  // S_FALSE counts as success: it is printed by name and the exit status is 0.
  return SUCCEEDED(hr) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage("no command given");
  const std::string name = argv[1];
  // Tested before the lookup, since "--help" is not in the table and would be reported as an
  // unknown command.
  if (IsHelp(name)) {
    PrintUsage(stdout);
    return 0;
  }
  const Command* command = nullptr;
  for (const Command& candidate : kCommands) {
    if (name == candidate.name) command = &candidate;
  }
  if (command == nullptr) return Usage(("unknown command \"" + name + "\"").c_str());
  // This scan runs before the per-command checks, so "display --help" prints help instead of
  // asking for 0 or 1. Help wins wherever it stands among the arguments.
  for (int i = 2; i < argc; ++i) {
    if (IsHelp(argv[i])) {
      std::printf("usage: sentrel-console %s\n%s", command->usage, command->help);
      return 0;
    }
  }
  if (name == "watch") {
    WatchOptions options;
    for (int i = 2; i < argc; ++i) {
      if (std::strcmp(argv[i], "--init") == 0) {
        options.init = true;
      } else if (std::strcmp(argv[i], "--json") == 0) {
        options.json = true;
      } else if (std::strcmp(argv[i], "--once") == 0) {
        options.once = true;
      } else {
        return Usage(("watch: unknown option \"" + std::string(argv[i]) + "\"").c_str());
      }
    }
    return RunWatch(options);
  }
  if (name == "status") {
    // Left empty, it tells RunStatus to use the configured address.
    std::string address;
    for (int i = 2; i < argc; ++i) {
      // The bound is checked before the value is taken, and ++i steps over that value so it is not
      // read as an option. When the option is repeated, the last address counts.
      if (std::strcmp(argv[i], "--address") == 0 && i + 1 < argc) {
        address = argv[++i];
      } else {
        return Usage(("status: unknown option \"" + std::string(argv[i]) + "\"").c_str());
      }
    }
    return RunStatus(address);
  }
  LONG flag = 0;
  if (name == "display" || name == "options") {
    // argc is tested first, so argv[2] is read only when it exists; 3 counts the program, the
    // command and the flag.
    if (argc != 3 || !ParseShowFlag(argv[2], &flag)) return Usage((name + ": give 0 or 1").c_str());
  } else if (argc != 2) {
    return Usage((name + ": takes no arguments").c_str());
  }
  return CallOperation(name, flag);
}
