// The metrics endpoint of the real receiver while traps flow: its text passes promtool's
// check, shows the counts sent, and a Prometheus server scraping it answers them through
// its query API.
#include "live_receiver.h"
#include "private_system_log.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <httplib.h>

#include <regex>

namespace sentrel::operations {
namespace {

// Checks the numbers a running receiver publishes at /metrics against the datagrams each test has
// just sent. The text is read three ways: straight over HTTP, through a Prometheus server that
// scrapes it, and through the console's status command. A failed fetch gives an empty text and a
// missing series gives an empty value, so the polling loops simply try again until their limit.
// Ports are fixed (9162 or 9163 for metrics, 8001 for viewer commands, 9090 for Prometheus), so
// tests sharing one network namespace would collide. The last suite takes the port first, or sets
// a bad address, and expects a log record instead of metrics.
std::string FetchMetrics(int port = 9162) {
  httplib::Client client("127.0.0.1", port);
  client.set_connection_timeout(2, 0);
  auto result = client.Get("/metrics");
  if (!result || result->status != 200) return {};
  return result->body;
}

// The value of one series in an exposition text, or "" when absent.
std::string SampleValue(const std::string& text, const std::string& series) {
  // The space ends the name, so "sentrel_subscribers" cannot match a longer name that begins the
  // same way. A labelled series must be given with its labels exactly as printed.
  const std::string start = series + " ";
  for (size_t at = text.find(start); at != std::string::npos; at = text.find(start, at + 1)) {
    // Only a hit at the start of a line is a sample; the same name inside a "# HELP" or "# TYPE"
    // line is passed over.
    if (at != 0 && text[at - 1] != '\n') continue;
    const size_t end = text.find('\n', at);
    // For "sentrel_subscribers 1\n" at 0, start is 20 long and the newline is at 21, which leaves
    // one character, "1". Without a final newline end is npos, and substr clips the huge count to
    // the end of the text.
    return text.substr(at + start.size(), end - at - start.size());
  }
  return {};
}

// What the query API answers for an instant query: the sample's value, or "".
std::string QueryPrometheus(const std::string& query) {
  httplib::Client client("127.0.0.1", 9090);
  client.set_connection_timeout(2, 0);
  auto result = client.Get("/api/v1/query", httplib::Params{{"query", query}}, httplib::Headers{});
  if (!result || result->status != 200) return {};
  std::smatch match;
  // Takes the quoted half of a [time, "value"] pair, so [1700000000.5,"7"] gives 7. Only the first
  // sample is read, so a query that can return several series has to be aggregated.
  static const std::regex value(R"re("value":\[[0-9.]+,"([^"]*)"\])re");
  return std::regex_search(result->body, match, value) ? match[1].str() : std::string();
}

class MetricsEndpoint : public LiveReceiver {};

TEST_F(MetricsEndpoint, ServesCountsThatPassPromtoolAndThatPrometheusScrapes) {
  StartWatch();
  for (int i = 0; i < 3; ++i) SendPetTrap("192.0.2." + std::to_string(10 + i));
  // Begins with 'n' (0x6E) where a SEQUENCE has 0x30, so it counts as unexpected_tag. The next one
  // has the right tag but claims 3 bytes with 2 left, and counts as length_exceeds_input.
  SendJunk("not a trap");
  SendJunk("\x30\x03\x02\x01");  // a SEQUENCE whose length runs past the datagram
  ASSERT_EQ(Shell("printf %s '<Command><Type>AlertCount</Type><Data>3</Data></Command>' > /dev/udp/127.0.0.1/8001"), 0);
  ASSERT_EQ(Shell("printf %s 'no command here' > /dev/udp/127.0.0.1/8001"), 0);
  // The last address sent is the one to wait for. The exact count then also shows that the junk
  // added no journal line.
  const std::string journal = WaitForText(this->journal(), "192.0.2.12");
  ASSERT_EQ(CountLines(journal), 3u) << journal;

  std::string text;
  auto settled = [&] {
    return SampleValue(text, "sentrel_malformed_datagrams_total{reason=\"unexpected_tag\"}") == "1" &&
           SampleValue(text, "sentrel_viewer_datagrams_total{result=\"refused\"}") == "1";
  };
  // The journal says nothing about junk or viewer datagrams, so their counters are polled, with
  // about 5 seconds of sleep at most. If they never settle, the last text stays for the checks
  // below to print.
  for (int i = 0; i < 100 && !settled(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    text = FetchMetrics();
  }
  ASSERT_FALSE(text.empty()) << "nothing served at 127.0.0.1:9162/metrics";
  EXPECT_EQ(SampleValue(text, "sentrel_traps_accepted_total"), "3") << text;
  EXPECT_EQ(SampleValue(text, "sentrel_alerts_to_sink_total"), "3") << text;
  EXPECT_EQ(SampleValue(text, "sentrel_journal_write_failures_total"), "0") << text;
  EXPECT_EQ(SampleValue(text, "sentrel_malformed_datagrams_total{reason=\"unexpected_tag\"}"), "1") << text;
  EXPECT_EQ(SampleValue(text, "sentrel_malformed_datagrams_total{reason=\"length_exceeds_input\"}"), "1") << text;
  EXPECT_EQ(SampleValue(text, "sentrel_subscribers"), "1") << text;
  EXPECT_EQ(SampleValue(text, "sentrel_viewer_datagrams_total{result=\"accepted\"}"), "1") << text;
  EXPECT_EQ(SampleValue(text, "sentrel_viewer_datagrams_total{result=\"refused\"}"), "1") << text;

  // A skip leaves the test at once: the checks above still count, but the Prometheus part is not
  // reached either.
  if (!HaveProgram("promtool")) GTEST_SKIP() << "promtool is not installed (Debian package prometheus; scripts/install-deps)";
  std::ofstream(dir_ / "metrics.txt", std::ios::binary) << text;
  ASSERT_EQ(Shell("promtool check metrics < " + Quoted((dir_ / "metrics.txt").string()) + " > " +
                  Quoted((dir_ / "promtool.out").string()) + " 2>&1"),
            0)
      << ReadFile(dir_ / "promtool.out");
  EXPECT_EQ(ReadFile(dir_ / "promtool.out"), "") << "promtool's lint found something";

  if (!HaveProgram("prometheus")) GTEST_SKIP() << "prometheus is not installed (Debian package prometheus; scripts/install-deps)";
  // The one-second interval matters: at Prometheus's default of a minute, the 30 seconds of
  // polling below could pass without a second scrape.
  std::ofstream(dir_ / "prometheus.yml") << "global:\n"
                                            "  scrape_interval: 1s\n"
                                            "scrape_configs:\n"
                                            "  - job_name: sentrel\n"
                                            "    static_configs:\n"
                                            "      - targets: ['127.0.0.1:9162']\n";
  testing::LoggedChildProcess prometheus(
      {"prometheus", "--config.file=" + (dir_ / "prometheus.yml").string(),
       "--storage.tsdb.path=" + (dir_ / "tsdb").string(), "--web.listen-address=127.0.0.1:9090"},
      (dir_ / "prometheus.log").string());
  ASSERT_TRUE(prometheus.started());
  // Traps go on flowing while it scrapes.
  for (int i = 0; i < 4; ++i) {
    SendPetTrap("192.0.2." + std::to_string(20 + i));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  std::string accepted;
  // An early scrape may have caught fewer traps, so a lower value is not yet a failure. The total
  // to reach is 3 from before plus these 4, which is 7.
  for (int i = 0; i < 150 && accepted != "7"; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    accepted = QueryPrometheus("sentrel_traps_accepted_total");
  }
  EXPECT_EQ(accepted, "7") << ReadFile(dir_ / "prometheus.log");
  EXPECT_EQ(QueryPrometheus("sentrel_alerts_to_sink_total"), "7");
  // Each reason is a series of its own; the sum adds the two ones and the zeros to a single
  // sample.
  EXPECT_EQ(QueryPrometheus("sum(sentrel_malformed_datagrams_total)"), "2");
  EXPECT_EQ(QueryPrometheus("up{job=\"sentrel\"}"), "1");
}

// sentrel-console status: the same counters as a table, from the configured address.
TEST_F(MetricsEndpoint, ConsoleStatusShowsTheCountersAsATable) {
  SetSetting("Address", "127.0.0.1:9163", "HKLM\\SOFTWARE\\Brennick\\Maravel\\Console\\Sentrel\\Metrics");
  StartWatch();
  SendPetTrap();
  WaitForText(journal(), "192.0.2.10");
  ASSERT_EQ(Shell(kBin + "/sentrel-console status > " + Quoted((dir_ / "status.out").string()) + " 2>&1"), 0)
      << ReadFile(dir_ / "status.out");
  const std::string table = ReadFile(dir_ / "status.out");
  EXPECT_EQ(table.find("receiver metrics at http://127.0.0.1:9163/metrics\n"), 0u) << table;
  EXPECT_TRUE(std::regex_search(table, std::regex("\ntraps accepted +1\n"))) << table;
  EXPECT_TRUE(std::regex_search(table, std::regex("\nsubscribers +1\n"))) << table;
  // With the setting moved to 9163, nothing may answer at the default port.
  EXPECT_TRUE(FetchMetrics(9162).empty()) << "served at the default address too";

  SetSetting("Address", "", "HKLM\\SOFTWARE\\Brennick\\Maravel\\Console\\Sentrel\\Metrics");
  EXPECT_EQ(Shell(kBin + "/sentrel-console status > " + Quoted((dir_ / "off.out").string()) + " 2>&1"), 1);
  EXPECT_NE(ReadFile(dir_ / "off.out").find("serves no metrics"), std::string::npos) << ReadFile(dir_ / "off.out");
  // The setting is still empty here, so this message, unlike the one before, shows that --address
  // overrides it.
  EXPECT_EQ(Shell(kBin + "/sentrel-console status --address 127.0.0.1:9999 > " + Quoted((dir_ / "none.out").string()) +
                  " 2>&1"),
            1);
  EXPECT_NE(ReadFile(dir_ / "none.out").find("no metrics at http://127.0.0.1:9999/metrics"), std::string::npos)
      << ReadFile(dir_ / "none.out");
}

// An address that is taken or is not one: said in the system log, and the receiver works on.
struct UnservedRow {
  const char* name;
  // Null leaves the setting unwritten, so the default address applies.
  const char* address;
  const char* said;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// UnservedRow.
void PrintTo(const UnservedRow& row, std::ostream* out) { *out << row.name; }

class MetricsNotServed : public LiveReceiver, public ::testing::WithParamInterface<UnservedRow> {};

TEST_P(MetricsNotServed, IsAnErrorInTheSystemLogAndTheReceiverRunsOn) {
  ASSERT_NE(std::getenv("SENTREL_IN_NETNS"), nullptr) << "only inside the private namespaces of tests/support/in-netns";
  PrivateSystemLog log;
  // The log must exist before StartWatch, or the receiver's first records would have nowhere to
  // arrive.
  if (std::string failed = log.Start(); !failed.empty()) GTEST_SKIP() << "no private /dev/log: " << failed;
  // Someone else holds 127.0.0.1:9162.
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(9162);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Bound and listening before the receiver starts, so that its own attempt on the port fails with
  // "Address already in use".
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(holder, 1), 0);
  if (GetParam().address != nullptr) {
    SetSetting("Address", GetParam().address, "HKLM\\SOFTWARE\\Brennick\\Maravel\\Console\\Sentrel\\Metrics");
  }
  StartWatch();
  std::string records;
  // WaitFor returns everything received even when it times out, so a failure below prints what was
  // logged instead.
  for (const std::string& record : log.WaitFor(GetParam().said)) records += record + "\n";
  EXPECT_NE(records.find(std::string("QRXSentrelManager[")), std::string::npos) << records;
  EXPECT_NE(records.find(GetParam().said), std::string::npos) << records;
  SendPetTrap("192.0.2.51");
  EXPECT_NE(WaitForText(journal(), "192.0.2.51").find("192.0.2.51"), std::string::npos) << "the receiver runs on";
  ::close(holder);
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, MetricsNotServed,
    ::testing::Values(UnservedRow{"DefaultAddressTaken", nullptr,
                                  "Metrics are not served: cannot listen on 127.0.0.1:9162: Address already in use"},
                      UnservedRow{"NotAnAddress", "localhost",
                                  "Metrics are not served: \"localhost\" is not an address (HOST:PORT)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sentrel::operations
