// sentrel-reg: the registry from the command line, with reg.exe's syntax and output.
#include "reg_tool.h"

#include <cstdio>
#include <string>

namespace {

using sentrel::regtool::Switches;

// Turns the command line into a Switches record and hands it to the function for the chosen
// operation, whose result becomes the exit code. Help requests are answered before the switches
// are parsed. Parsing is mostly the same for every operation, and each operation then rejects the
// combinations it has no use for.
constexpr const char* kUsage =
    "SENTREL-REG Operation [Parameter List]\n"
    "\n"
    "  sentrel-reg query KEY [/v NAME | /ve] [/s]\n"
    "  sentrel-reg add KEY [/v NAME | /ve] [/t TYPE] [/d DATA] [/f] [/s SEPARATOR]\n"
    "  sentrel-reg delete KEY [/v NAME | /ve | /va] [/f]\n"
    "  sentrel-reg export KEY FILE [/y]\n"
    "  sentrel-reg import FILE\n"
    "\n"
    "  KEY   ROOT\\SubKey, ROOT being HKLM, HKCU, HKCR or HKU (or their long names)\n"
    "  TYPE  REG_SZ, REG_MULTI_SZ, REG_EXPAND_SZ, REG_DWORD, REG_QWORD, REG_BINARY, REG_NONE\n"
    "\n"
    "The registry database is $SENTREL_REGISTRY, else /var/lib/qrxsentrel/registry.db.\n";

std::string Lower(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return text;
}

// Fills switches from argv[2...]; false on an unknown switch or one missing its argument.
bool ParseSwitches(const std::string& command, int argc, char** argv, Switches& switches) {
  // Starts at 2, after the program name and the operation.
  for (int i = 2; i < argc; ++i) {
    // The lowered copy serves for matching switches. Names, data and paths are taken from argv
    // with their case intact.
    std::string word = Lower(argv[i]);
    // A leading dash works like a slash, so "-v" means "/v".
    if (!word.empty() && word[0] == '-') word[0] = '/';
    // Takes the following word whatever it looks like, so "/d -5" and "/d /f" both work as data.
    // It fails if the switch was given before or is the last word.
    auto takeNext = [&](std::string& into, bool& given) {
      if (given || i + 1 >= argc) return false;
      into = argv[++i];
      given = true;
      return true;
    };
    if (word == "/v") {
      if (!takeNext(switches.value, switches.valueGiven)) return false;
    } else if (word == "/t") {
      if (!takeNext(switches.type, switches.typeGiven)) return false;
    } else if (word == "/d") {
      if (!takeNext(switches.data, switches.dataGiven)) return false;
    } else if (word == "/s" && command == "add") {
      // For add, /s takes a separator. For other operations it is a plain flag for recursion, so
      // this test must come first.
      if (!takeNext(switches.separator, switches.separatorGiven)) return false;
    } else if (word == "/s") {
      switches.recursive = true;
    } else if (word == "/ve") {
      switches.defaultValue = true;
    } else if (word == "/va") {
      switches.allValues = true;
    } else if (word == "/f" && command != "export") {
      switches.force = true;
    } else if (word == "/y" && command == "export") {
      switches.force = true;
    } else {
      // Words that match no switch land here, which lets a file path such as /tmp/out.reg through.
      // "/f" after export also lands here and then fails that command's check on the number of
      // positional words.
      switches.positional.emplace_back(argv[i]);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  // Running without an operation is an error: usage goes to standard error and the exit code is 1,
  // unlike the help requests below.
  if (argc < 2) return sentrel::regtool::Fail(std::string("ERROR: Invalid syntax.\n") + kUsage);
  const std::string command = Lower(argv[1]);
  // "/?" as reg.exe answers it; "--help" (or "-h") as a Unix user expects: usage on
  // standard output, exit 0, also after an operation's name.
  auto isHelp = [](const std::string& word) { return word == "/?" || word == "-?" || word == "--help" || word == "-h"; };
  if (isHelp(command)) {
    std::printf("%s", kUsage);
    return 0;
  }
  // Help after an operation counts when it is the sole further word. In a longer command line,
  // "/?" is treated as a positional word.
  if (argc == 3 && isHelp(argv[2])) {
    std::printf("%s", kUsage);
    return 0;
  }
  Switches switches;
  // Switches are parsed before the operation's name is checked, so a missing argument is reported
  // first even for an unknown operation.
  if (!ParseSwitches(command, argc, argv, switches)) return sentrel::regtool::SyntaxError(command);
  if (command == "query") return sentrel::regtool::Query(switches);
  if (command == "add") return sentrel::regtool::Add(switches);
  if (command == "delete") return sentrel::regtool::Delete(switches);
  if (command == "export") return sentrel::regtool::Export(switches);
  if (command == "import") return sentrel::regtool::Import(switches);
  return sentrel::regtool::Fail("ERROR: Invalid syntax.\nType \"SENTREL-REG /?\" for usage.");
}
