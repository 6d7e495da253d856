// Re-running a harness program in a private network namespace of its own (the receiver
// binds the fixed ports 162 and 8001). As root of the machine only the network, pid and
// mount namespaces are new, so the receiver keeps the right to size its receive buffer past
// net.core.rmem_max, as it does when run as the service; otherwise a user namespace too
// (tests/support/in-netns), where it does not.
#pragma once

#include <string>

namespace sentrel::soak {

// Inside the namespace already (SENTREL_IN_NETNS set): returns. Otherwise replaces the
// process with itself inside one and returns only when that failed.
void EnterPrivateNetworkNamespace(char** argv, const char* inNetnsScript);

// Which kind of namespace the run is in, for the report.
std::string NamespaceDescription();

}  // namespace sentrel::soak
