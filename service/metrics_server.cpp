// The metrics endpoint: one cpp-httplib server, one worker, for the life of the process.
#include "service/metrics_server.h"

#include "service/metrics_text.h"
#include "platform/eventlog.h"
#include "service/service_control.h"

#include <httplib.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <thread>

namespace sentrel::service {
namespace {

std::mutex serverLock;
// Never destroyed: the process ends without tearing anything down, and its thread may be
// in a request at that moment.
httplib::Server* server = nullptr;

// Said as an error in the event log (the system log on POSIX) and through LogEvent, since a
// local server a client started has no standard output anyone reads.
void ReportNotServed(const std::string& message) {
  LogEvent("%s", message.c_str());
  HANDLE source = RegisterEventSourceA(nullptr, "QRXSentrelManager");
  if (source == nullptr) return;
  const char* strings[] = {message.c_str()};
  ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}

}  // namespace

bool ServeMetrics(const MetricsAddress& address, std::string& error) {
  std::lock_guard lock(serverLock);
  if (server != nullptr) {
    error = "already serving";
    return false;
  }
  auto* candidate = new httplib::Server;
  // One request at a time is plenty for a scraper, and keeps the process's threads few.
  candidate->new_task_queue = [] { return new httplib::ThreadPool(1); };
  candidate->Get("/metrics", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(FormatMetrics(TakeMetricsSnapshot()), kMetricsContentType);
  });
  errno = 0;
  if (!candidate->bind_to_port(address.host, address.port)) {
    error = errno != 0 ? std::strerror(errno) : "the address cannot be bound";
    delete candidate;
    return false;
  }
  server = candidate;
  std::thread([s = candidate] { s->listen_after_bind(); }).detach();
  return true;
}

std::string StartMetricsServer() {
  const MetricsSetting setting = ReadMetricsSetting();
  if (!setting.enabled) return "Metrics are not served (the Address setting is empty)";
  if (!setting.address) {
    std::string message = "Metrics are not served: \"" + setting.text + "\" is not an address (HOST:PORT)";
    ReportNotServed(message);
    return message;
  }
  std::string error;
  if (!ServeMetrics(*setting.address, error)) {
    std::string message = "Metrics are not served: cannot listen on " + setting.address->Text() + ": " + error;
    ReportNotServed(message);
    return message;
  }
  return "Metrics served at " + setting.address->Url();
}

}  // namespace sentrel::service
