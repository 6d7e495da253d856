// unshare as root, tests/support/in-netns otherwise.
#include "private_namespace.h"

#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace sentrel::soak {
namespace {

// Root in the machine's own user namespace.
bool RealRoot() {
  // User id 0 is not enough, since a user namespace can map an ordinary user to it. Only the full
  // identity map (0 to 0, 4294967295 ids) shows the machine's own.
  if (::geteuid() != 0) return false;
  std::ifstream map("/proc/self/uid_map");
  std::string inside, outside, count;
  map >> inside >> outside >> count;
  return inside == "0" && outside == "0" && count == "4294967295";
}

}  // namespace

void EnterPrivateNetworkNamespace(char** argv, const char* inNetnsScript) {
  // The program started again inside the namespace comes through here too; without this test it
  // would go on replacing itself.
  if (std::getenv("SENTREL_IN_NETNS") != nullptr) return;
  std::string self = argv[0];
  if (RealRoot()) {
    ::setenv("SENTREL_IN_NETNS", "1", 1);
    ::setenv("SENTREL_HARNESS_NAMESPACE", "network namespace, root with CAP_NET_ADMIN", 1);
    // --kill-child: a signal that ends unshare (timeout's, say) ends the namespace too.
    char unshare[] = "unshare", net[] = "--net", proc[] = "--mount-proc", pid[] = "--pid", fork[] = "--fork",
         kill[] = "--kill-child", sh[] = "sh", c[] = "-c", script[] = "ip link set lo up && exec \"$@\"";
    // The second sh becomes $0 of the script and self becomes $1, so "$@" expands to the program
    // alone. execvp returns only on failure, and the script below is then tried.
    char* args[] = {unshare, net, proc, pid, fork, kill, sh, c, script, sh, self.data(), nullptr};
    ::execvp("unshare", args);
    ::unsetenv("SENTREL_IN_NETNS");
  }
  ::setenv("SENTREL_HARNESS_NAMESPACE", "user and network namespace, no CAP_NET_ADMIN of the machine", 1);
  char* args[] = {const_cast<char*>(inNetnsScript), self.data(), nullptr};
  ::execv(inNetnsScript, args);
}

// The text is set before the exec and reaches the new process through its environment.
std::string NamespaceDescription() {
  const char* text = std::getenv("SENTREL_HARNESS_NAMESPACE");
  return text != nullptr ? text : "a namespace given by the caller";
}

}  // namespace sentrel::soak
