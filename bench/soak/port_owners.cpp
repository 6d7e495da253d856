// Port owners from /proc; IPv4 sockets only, which is all the receiver opens.
#include "port_owners.h"

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace sentrel::soak {
namespace {

// Returns the inodes as "socket:[N]", the form the links in /proc/<pid>/fd have, so HoldsUdpPort
// can compare them as text.
std::set<std::string> InodesOfPort(unsigned short port) {
  std::set<std::string> inodes;
  std::ifstream table("/proc/net/udp");
  std::string line;
  std::getline(table, line);  // the heading
  char wanted[8];
  // The table shows ports as four upper-case hex digits: 162 becomes ":00A2". Comparing only the
  // end of the local address matches a socket bound to any address.
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) inodes.insert("socket:[" + inode + "]");
  }
  return inodes;
}

}  // namespace

// A process that is gone, or whose descriptors may not be listed, gives an empty listing and so
// false. A descriptor closed during the walk is passed over.
bool HoldsUdpPort(pid_t pid, unsigned short port) {
  const std::set<std::string> inodes = InodesOfPort(port);
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code ignored;
    const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), ignored);
    if (!ignored && inodes.count(target.string()) != 0) return true;
  }
  return false;
}

}  // namespace sentrel::soak
