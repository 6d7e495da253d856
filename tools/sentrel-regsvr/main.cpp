// sentrel-regsvr [/u] [/s] LIBRARY: loads an in-process server library and calls its
// DllRegisterServer (or, with /u, DllUnregisterServer), with regsvr32's messages and exit codes.
#include "platform/com.h"
#include "platform/com_library.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace {

// regsvr32's exit codes.
constexpr int kFailArgs = 1;
constexpr int kFailLoad = 3;
constexpr int kFailEntry = 4;
constexpr int kFailRegister = 5;

// The letter must be given in lower case; the arithmetic derives its capital, so 'u' (117 - 97 +
// 65 = 85) also accepts 'U'.
bool IsSwitch(std::string_view arg, char letter) {
  return arg.size() == 2 && (arg[0] == '/' || arg[0] == '-') &&
         (arg[1] == letter || arg[1] == letter - 'a' + 'A');
}

constexpr const char* kUsage =
    "Usage: sentrel-regsvr [/u] [/s] LIBRARY\n"
    "Registers an in-process server library: loads LIBRARY and calls its DllRegisterServer.\n"
    "  /u  unregister: calls DllUnregisterServer instead\n"
    "  /s  silent: prints nothing\n"
    "Switches start with / or -, in any letter case. The registry written is $SENTREL_REGISTRY,\n"
    "else /var/lib/qrxsentrel/registry.db.\n"
    "Exit status: 0 success, 1 bad arguments, 3 the library did not load, 4 the entry point is\n"
    "missing, 5 the call failed.\n";

// Bad arguments: what was wrong and the usage, on standard error.
int Usage(const std::string& problem) {
  std::fprintf(stderr, "sentrel-regsvr: %s\n%s", problem.c_str(), kUsage);
  return kFailArgs;
}

bool IsHelp(std::string_view arg) { return arg == "/?" || arg == "-?" || arg == "--help" || arg == "-h"; }

}  // namespace

int main(int argc, char** argv) {
  bool unregister = false;
  bool silent = false;
  std::string library;
  // Help is looked for in a pass of its own, so it wins over bad arguments anywhere on the line:
  // /x /? prints the usage and returns 0.
  for (int i = 1; i < argc; ++i) {
    if (IsHelp(argv[i])) {
      std::printf("%s", kUsage);
      return 0;
    }
  }
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (IsSwitch(arg, 'u')) {
      unregister = true;
    } else if (IsSwitch(arg, 's')) {
      silent = true;
    } else if ((arg.size() == 2 && (arg[0] == '/' || arg[0] == '-')) || arg.starts_with("--")) {
      // Two-character arguments and those starting with -- count as mistyped switches here, so /x
      // is refused while /lib/x.so goes on as a path.
      return Usage("unrecognized switch \"" + std::string(arg) + "\"");
    } else if (library.empty() && !arg.empty()) {
      // Not a switch: on POSIX a path may well begin with '/'.
      library = arg;
    } else {
      // Reached by an empty argument, or by a second name once library is set.
      return Usage(arg.empty() ? "an empty library name" : "one library at a time");
    }
  }
  if (library.empty()) return Usage("no library name specified");

  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  std::string reason;
  sentrel::platform::LoadedLibrary* loaded = sentrel::platform::LoadServerLibrary(library, &reason);
  if (loaded == nullptr) {
    // The silent switch holds back the messages from here on, but the exit code still tells the
    // outcome. Argument errors found above are printed regardless.
    if (!silent) std::printf("The module \"%s\" failed to load.\n%s\n", library.c_str(), reason.c_str());
    return kFailLoad;
  }
  // Both entry points are called through the same function type, so one pointer serves registering
  // and unregistering.
  auto call = reinterpret_cast<DllRegisterServerFn>(sentrel::platform::FindLibraryExport(loaded, entry));
  if (call == nullptr) {
    if (!silent) {
      std::printf("The module \"%s\" was loaded but the entry-point %s was not found.\n",
                  library.c_str(), entry);
    }
    return kFailEntry;
  }
  // COM is initialized on this thread around the call, because a server may use COM while it
  // registers itself.
  CoInitialize(nullptr);
  const HRESULT hr = call();
  CoUninitialize();
  // FAILED tests for a negative HRESULT, so S_FALSE (1) counts as success, while 0x80004005 ends
  // with exit code 5.
  if (FAILED(hr)) {
    if (!silent) {
      std::printf("%s in %s failed. The error code was 0x%08X\n", entry, library.c_str(),
                  static_cast<unsigned>(hr));
    }
    return kFailRegister;
  }
  if (!silent) std::printf("%s in %s succeeded.\n", entry, library.c_str());
  return 0;
}
