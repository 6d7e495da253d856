// Reads `ss -u -a -n -m` and finds the socket of the port and its skmem rb figure.
#include "udp_receive_buffer.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace sentrel::bench {

long GrantedReceiveBuffer(unsigned short port) {
  FILE* ss = ::popen("ss -u -a -n -m 2>/dev/null", "r");
  if (ss == nullptr) return 0;
  const std::string local = ":" + std::to_string(port) + " ";
  bool found = false;
  long bytes = 0;
  char line[1024];
  while (std::fgets(line, sizeof line, ss) != nullptr) {
    const std::string text = line;
    if (!found) {
      found = text.find(local) != std::string::npos;
      continue;
    }
    const std::size_t rb = text.find("rb");
    if (rb != std::string::npos) bytes = std::atol(text.c_str() + rb + 2);
    break;
  }
  ::pclose(ss);
  return bytes;
}

}  // namespace sentrel::bench
