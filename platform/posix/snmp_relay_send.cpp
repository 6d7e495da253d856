// The relay's side of the relay socket: one datagram, sent without waiting.
#include "platform/snmpapi.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace sentrel::platform {

bool SendRelayDatagram(const char* socketPath, std::span<const BYTE> datagram) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::size_t pathLength = socketPath != nullptr ? std::strlen(socketPath) : 0;
  if (pathLength == 0 || pathLength >= sizeof(address.sun_path)) return false;
  std::memcpy(address.sun_path, socketPath, pathLength + 1);
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  // snmptrapd waits for its handler, so a receiver that is gone or behind costs this trap,
  // never a stall.
  ssize_t sent = ::sendto(fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
                          reinterpret_cast<const sockaddr*>(&address), sizeof(address));
  ::close(fd);
  return sent == static_cast<ssize_t>(datagram.size());
}

}  // namespace sentrel::platform
