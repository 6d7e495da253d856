// Fields 14 and 15 of /proc/PID/task/TID/stat are user and system time in clock ticks;
// they are read after the command field, which may hold spaces and ends at the last ')'.
#include "thread_cpu.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace sentrel::bench {
namespace {

double CpuSecondsOf(const std::filesystem::path& statFile) {
  std::ifstream file(statFile);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const auto end = text.rfind(')');
  if (end == std::string::npos) return 0;
  std::istringstream fields(text.substr(end + 1));
  std::string field;
  // After the command come field 3 (state) onwards; utime is field 14.
  for (int i = 3; i < 14 && fields >> field; ++i) {
  }
  unsigned long long user = 0;
  unsigned long long system = 0;
  fields >> user >> system;
  return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

}  // namespace

std::map<int, double> BusiestThread::Sample() const {
  std::map<int, double> seconds;
  std::error_code error;
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid_) + "/task";
  for (const auto& entry : std::filesystem::directory_iterator(tasks, error)) {
    const int tid = std::atoi(entry.path().filename().c_str());
    if (tid == 0 || tid == skipThread_) continue;
    seconds[tid] = CpuSecondsOf(entry.path() / "stat");
  }
  return seconds;
}

void BusiestThread::Start() { start_ = Sample(); }

double BusiestThread::BusyShare(double seconds) const {
  if (seconds <= 0) return 0;
  double busiest = 0;
  for (const auto& [tid, now] : Sample()) {
    auto before = start_.find(tid);
    busiest = std::max(busiest, now - (before != start_.end() ? before->second : 0));
  }
  return busiest / seconds;
}

}  // namespace sentrel::bench
