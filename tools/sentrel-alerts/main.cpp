// sentrel-alerts: lists the alerts in the alert sink's journal, newest last.
//   sentrel-alerts [--journal PATH] [--last N] [--since TIME] [--json] [--follow]
#include "components/com/alert_json.h"
#include "components/com/journal_location.h"
#include "components/com/journal_reader.h"
#include "tools/sentrel-alerts/alert_listing.h"
#include "tools/sentrel-alerts/journal_file.h"
#include "tools/sentrel-alerts/since_time.h"

#include <charconv>
#include <chrono>
#include <iostream>
#include <string>
#include <string_view>
#include <thread>

namespace {

// Reads the command line into Options, finds the journal, prints what it holds and, with --follow,
// polls it for more. Text from JournalFile goes through ReadJournalText, then Warn, Since and
// Show, both for the first listing and for each later batch. Alerts go to standard output, while
// warnings and errors go to standard error, so the output can be piped. The exit status tells bad
// arguments from a journal that is missing or unreadable.
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// The pause between two looks at the journal, and so roughly the longest a new alert waits to be
// shown.
constexpr auto kFollowInterval = std::chrono::milliseconds(200);

// An empty journal means the path is resolved from the sink's settings. lastGiven tells "--last
// 0", which shows no alerts, from no --last at all, which shows all of them.
struct Options {
  std::string journal;
  bool json = false;
  bool follow = false;
  bool help = false;
  bool lastGiven = false;
  size_t last = 0;
  std::string since;  // receivedAt text; empty: all
};

void PrintUsage(std::ostream& out) {
  out << "usage: sentrel-alerts [--journal PATH] [--last N] [--since TIME] [--json] [--follow]\n"
         "Lists the alerts in the alert journal, newest last.\n"
         "  --journal PATH  read PATH instead of the journal the alert sink writes\n"
         "  --last N        only the newest N alerts\n"
         "  --since TIME    only alerts received at or after TIME (UTC): 2026-12-20, 2026-12-20T14:05,\n"
         "                  2026-12-20T14:05:30, or a span back from now: 90s, 10m, 2h, 1d\n"
         "  --json          the journal lines as they are, instead of the table\n"
         "  --follow        then print alerts as they arrive, until interrupted (the journal may be\n"
         "                  removed and made again meanwhile)\n"
         "Without --journal the journal is where the sink keeps it: HKEY_LOCAL_MACHINE\\"
      << sentrel::components::kAlertSinkKeyPath << " value \"" << sentrel::components::kValueJournalPath
      << "\", or, when that value\nis missing, " << sentrel::components::kDefaultJournalName
      << " beside the registry database ($SENTREL_REGISTRY, default /var/lib/qrxsentrel/registry.db).\n"
         "Exit status: 0 listed, 1 no journal or it cannot be read, 2 bad arguments.\n";
}

// Returns the exit status, so main can return its result directly. The usage goes to standard
// error here, but to standard output for --help.
int Usage(const std::string& problem) {
  std::cerr << "sentrel-alerts: " << problem << "\n";
  PrintUsage(std::cerr);
  return kExitUsage;
}

bool ParseCount(std::string_view text, size_t& count) {
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  // The whole text has to be the number: "12x" stops before the end, "-1" and an empty text are no
  // unsigned number, and a value too large for size_t gives an error.
  return error == std::errc() && end == text.data() + text.size();
}

// Empty on success, else what was wrong.
std::string ParseOptions(int argc, char** argv, Options& options) {
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    // Without a following argument the three options that take a value fall through to the "needs
    // a value" branch, so argv is not read past its end.
    const bool hasValue = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      // Parsing goes on after --help, so a bad argument later on the line still gives the usage
      // error instead of the help.
      options.help = true;
    } else if (arg == "--json") {
      options.json = true;
    } else if (arg == "--follow" || arg == "-f") {
      options.follow = true;
    } else if (arg == "--journal" && hasValue) {
      options.journal = argv[++i];
      if (options.journal.empty()) return "--journal needs a path";
    } else if (arg == "--last" && hasValue) {
      // The ++i has already moved to the value, so argv[i] in the message is the text that was
      // refused.
      if (!ParseCount(argv[++i], options.last)) return "--last needs a count, not \"" + std::string(argv[i]) + "\"";
      options.lastGiven = true;
    } else if (arg == "--since" && hasValue) {
      // A span is turned into a fixed time here, once: with --follow, "10m" stays ten minutes
      // before the start and does not move along.
      auto since = sentrel::tools::ParseSinceTime(argv[++i], std::chrono::system_clock::now());
      if (!since) return "--since needs a time such as 2026-12-20T14:05 or 10m, not \"" + std::string(argv[i]) + "\"";
      options.since = *since;
    } else if (arg == "--journal" || arg == "--last" || arg == "--since") {
      return std::string(arg) + " needs a value";
    } else {
      return "unknown argument \"" + std::string(arg) + "\"";
    }
  }
  return {};
}

