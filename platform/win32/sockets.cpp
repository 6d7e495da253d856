// The listeners' receive helpers over Winsock: one datagram per call, its sender, and the
// socket's receive buffer. recvfrom itself reports an over-long datagram as WSAEMSGSIZE
// (the datagram is gone) and re-enables FD_READ for WSAAsyncSelect.
#include "platform/sockets.h"

#include <cstddef>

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

namespace sentrel::platform {

// WSAAsyncSelect has made the socket non-blocking, so the loop ends with WSAEWOULDBLOCK
// once the queue is empty. Each recvfrom re-enables FD_READ, as Winsock always does.
int RecvDatagramBatch(SOCKET s, DatagramBatch& batch) {
  if (batch.capacity <= 0 || batch.slots == nullptr || batch.sizes == nullptr || batch.slotBytes <= 0) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  int received = 0;
  while (received < batch.capacity) {
    char* slot = batch.slots + static_cast<std::size_t>(received) * static_cast<std::size_t>(batch.slotBytes);
    const int n = recvfrom(s, slot, batch.slotBytes, 0, nullptr, nullptr);
    if (n == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      if (error == WSAEMSGSIZE) {
        batch.sizes[received++] = -1;
        continue;
      }
      if (error == WSAEWOULDBLOCK) break;
      return received > 0 ? received : SOCKET_ERROR;
    }
    batch.sizes[received++] = n;
  }
  return received;
}

// recvfrom re-enabled the notification already.
void RearmNotification(SOCKET) {}

// Winsock has no count of the datagrams it dropped.
bool EnableDropCount(SOCKET) { return false; }

}  // namespace sentrel::platform
