// /proc/net/snmp holds two "Udp:" lines, the names and then the values in the same order.
#include "udp_counters.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace sentrel::bench {
namespace {

std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

}  // namespace

std::uint64_t UdpReceiveBufferErrors() {
  std::ifstream file("/proc/net/snmp");
  std::vector<std::string> names;
  for (std::string line; std::getline(file, line);) {
    if (!line.starts_with("Udp:")) continue;
    if (names.empty()) {
      names = Words(line);
      continue;
    }
    const std::vector<std::string> values = Words(line);
    for (size_t i = 1; i < names.size() && i < values.size(); ++i) {
      if (names[i] == "RcvbufErrors") return std::stoull(values[i]);
    }
    return 0;
  }
  return 0;
}

}  // namespace sentrel::bench
