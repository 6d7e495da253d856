// The relay's side of the relay socket: one datagram, with a bounded wait for room.
#include "platform/snmpapi.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace sentrel::platform {

// Sends one datagram to the Unix socket at the given path and reports whether it went out whole.
// Each call opens, connects and closes its own socket, so nothing is kept between calls. While the
// receiver's queue is full, it alternates between a non-blocking send and a poll until the
// deadline passes.
bool SendRelayDatagram(const char* socketPath, std::span<const BYTE> datagram, int waitMilliseconds) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::size_t pathLength = socketPath != nullptr ? std::strlen(socketPath) : 0;
  if (pathLength == 0 || pathLength >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, socketPath, pathLength + 1);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // Connected, the socket polls writable exactly when the receiver's queue has room.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    ::close(fd);
    return false;
  }
  // Fixed once, so retries after signals or a refilled queue share one budget. With a wait of 0,
  // one send is still tried.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMilliseconds);
  bool sent = false;
  for (;;) {
    ssize_t result = ::send(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (result == static_cast<ssize_t>(datagram.size())) {
      sent = true;
      break;
    }
    // Only a full queue or a signal earns another try; any other outcome ends the loop with sent
    // still false.
    if (result >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) break;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd writable{fd, POLLOUT, 0};
    ::poll(&writable, 1, static_cast<int>(left.count()));
  }
  ::close(fd);
  return sent;
}

}  // namespace sentrel::platform
