// sentrel-alerts: lists the alerts in the alert sink's journal, newest last.
//   sentrel-alerts [--journal PATH] [--last N] [--json]
#include "components/com/journal_location.h"
#include "components/com/journal_reader.h"
#include "tools/sentrel-alerts/alert_listing.h"

#include <charconv>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

namespace {

constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

struct Options {
  std::string journal;
  bool json = false;
  bool lastGiven = false;
  size_t last = 0;
};

int Usage() {
  std::cerr << "usage: sentrel-alerts [--journal PATH] [--last N] [--json]\n"
               "Lists the alerts in the alert journal, newest last. Without --journal the path is\n"
               "HKEY_LOCAL_MACHINE\\"
            << sentrel::components::kAlertSinkKeyPath << " value \"" << sentrel::components::kValueJournalPath
            << "\".\n";
  return kExitUsage;
}

bool ParseCount(std::string_view text, size_t& count) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  return error == std::errc() && end == text.data() + text.size();
}

bool ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--json") {
      options.json = true;
    } else if (arg == "--journal" && i + 1 < argc) {
      options.journal = argv[++i];
      if (options.journal.empty()) return false;
    } else if (arg == "--last" && i + 1 < argc) {
      if (!ParseCount(argv[++i], options.last)) return false;
      options.lastGiven = true;
    } else {
      return false;
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) return Usage();

  std::string path = options.journal.empty() ? sentrel::components::ReadJournalPath() : options.journal;
  if (path.empty()) {
    std::cerr << "sentrel-alerts: no alert journal is configured (HKEY_LOCAL_MACHINE\\"
              << sentrel::components::kAlertSinkKeyPath << " value \"" << sentrel::components::kValueJournalPath
              << "\" is not set); name one with --journal PATH\n";
    return kExitFailure;
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    std::cerr << "sentrel-alerts: cannot read the alert journal " << path << "\n";
    return kExitFailure;
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) {
    std::cerr << "sentrel-alerts: cannot read the alert journal " << path << "\n";
    return kExitFailure;
  }
  const std::string contents = std::move(text).str();

  auto journal = sentrel::components::ReadJournalText(contents);
  for (const auto& warning : journal.warnings) std::cerr << "sentrel-alerts: warning: " << path << ": " << warning << "\n";

  std::span<const sentrel::components::JournalEntry> shown(journal.entries);
  if (options.lastGiven && options.last < shown.size()) shown = shown.last(options.last);
  if (options.json) {
    sentrel::tools::PrintAlertLines(shown, std::cout);
  } else {
    sentrel::tools::PrintAlertTable(shown, std::cout);
  }
  std::cout.flush();
  return std::cout ? 0 : kExitFailure;
}
