// The receiver's counters over HTTP: GET /metrics gives the exposition text, served by
// cpp-httplib on a thread of its own at the configured address (service/metrics_address.h).
#pragma once

#include "service/metrics_address.h"

#include <string>

namespace sentrel::service {

// Starts serving at the configured address, once per process; a setting that switches it
// off does nothing. A bad address or one that cannot be bound is logged and skipped: the
// receiver runs on without it. Returns what happened, for the log and for tests.
std::string StartMetricsServer();

// Serves at address (for tests and StartMetricsServer); false with the reason in error.
bool ServeMetrics(const MetricsAddress& address, std::string& error);

}  // namespace sentrel::service