// The entries received at or after since (receivedAt texts order as their times do).
std::vector<sentrel::components::JournalEntry> Since(std::vector<sentrel::components::JournalEntry> entries,
                                                       const std::string& since) {
  if (since.empty()) return entries;
  // An entry with no time is dropped as soon as --since is given. One received exactly at since is
  // kept, as only smaller texts are erased.
  std::erase_if(entries, [&](const sentrel::components::JournalEntry& entry) {
    const std::string* time = entry.record.Find(sentrel::components::kJournalTimeField);
    return time == nullptr || *time < since;
  });
  return entries;
}

void Show(std::span<const sentrel::components::JournalEntry> entries, const Options& options, bool heading) {
  if (options.json) {
    sentrel::tools::PrintAlertLines(entries, std::cout);
  } else {
    sentrel::tools::PrintAlertTable(entries, std::cout, heading);
  }
  // Puts a batch out at once, which matters for --follow into a pipe, and brings a write error to
  // light for the checks of std::cout in main.
  std::cout.flush();
}

void Warn(const std::string& path, const sentrel::components::JournalContents& journal) {
  for (const auto& warning : journal.warnings) std::cerr << "sentrel-alerts: warning: " << path << ": " << warning << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (std::string problem = ParseOptions(argc, argv, options); !problem.empty()) return Usage(problem);
  if (options.help) {
    PrintUsage(std::cout);
    return 0;
  }

  const bool named = !options.journal.empty();
  const std::string path = named ? options.journal : sentrel::components::ResolveJournalPath();
  if (path.empty()) {
    std::cerr << "sentrel-alerts: no alert journal: " << sentrel::components::DescribeJournalSource()
              << "; name one with --journal PATH\n";
    return kExitFailure;
  }
  sentrel::tools::JournalFile file(path);
  std::string error;
  // With --follow a journal that does not exist yet is waited for; any other reason ends the
  // program. The test is on the text JournalFile::Open gives, so the two must agree.
  if (!file.Open(error) && !(options.follow && error == "No such file or directory")) {
    std::cerr << "sentrel-alerts: cannot read the alert journal " << path << ": " << error;
    if (!named) std::cerr << " (" << sentrel::components::DescribeJournalSource() << ")";
    std::cerr << "\n";
    return kExitFailure;
  }
  std::string text;
  // When the journal is still to come there is nothing to read: text stays empty and the table is
  // just its heading.
  if (file.IsOpen() && !file.ReadNewLines(text, error)) {
    std::cerr << "sentrel-alerts: cannot read the alert journal " << path << ": " << error << "\n";
    return kExitFailure;
  }
  // Without --follow a last line that was never ended is shown too (and warned about).
  if (!options.follow) text += file.unfinished();
  auto journal = sentrel::components::ReadJournalText(text);
  Warn(path, journal);
  auto entries = Since(std::move(journal.entries), options.since);
  std::span<const sentrel::components::JournalEntry> shown(entries);
  // --last counts after --since has filtered: with 5 entries left, "--last 2" shows the fourth and
  // fifth. The size check is needed because span::last must not be asked for more than there is.
  // shown points into entries, which has to outlive it.
  if (options.lastGiven && options.last < shown.size()) shown = shown.last(options.last);
  Show(shown, options, true);
  if (!std::cout) return kExitFailure;
  if (!options.follow) return 0;

  if (!file.IsOpen()) std::cerr << "sentrel-alerts: waiting for the alert journal " << path << "\n";
  // Ends on a failed read or write, or when the process is interrupted. A journal that vanishes
  // just yields no text until it is back.
  for (;;) {
    std::this_thread::sleep_for(kFollowInterval);
    std::string added;
    if (!file.ReadNewLines(added, error)) {
      std::cerr << "sentrel-alerts: cannot read the alert journal " << path << ": " << error << "\n";
      return kExitFailure;
    }
    if (added.empty()) continue;
    auto more = sentrel::components::ReadJournalText(added);
    Warn(path, more);
    auto fresh = Since(std::move(more.entries), options.since);
    // --since still applies to these alerts, --last does not. Column widths are worked out for
    // each batch by itself.
    Show(fresh, options, false);
    if (!std::cout) return kExitFailure;
  }
}
