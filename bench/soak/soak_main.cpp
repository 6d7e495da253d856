// bench-soak: the load, soak and fault harness. Re-runs itself in a private network
// namespace (the receiver binds UDP 162 and 8001), then runs the scenarios against the real
// receiver executable and prints a summary block, also written to SENTREL_SOAK_SUMMARY
// (default: soak-summary.txt in the build directory). Exit status 0 only when every check
// passed.
// Environment: SENTREL_SOAK_TRAPS (burst size, default 1000000), SENTREL_SOAK_MIXED_TRAPS
// (valid traps of the burst with broken datagrams mixed in, default the burst size),
// SENTREL_SOAK_RATE (traps/s; default: a short search, then SENTREL_SOAK_RATE_MARGIN of the
// rate found, default 0.6: the edge the short search finds moves with the machine's load, and
// with a console attached a long burst holds less than the short trials showed),
// SENTREL_SOAK_KILL_ROUNDS (default 20), SENTREL_SOAK_KILL_RATE (traps/s during the kill
// rounds, default 20000), SENTREL_SOAK_ONLY (a comma list of
// burst, mixed, subscribers, kill, two), SENTREL_SOAK_DIR (where the run directory is made,
// default /tmp), SENTREL_SOAK_KEEP (keep the run directory).
#include "private_namespace.h"
#include "scenarios.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

namespace {

using namespace sentrel::soak;

double FromEnvironment(const char* name, double fallback) {
  const char* text = std::getenv(name);
  return text != nullptr && std::atof(text) > 0 ? std::atof(text) : fallback;
}

bool Selected(const char* scenario) {
  const char* only = std::getenv("SENTREL_SOAK_ONLY");
  if (only == nullptr || *only == '\0') return true;
  const std::string list = std::string(",") + only + ",";
  return list.find(std::string(",") + scenario + ",") != std::string::npos;
}

}  // namespace

int main(int, char** argv) {
  EnterPrivateNetworkNamespace(argv, SENTREL_IN_NETNS_SCRIPT);
  if (std::getenv("SENTREL_IN_NETNS") == nullptr) {
    std::fprintf(stderr, "bench-soak: cannot start in a private network namespace\n");
    return 1;
  }
  const auto started = std::chrono::steady_clock::now();
  std::ifstream file(std::string(SENTREL_FIXTURES_DIR) + "/pet-temperature.bin", std::ios::binary);
  const TrapFactory factory(std::vector<std::uint8_t>{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()});
  if (!factory.ok()) {
    std::fprintf(stderr, "bench-soak: the fixture pet-temperature.bin is missing or not the expected trap\n");
    return 1;
  }

  SoakConfig config;
  config.burstTraps = static_cast<std::uint64_t>(FromEnvironment("SENTREL_SOAK_TRAPS", 1000000));
  config.mixedTraps = static_cast<std::uint64_t>(FromEnvironment("SENTREL_SOAK_MIXED_TRAPS", static_cast<double>(config.burstTraps)));
  config.rate = FromEnvironment("SENTREL_SOAK_RATE", 0);
  config.rateMargin = FromEnvironment("SENTREL_SOAK_RATE_MARGIN", 0.6);
  config.killRounds = static_cast<int>(FromEnvironment("SENTREL_SOAK_KILL_ROUNDS", 20));
  config.killLoadRate = FromEnvironment("SENTREL_SOAK_KILL_RATE", 20000);

  SoakEnvironment environment;
  Summary summary;
  if (std::string error = environment.Prepare(); !error.empty()) {
    std::fprintf(stderr, "bench-soak: %s\n", error.c_str());
    return 1;
  }
  std::printf("soak: run directory %s\n", environment.dir().c_str());
  summary.Figure("namespace", NamespaceDescription());
  SoakContext context{environment, factory, summary, config};

  if (Selected("burst") || Selected("mixed")) {
    double rate = config.rate;
    if (rate <= 0) rate = FindLosslessRate(context) * config.rateMargin;
    summary.Figure("burst rate", Format("%.0f traps/s%s", rate,
                                        config.rate > 0 ? " (given)" : Format(" (%.0f%% of the search's)", 100 * config.rateMargin).c_str()));
    if (rate > 0) {
      if (Selected("burst")) {
        RunBurst(context, "burst", config.burstTraps, 0, rate, true);
        RunBurst(context, "burst-events-off", config.burstTraps, 0, rate, false);
      }
      if (Selected("mixed")) RunBurst(context, "mixed", config.mixedTraps, 10, rate, true);
    }
  }
  if (Selected("subscribers")) RunSubscribers(context);
  if (Selected("kill")) RunKillRounds(context);
  if (Selected("two")) RunTwoReceivers(context);

  summary.Figure("run time", Format("%.0f s", std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count()));
  const char* summaryPath = std::getenv("SENTREL_SOAK_SUMMARY");
  summary.Report(summaryPath != nullptr ? summaryPath : environment.paths().bin + "/../soak-summary.txt");
  return summary.passed() ? 0 : 1;
}
