// The metrics address setting and its text form.
#include "service/metrics_address.h"

#include "platform/registry.h"

#include <charconv>

namespace sentrel::service {

// The host is held without brackets, so a colon in it means IPv6 and the brackets go back on:
// "::1" and 9162 give "[::1]:9162".
std::string MetricsAddress::Text() const {
  const bool v6 = host.find(':') != std::string::npos;
  return (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::string MetricsAddress::Url() const { return "http://" + Text() + "/metrics"; }

std::optional<MetricsAddress> ParseMetricsAddress(std::string_view text) {
  MetricsAddress address;
  std::string_view port = text;
  if (!text.empty() && text.front() == '[') {
    const auto close = text.find(']');
    // The length test comes first, so text ending in the bracket is refused before the next
    // character is read.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') return std::nullopt;
    address.host = std::string(text.substr(1, close - 1));
    port = text.substr(close + 2);
  } else if (const auto colon = text.rfind(':'); colon != std::string_view::npos) {
    address.host = std::string(text.substr(0, colon));
    // Splitting at the last colon turns "::1:9162" into host "::1", whose remaining colons refuse
    // it here.
    if (address.host.find(':') != std::string::npos) return std::nullopt;  // IPv6 needs brackets
    port = text.substr(colon + 1);
  } else {
    address.host = kDefaultMetricsHost;
  }
  if (address.host.empty()) return std::nullopt;
  auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), address.port);
  // The whole port text must be consumed: "9162x" stops early and fails, as does an empty port.
  if (error != std::errc() || end != port.data() + port.size() || address.port < 1 || address.port > 65535) {
    return std::nullopt;
  }
  return address;
}

MetricsSetting ReadMetricsSetting() {
  MetricsSetting setting;
  platform::UniqueHkey key;
  DWORD type = 0;
  DWORD size = 0;
  // Passing no buffer asks only for the size; a failure of either call selects the default
  // address.
  const bool present = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMetricsKeyPath, 0, KEY_QUERY_VALUE, key.put()) == ERROR_SUCCESS &&
                       RegQueryValueExA(key.get(), kValueMetricsAddress, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
  if (!present) {
    setting.enabled = true;
    setting.address = MetricsAddress{kDefaultMetricsHost, kDefaultMetricsPort};
    setting.text = setting.address->Text();
    return setting;
  }
  std::string text(size, '\0');
  if (size != 0 && RegQueryValueExA(key.get(), kValueMetricsAddress, nullptr, &type,
                                    reinterpret_cast<BYTE*>(text.data()), &size) != ERROR_SUCCESS) {
    text.clear();
  }
  // A stored "9162" usually carries its NUL; left in, it would fail the port check, and a lone NUL
  // would not count as empty.
  if (auto nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  setting.text = text;
  setting.enabled = !text.empty();
  // Text that does not parse leaves enabled true and address unset, which callers must tell apart
  // from switched off.
  if (setting.enabled) setting.address = ParseMetricsAddress(text);
  return setting;
}

}  // namespace sentrel::service
