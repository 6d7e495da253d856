// The exposition text, the metrics address and the status table, as pure functions.
#include "components/codec/codec_error.h"
#include "service/metrics_address.h"
#include "service/metrics_text.h"
#include "tools/sentrel-console/status_table.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <sstream>

namespace sentrel::service {
namespace {

// Feeds hand-filled MetricsSnapshot values to FormatMetrics and checks the lines that come out,
// then does the same for address texts and for the status table. The table test chains two steps,
// passing FormatMetrics's output to FormatStatusTable, so a series renamed in one but not the
// other shows up there. Two suites are driven by rows, each of which becomes a named test. A
// counter's own value is checked only if it has a row in kSampleRows, while the walk over the
// whole text checks the form of every line.
struct SampleRow {
  const char* name;
  std::function<void(MetricsSnapshot&)> set;
  const char* line;  // the sample line it must give
};

class MetricsSample : public ::testing::TestWithParam<SampleRow> {};

TEST_P(MetricsSample, ShowsEachCounterInItsSeries) {
  MetricsSnapshot snapshot;
  GetParam().set(snapshot);
  const std::string text = FormatMetrics(snapshot);
  // The newlines on both sides demand a whole line; without them "sentrel_subscribers 2" would
  // also be found in "sentrel_subscribers 20".
  EXPECT_NE(text.find(std::string("\n") + GetParam().line + "\n"), std::string::npos) << text;
}

// Each row changes only its own counter, so a series fed from another field would show 0 and fail.
// TrapsAccepted uses 2^64 - 1, which a signed or floating-point conversion on the way would spoil.
// MalformedWithoutAReason fills the first and last slots of the array, and both must fold into one
// series: 1 + 2 = 3 under "unknown".
const SampleRow kSampleRows[] = {
    {"RawDatagrams", [](MetricsSnapshot& s) { s.rawDatagrams = 7; }, "sentrel_datagrams_received_total{listener=\"raw\"} 7"},
    {"ServiceTraps", [](MetricsSnapshot& s) { s.serviceTraps = 8; },
     "sentrel_datagrams_received_total{listener=\"trap_service\"} 8"},
    {"TrapsAccepted", [](MetricsSnapshot& s) { s.trapsAccepted = 18446744073709551615ull; },
     "sentrel_traps_accepted_total 18446744073709551615"},
    {"MalformedByParserError", [](MetricsSnapshot& s) { s.malformed[static_cast<size_t>(CodecErrorKind::TruncatedLength)] = 3; },
     "sentrel_malformed_datagrams_total{reason=\"truncated_length\"} 3"},
    {"MalformedWithoutAReason", [](MetricsSnapshot& s) { s.malformed[0] = 1; s.malformed[traps::kMalformedKinds - 1] = 2; },
     "sentrel_malformed_datagrams_total{reason=\"unknown\"} 3"},
    {"KernelDrops", [](MetricsSnapshot& s) { s.kernelDrops = 4; }, "sentrel_kernel_drops_total 4"},
    {"AlertsToSink", [](MetricsSnapshot& s) { s.alertsToSink = 5; }, "sentrel_alerts_to_sink_total 5"},
    {"JournalWriteFailures", [](MetricsSnapshot& s) { s.journalWriteFailures = 6; }, "sentrel_journal_write_failures_total 6"},
    {"AlertTriggers", [](MetricsSnapshot& s) { s.alertTriggersFired = 9; }, "sentrel_events_fired_total{event=\"AlertTrigger\"} 9"},
    {"ServerHealths", [](MetricsSnapshot& s) { s.serverHealthsFired = 10; }, "sentrel_events_fired_total{event=\"ServerHealth\"} 10"},
    {"WalksEndedByFailure", [](MetricsSnapshot& s) { s.walksEndedByFailure = 11; },
     "sentrel_walks_ended_early_total{reason=\"failure\"} 11"},
    {"WalksEndedByFalse", [](MetricsSnapshot& s) { s.walksEndedByFalse = 12; }, "sentrel_walks_ended_early_total{reason=\"s_false\"} 12"},
    {"WalksEndedByTimeout", [](MetricsSnapshot& s) { s.walksEndedByTimeout = 13; },
     "sentrel_walks_ended_early_total{reason=\"timeout\"} 13"},
    {"EventsMerged", [](MetricsSnapshot& s) { s.eventsMerged = 14; }, "sentrel_events_merged_total 14"},
    {"QueueDepth", [](MetricsSnapshot& s) { s.queueDepth = 15; }, "sentrel_event_queue_depth 15"},
    {"Subscribers", [](MetricsSnapshot& s) { s.subscribers = 2; }, "sentrel_subscribers 2"},
    {"AdvisesRefused", [](MetricsSnapshot& s) { s.advisesRefused = 16; }, "sentrel_advises_refused_total 16"},
    {"SinksSkipped", [](MetricsSnapshot& s) { s.sinksSkipped = 17; }, "sentrel_sink_calls_skipped_total 17"},
    {"ViewerAccepted", [](MetricsSnapshot& s) { s.viewerDatagramsAccepted = 19; },
     "sentrel_viewer_datagrams_total{result=\"accepted\"} 19"},
    {"ViewerRefused", [](MetricsSnapshot& s) { s.viewerDatagramsRefused = 20; },
     "sentrel_viewer_datagrams_total{result=\"refused\"} 20"},
};

// The row names become part of the test names, so GoogleTest needs them unique and made of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Counters, MetricsSample, ::testing::ValuesIn(kSampleRows),
                         [](const auto& info) { return std::string(info.param.name); });

// Every sample belongs to a family announced with HELP and TYPE just before; counters end
// in _total; every parser error has a series from the start.
TEST(MetricsText, EveryFamilyIsAnnouncedAndEveryReasonPresentAtZero) {
  const std::string text = FormatMetrics(MetricsSnapshot{});
  std::istringstream lines(text);
  // Carried from line to line: HELP opens a family, TYPE must name the same one, and the samples
  // that follow are held against both.
  std::string family;
  std::string type;
  size_t samples = 0;
  for (std::string line; std::getline(lines, line);) {
    std::smatch match;
    if (std::regex_match(line, match, std::regex("# HELP (\\w+) .+"))) {
      family = match[1];
      // Cleared so that the previous family's type cannot stand in for this one: a _total family
      // without a TYPE line then fails the counter check below.
      type.clear();
    } else if (std::regex_match(line, match, std::regex("# TYPE (\\w+) (counter|gauge)"))) {
      EXPECT_EQ(match[1], family) << line;
      type = match[2];
    } else {
      // The snapshot is all zeros, so a sample must end in exactly 0. At most one label is
      // accepted, and a blank line or any other form stops the test.
      ASSERT_TRUE(std::regex_match(line, match, std::regex("(\\w+)(\\{\\w+=\"\\w+\"\\})? 0"))) << line;
      EXPECT_EQ(match[1], family) << line;
      // Holds both ways: a counter must end in _total, and a gauge such as sentrel_subscribers
      // must not.
      EXPECT_EQ(type == "counter", family.ends_with("_total")) << family;
      ++samples;
    }
  }
  // Starts at 1 because slot 0 has no reason of its own and is reported as "unknown". The upper
  // bound is a named enumerator, so a kind added after it is covered only once the bound moves.
  for (size_t kind = 1; kind <= static_cast<size_t>(CodecErrorKind::GenericTrapOutOfRange); ++kind) {
    EXPECT_NE(text.find("reason=\"" + MalformedReasonLabel(kind) + "\"} 0\n"), std::string::npos) << kind;
  }
  // Without this, an empty text would pass the loop above unchecked.
  EXPECT_NE(samples, 0u);
}

struct AddressRow {
  const char* name;
  const char* text;
  const char* host;  // null: not an address
  // Compared only when host is set; rows for refused texts carry 0.
  int port;
};

class MetricsAddressText : public ::testing::TestWithParam<AddressRow> {};

TEST_P(MetricsAddressText, IsReadAsAHostAndAPort) {
  auto address = ParseMetricsAddress(GetParam().text);
  if (GetParam().host == nullptr) {
    // The message is built only when the check fails, which is just when there is an address to
    // print.
    EXPECT_FALSE(address) << address->Text();
    return;
  }
  ASSERT_TRUE(address);
  EXPECT_EQ(address->host, GetParam().host);
  EXPECT_EQ(address->port, GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, MetricsAddressText,
    ::testing::Values(AddressRow{"PortAloneIsLoopback", "9162", "127.0.0.1", 9162},
                      AddressRow{"HostAndPort", "0.0.0.0:9000", "0.0.0.0", 9000},
                      AddressRow{"BracketedIpv6", "[::1]:9162", "::1", 9162},
                      AddressRow{"Name", "localhost:80", "localhost", 80},
                      AddressRow{"Empty", "", nullptr, 0}, AddressRow{"NoHost", ":9162", nullptr, 0},
                      AddressRow{"NoPort", "127.0.0.1:", nullptr, 0}, AddressRow{"PortZero", "127.0.0.1:0", nullptr, 0},
                      AddressRow{"PortTooLarge", "127.0.0.1:65536", nullptr, 0},
                      AddressRow{"Ipv6WithoutBrackets", "::1:9162", nullptr, 0},
                      AddressRow{"BracketsWithoutColon", "[::1]9162", nullptr, 0},
                      AddressRow{"TextAfterThePort", "127.0.0.1:9162x", nullptr, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(StatusTable, ShowsEachCounterInWordsWithTheMalformedReasons) {
  MetricsSnapshot snapshot;
  snapshot.rawDatagrams = 12;
  snapshot.trapsAccepted = 10;
  // The only reason above zero, and the only one expected between the brackets of its row: reasons
  // at zero are left out.
  snapshot.malformed[static_cast<size_t>(CodecErrorKind::TruncatedLength)] = 2;
  snapshot.alertTriggersFired = 10;
  snapshot.serverHealthsFired = 4;
  snapshot.subscribers = 3;
  snapshot.viewerDatagramsRefused = 1;
  const std::string table = tools::FormatStatusTable(FormatMetrics(snapshot));
  // These are regular expressions, hence the escaped brackets; " +" accepts whatever padding the
  // alignment needs.
  for (const char* row : {"datagrams received \\(raw UDP 162\\) +12", "traps accepted +10",
                          "malformed datagrams +2  \\(truncated_length 2\\)", "AlertTrigger / ServerHealth events +10 / 4",
                          "subscribers +3", "viewer datagrams accepted / refused +0 / 1", "journal write failures +0"}) {
    EXPECT_TRUE(std::regex_search(table, std::regex(std::string("(^|\n)") + row + "\n"))) << row << " in\n" << table;
  }
  // Values line up at the right edge.
  std::istringstream lines(table);
  std::string first;
  std::getline(lines, first);
  for (std::string line; std::getline(lines, line);) {
    // Two spaces and a bracket mark a row with reasons after its value, which runs past the edge
    // and is not measured. The label "(raw UDP 162)" has a single space before it, so it does not
    // exempt its row.
    if (line.find("  (") == std::string::npos) {
      EXPECT_EQ(line.size(), first.size()) << line;
    }
  }
}

}  // namespace
}  // namespace sentrel::service
