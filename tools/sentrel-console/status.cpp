// Fetching the metrics endpoint with cpp-httplib's client.
#include "tools/sentrel-console/status.h"

#include "service/metrics_address.h"
#include "tools/sentrel-console/status_table.h"

#include <httplib.h>

#include <cstdio>

// Settles on an address, makes one GET request for /metrics and prints the body as a table.
// Address text from the caller takes precedence, and the stored setting is read only when that
// text is empty. Errors go to stderr, so stdout carries nothing but the table.
int RunStatus(const std::string& addressText) {
  using sentrel::service::MetricsAddress;
  std::optional<MetricsAddress> address;
  if (!addressText.empty()) {
    address = sentrel::service::ParseMetricsAddress(addressText);
    if (!address) {
      std::fprintf(stderr, "sentrel-console: status: \"%s\" is not an address (HOST:PORT)\n", addressText.c_str());
      return 2;
    }
  } else {
    const auto setting = sentrel::service::ReadMetricsSetting();
    // Disabled metrics and an unparsable setting get separate messages, since the operator has to
    // act differently on each.
    if (!setting.enabled) {
      std::fprintf(stderr,
                   "sentrel-console: the receiver serves no metrics (HKLM\\%s value %s is empty); "
                   "give an address with --address HOST:PORT\n",
                   sentrel::service::kMetricsKeyPath, sentrel::service::kValueMetricsAddress);
      return 1;
    }
    if (!setting.address) {
      std::fprintf(stderr, "sentrel-console: HKLM\\%s value %s is \"%s\", not an address (HOST:PORT)\n",
                   sentrel::service::kMetricsKeyPath, sentrel::service::kValueMetricsAddress, setting.text.c_str());
      return 1;
    }
    address = setting.address;
  }
  httplib::Client client(address->host, address->port);
  // Two seconds to connect and five per read keep the command from hanging on a host that does not
  // answer.
  client.set_connection_timeout(2, 0);
  client.set_read_timeout(5, 0);
  auto result = client.Get("/metrics");
  // False means that no HTTP response arrived. An answer with an error status passes this test and
  // is caught by the status check that follows.
  if (!result) {
    std::fprintf(stderr, "sentrel-console: no metrics at %s: %s (is the receiver running?)\n", address->Url().c_str(),
                 httplib::to_string(result.error()).c_str());
    return 1;
  }
  if (result->status != 200) {
    std::fprintf(stderr, "sentrel-console: %s answered HTTP %d\n", address->Url().c_str(), result->status);
    return 1;
  }
  std::printf("receiver metrics at %s\n%s", address->Url().c_str(), sentrel::tools::FormatStatusTable(result->body).c_str());
  // Output is buffered, so a write error such as a full disk may show only at the flush; it
  // becomes exit status 1.
  return std::fflush(stdout) == 0 ? 0 : 1;
}
