// The receive buffer the system granted the UDP socket bound to a local port, as `ss -m`
// shows it for this network namespace (rb, in bytes); 0 when it cannot be told.
#pragma once

namespace sentrel::bench {

long GrantedReceiveBuffer(unsigned short port);

}  // namespace sentrel::bench
