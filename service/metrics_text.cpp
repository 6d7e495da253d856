// The exposition text of the receiver's counters.
#include "service/metrics_text.h"

#include "components/codec/codec_error.h"
#include "manager/event_counters.h"
#include "viewer/viewer_counters.h"

#include <string_view>

namespace sentrel::service {
namespace {

// The last codec error kind that has a name of its own.
constexpr std::size_t kLastNamedKind = static_cast<std::size_t>(CodecErrorKind::GenericTrapOutOfRange);
// Named kinds take slots 1 to kLastNamedKind, and FormatMetrics always adds the last slot to
// "unknown". A named kind in that last slot would be counted twice, once under its own label and
// once there.
static_assert(kLastNamedKind < traps::kMalformedKinds - 1, "every parser error needs a slot of its own");

// Relaxed loads keep each value whole but set no order between counters, so two values read one
// after the other may belong to slightly different moments.
std::uint64_t Read(const std::atomic<std::uint64_t>& counter) { return counter.load(std::memory_order_relaxed); }
std::int64_t Read(const std::atomic<std::int64_t>& counter) { return counter.load(std::memory_order_relaxed); }

// Builds the text by appending, so the order of calls is the order of the output: Family must come
// before the samples of its name. Nothing is escaped; help and label values must not contain a
// newline, nor label values a quote or backslash.
class Exposition {
 public:
  // Starts a family: its HELP and TYPE lines.
  void Family(std::string_view name, std::string_view type, std::string_view help) {
    text_.append("# HELP ").append(name).append(" ").append(help).append("\n");
    text_.append("# TYPE ").append(name).append(" ").append(type).append("\n");
  }
  template <typename Number>
  void Sample(std::string_view name, Number value) {
    // An empty label makes the full overload leave out the braces, giving a line such as
    // "sentrel_subscribers 2".
    Sample(name, {}, {}, value);
  }
  template <typename Number>
  void Sample(std::string_view name, std::string_view label, std::string_view labelValue, Number value) {
    text_.append(name);
    // With a label the line reads like sentrel_events_fired_total{event="AlertTrigger"} 5.
    if (!label.empty()) text_.append("{").append(label).append("=\"").append(labelValue).append("\"}");
    text_.append(" ").append(std::to_string(value)).append("\n");
  }
  // Moves the text out, so this is the last call on the object.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace

// Copies the intake, event and viewer counters into plain values, so that formatting works on
// fixed numbers while other threads go on counting. It only loads and never resets, so totals keep
// growing from one scrape to the next.
MetricsSnapshot TakeMetricsSnapshot() {
  MetricsSnapshot s;
  const auto& intake = traps::TheIntakeCounters();
  s.rawDatagrams = Read(intake.rawDatagrams);
  s.serviceTraps = Read(intake.serviceTraps);
  s.trapsAccepted = Read(intake.trapsAccepted);
  for (std::size_t i = 0; i < traps::kMalformedKinds; ++i) s.malformed[i] = Read(intake.malformed[i]);
  s.kernelDrops = Read(intake.kernelDrops);
  s.alertsToSink = Read(intake.alertsToSink);
  s.journalWriteFailures = Read(intake.journalWriteFailures);
  const auto& events = manager::TheEventCounters();
  s.alertTriggersFired = Read(events.alertTriggersFired);
  s.serverHealthsFired = Read(events.serverHealthsFired);
  s.walksEndedByFailure = Read(events.walksEndedByFailure);
  s.walksEndedByFalse = Read(events.walksEndedByFalse);
  s.walksEndedByTimeout = Read(events.walksEndedByTimeout);
  s.eventsMerged = Read(events.eventsMerged);
  s.queueDepth = Read(events.queueDepth);
  s.subscribers = Read(events.subscribers);
  s.advisesRefused = Read(events.advisesRefused);
  s.sinksSkipped = Read(events.sinksSkipped);
  const auto& viewer = viewer::TheViewerCounters();
  s.viewerDatagramsAccepted = Read(viewer.datagramsAccepted);
  s.viewerDatagramsRefused = Read(viewer.datagramsRefused);
  return s;
}

// Turns a slot of the malformed array into its label value. The range check runs before the cast,
// so only named kinds reach CodecErrorKindText; slot 0 and those past the last named kind share
// "unknown". Spaces and hyphens become underscores, and other characters stay as they are.
std::string MalformedReasonLabel(std::size_t slot) {
  if (slot == 0 || slot > kLastNamedKind) return "unknown";
  std::string label = CodecErrorKindText(static_cast<CodecErrorKind>(slot));
  for (char& c : label) {
    if (c == ' ' || c == '-') c = '_';
  }
  return label;
}

// Depends on the snapshot alone, so the same snapshot gives the same text. Samples are written
// even when zero, which lets a series exist before its first event.
std::string FormatMetrics(const MetricsSnapshot& s) {
  Exposition out;
  out.Family("sentrel_datagrams_received_total", "counter",
             "Traps received, per listener: the raw UDP 162 listener or the trap service.");
  out.Sample("sentrel_datagrams_received_total", "listener", "raw", s.rawDatagrams);
  out.Sample("sentrel_datagrams_received_total", "listener", "trap_service", s.serviceTraps);

  out.Family("sentrel_traps_accepted_total", "counter", "Traps that became an alert record.");
  out.Sample("sentrel_traps_accepted_total", s.trapsAccepted);

  out.Family("sentrel_malformed_datagrams_total", "counter", "Datagrams the trap parser refused, by its error.");
  // Starts with the two end slots; the loop after the named kinds adds what lies between. With 16
  // slots and a last named kind of 12, slots 0 and 15 are added here, 13 and 14 there.
  std::uint64_t unknown = s.malformed[0] + s.malformed[traps::kMalformedKinds - 1];
  for (std::size_t slot = 1; slot <= kLastNamedKind; ++slot) {
    out.Sample("sentrel_malformed_datagrams_total", "reason", MalformedReasonLabel(slot), s.malformed[slot]);
  }
  // Stops one short of the last slot, which is already in the sum. Each slot is thus counted once,
  // and adding up the reasons gives the number of all refused datagrams.
  for (std::size_t slot = kLastNamedKind + 1; slot + 1 < traps::kMalformedKinds; ++slot) unknown += s.malformed[slot];
  out.Sample("sentrel_malformed_datagrams_total", "reason", "unknown", unknown);

  out.Family("sentrel_kernel_drops_total", "counter",
             "Datagrams the kernel dropped on the raw listener's socket before the receiver read them.");
  out.Sample("sentrel_kernel_drops_total", s.kernelDrops);

  out.Family("sentrel_alerts_to_sink_total", "counter", "Alerts handed to the alert sink.");
  out.Sample("sentrel_alerts_to_sink_total", s.alertsToSink);

  out.Family("sentrel_journal_write_failures_total", "counter",
             "Alerts the sink kept in memory but could not write to its journal.");
  out.Sample("sentrel_journal_write_failures_total", s.journalWriteFailures);

  out.Family("sentrel_events_fired_total", "counter", "Events fired to the subscribers, per event.");
  out.Sample("sentrel_events_fired_total", "event", "AlertTrigger", s.alertTriggersFired);
  out.Sample("sentrel_events_fired_total", "event", "ServerHealth", s.serverHealthsFired);

  out.Family("sentrel_walks_ended_early_total", "counter",
             "Event fan-outs that stopped before the last subscriber, per reason.");
  out.Sample("sentrel_walks_ended_early_total", "reason", "failure", s.walksEndedByFailure);
  out.Sample("sentrel_walks_ended_early_total", "reason", "s_false", s.walksEndedByFalse);
  out.Sample("sentrel_walks_ended_early_total", "reason", "timeout", s.walksEndedByTimeout);

  out.Family("sentrel_events_merged_total", "counter", "Pending events merged into one while the queue was full.");
  out.Sample("sentrel_events_merged_total", s.eventsMerged);

  // A gauge, since the depth can fall again; the name therefore lacks the "_total" ending that the
  // counters carry.
  out.Family("sentrel_event_queue_depth", "gauge", "Events waiting for delivery now.");
  out.Sample("sentrel_event_queue_depth", s.queueDepth);

  out.Family("sentrel_subscribers", "gauge", "Subscribers connected now.");
  out.Sample("sentrel_subscribers", s.subscribers);

  out.Family("sentrel_advises_refused_total", "counter", "Subscriptions refused.");
  out.Sample("sentrel_advises_refused_total", s.advisesRefused);

  out.Family("sentrel_sink_calls_skipped_total", "counter", "Event calls not made to a subscriber that kept timing out.");
  out.Sample("sentrel_sink_calls_skipped_total", s.sinksSkipped);

  out.Family("sentrel_viewer_datagrams_total", "counter", "Viewer command datagrams on UDP 8001, per result.");
  out.Sample("sentrel_viewer_datagrams_total", "result", "accepted", s.viewerDatagramsAccepted);
  out.Sample("sentrel_viewer_datagrams_total", "result", "refused", s.viewerDatagramsRefused);
  return out.Take();
}

}  // namespace sentrel::service
