// The metrics endpoint in a build without an HTTP library (the Windows objects: Debian's
// cpp-httplib is a library for Linux only). Nothing is served; StartMetricsServer says so
// through LogEvent when the setting asks for an endpoint.
#include "service/metrics_server.h"

#include "service/service_control.h"

namespace sentrel::service {

bool ServeMetrics(const MetricsAddress&, std::string& error) {
  error = "this build has no HTTP server";
  return false;
}

std::string StartMetricsServer() {
  const MetricsSetting setting = ReadMetricsSetting();
  if (!setting.enabled) return "Metrics are not served (the Address setting is empty)";
  std::string message = "Metrics are not served: this build has no HTTP server";
  LogEvent("%s", message.c_str());
  return message;
}

}  // namespace sentrel::service
