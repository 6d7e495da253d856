// The listeners' receive helpers over Winsock: one datagram per call, its sender, and the
// socket's receive buffer. recvfrom itself reports an over-long datagram as WSAEMSGSIZE
// (the datagram is gone) and re-enables FD_READ for WSAAsyncSelect.
#include "platform/sockets.h"

namespace sentrel::platform {

int RecvDatagram(SOCKET s, char* buffer, int length) { return recv(s, buffer, length, 0); }

int RecvDatagramFrom(SOCKET s, char* buffer, int length, sockaddr_in* from) {
  sockaddr_in sender{};
  int senderLength = sizeof sender;
  const int received = recvfrom(s, buffer, length, 0, reinterpret_cast<sockaddr*>(&sender), &senderLength);
  if (received == SOCKET_ERROR) return SOCKET_ERROR;
  if (from != nullptr) *from = sender;
  return received;
}

// Winsock grants what is asked within its own limits; there is no privileged override.
bool SetReceiveBufferSize(SOCKET s, int bytes) {
  if (bytes <= 0) return false;
  return setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes) == 0;
}

int ReceiveBufferSize(SOCKET s) {
  int bytes = 0;
  int length = sizeof bytes;
  if (getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&bytes), &length) != 0) return 0;
  return bytes;
}

}  // namespace sentrel::platform
