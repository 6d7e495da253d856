// The status table from the metrics text.
#include "tools/sentrel-console/status_table.h"

#include <algorithm>
#include <vector>

namespace sentrel::tools {
namespace {

// Turns metrics exposition text into an aligned table. ParseExposition indexes the samples by
// series, Rows fixes the order and wording of the table, and ValueOf finds the value for each
// series. FormatStatusTable then works in two passes, because no line can be padded until the
// widest label and value are known. The series strings must match the exposition text exactly,
// labels and quotes included, or the row shows "-".
struct Row {
  const char* words;
  std::vector<const char*> series;  // several: shown joined with " / "
};

// Built on the first call and shared afterwards. The words "malformed datagrams" are also compared
// in FormatStatusTable, so a change to them must be made in both places.
const std::vector<Row>& Rows() {
  static const std::vector<Row> rows = {
      {"datagrams received (raw UDP 162)", {"sentrel_datagrams_received_total{listener=\"raw\"}"}},
      {"traps from the trap service", {"sentrel_datagrams_received_total{listener=\"trap_service\"}"}},
      {"traps accepted", {"sentrel_traps_accepted_total"}},
      {"malformed datagrams", {"sentrel_malformed_datagrams_total"}},
      {"dropped by the kernel", {"sentrel_kernel_drops_total"}},
      {"alerts to the sink", {"sentrel_alerts_to_sink_total"}},
      {"journal write failures", {"sentrel_journal_write_failures_total"}},
      {"AlertTrigger / ServerHealth events",
       {"sentrel_events_fired_total{event=\"AlertTrigger\"}", "sentrel_events_fired_total{event=\"ServerHealth\"}"}},
      {"walks ended: failure / S_FALSE / timeout",
       {"sentrel_walks_ended_early_total{reason=\"failure\"}", "sentrel_walks_ended_early_total{reason=\"s_false\"}",
        "sentrel_walks_ended_early_total{reason=\"timeout\"}"}},
      {"events merged", {"sentrel_events_merged_total"}},
      {"events waiting", {"sentrel_event_queue_depth"}},
      {"subscribers", {"sentrel_subscribers"}},
      {"subscriptions refused", {"sentrel_advises_refused_total"}},
      {"viewer datagrams accepted / refused",
       {"sentrel_viewer_datagrams_total{result=\"accepted\"}", "sentrel_viewer_datagrams_total{result=\"refused\"}"}},
  };
  return rows;
}

// A family without labels in the row stands for the sum of its labelled series.
std::string ValueOf(const std::map<std::string, std::string>& samples, const std::string& series) {
  // An exact match wins, and its text is shown unchanged.
  if (auto found = samples.find(series); found != samples.end()) return found->second;
  // A series that names its labels is never summed. "-" tells an absent series from one that
  // counts 0.
  if (series.find('{') != std::string::npos) return "-";
  bool any = false;
  unsigned long long sum = 0;
  for (const auto& [name, value] : samples) {
    // The brace must directly follow the family name, which keeps out longer names with the same
    // start: for "sentrel_subscribers", a "sentrel_subscribers_x{...}" has '_' there. The size
    // test comes first so that the index is in range.
    if (name.size() > series.size() && name.compare(0, series.size(), series) == 0 && name[series.size()] == '{') {
      any = true;
      sum += std::strtoull(value.c_str(), nullptr, 10);
    }
  }
  // Without `any`, series that add up to 0 would look the same as no series at all.
  return any ? std::to_string(sum) : "-";
}

// The malformed reasons seen, "truncated_length 2, unknown 1".
std::string MalformedReasons(const std::map<std::string, std::string>& samples) {
  const std::string prefix = "sentrel_malformed_datagrams_total{reason=\"";
  std::string reasons;
  for (const auto& [name, value] : samples) {
    // Reasons that never occurred are left out; the zero is recognized by its text, "0".
    if (name.compare(0, prefix.size(), prefix) != 0 || value == "0") continue;
    if (!reasons.empty()) reasons += ", ";
    // The 2 drops the closing quote and brace, so reason="unknown"} yields "unknown". This relies
    // on reason being the only label.
    reasons += name.substr(prefix.size(), name.size() - prefix.size() - 2) + " " + value;
  }
  return reasons;
}

}  // namespace

std::map<std::string, std::string> ParseExposition(std::string_view text) {
  std::map<std::string, std::string> samples;
  while (!text.empty()) {
    const auto end = text.find('\n');
    // Without a newline, end is npos and substr takes the rest, so an unterminated last line is
    // still read.
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    // Split at the last space, because a label value may contain spaces: a{b="c d"} 5 gives the
    // series a{b="c d"} and the value 5.
    const auto space = line.rfind(' ');
    if (space == std::string_view::npos || space == 0) continue;
    // If a series appears twice, the later value replaces the earlier one.
    samples[std::string(line.substr(0, space))] = std::string(line.substr(space + 1));
  }
  return samples;
}

std::string FormatStatusTable(std::string_view exposition) {
  const auto samples = ParseExposition(exposition);
  std::vector<std::pair<std::string, std::string>> lines;
  size_t wordsWidth = 0;
  size_t valueWidth = 0;
  for (const Row& row : Rows()) {
    std::string value;
    for (const char* series : row.series) {
      if (!value.empty()) value += " / ";
      value += ValueOf(samples, series);
    }
    wordsWidth = std::max(wordsWidth, std::string_view(row.words).size());
    valueWidth = std::max(valueWidth, value.size());
    lines.emplace_back(row.words, std::move(value));
  }
  std::string table;
  for (const auto& [words, value] : lines) {
    table += words;
    // One run of spaces fills up the label, adds a gap of two and right-aligns the value. With
    // widths 20 and 5, an 11-character label and a 2-character value get 9 + 2 + 3 = 14 spaces.
    // The widths are maxima over these same lines, so neither difference goes below zero.
    table.append(wordsWidth - words.size() + 2 + valueWidth - value.size(), ' ');
    table += value;
    // The reasons follow the value and are not part of the measured widths, so the columns stay
    // aligned.
    if (words == "malformed datagrams") {
      if (std::string reasons = MalformedReasons(samples); !reasons.empty()) table += "  (" + reasons + ")";
    }
    table += '\n';
  }
  return table;
}

}  // namespace sentrel::tools
