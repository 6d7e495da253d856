// Where the receiver serves its counters: value Address (REG_SZ) of
// HKEY_LOCAL_MACHINE\SOFTWARE\Brennick\Maravel\Console\Sentrel\Metrics, read by the
// receiver at start and by sentrel-console status.
//   no value            127.0.0.1:9162 (loopback only)
//   empty               not served
//   "9162"              127.0.0.1:9162
//   "HOST:PORT"         that address ("0.0.0.0:9162" every IPv4 address, "[::1]:9162")
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sentrel::service {

inline constexpr const char* kMetricsKeyPath = "SOFTWARE\\Brennick\\Maravel\\Console\\Sentrel\\Metrics";
inline constexpr const char* kValueMetricsAddress = "Address";
inline constexpr const char* kDefaultMetricsHost = "127.0.0.1";
inline constexpr int kDefaultMetricsPort = 9162;

struct MetricsAddress {
  std::string host;  // without brackets
  int port = 0;

  // "127.0.0.1:9162", "[::1]:9162".
  std::string Text() const;
  // "http://127.0.0.1:9162/metrics".
  std::string Url() const;
};

// The address a text names, or nullopt when it is not one (no port, a port out of range,
// text after the port).
std::optional<MetricsAddress> ParseMetricsAddress(std::string_view text);

struct MetricsSetting {
  bool enabled = false;
  std::optional<MetricsAddress> address;  // set when enabled and valid
  std::string text;                       // the stored text, for messages
};

// The setting as stored now (no value: the default address).
MetricsSetting ReadMetricsSetting();

}  // namespace sentrel::service
