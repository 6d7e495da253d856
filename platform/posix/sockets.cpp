// Winsock start-up, errors and closing over POSIX sockets, and the one-datagram receive.
#include "platform/sockets.h"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/posix/async_select.h"

namespace {

// Keeps Winsock-style calls working on Linux sockets by letting errno hold the last error, either
// as a plain errno value or as a Winsock code, and translating it only when WSAGetLastError reads
// it. The counter here pairs successful WSAStartup calls with WSACleanup; the socket calls do not
// consult it. Single receives go through Receive, which rearms the socket's selection after each
// recvfrom. The batch receive leaves that step to RearmNotification. Closing drops the selection
// state before the descriptor.
std::atomic<int> startupCount{0};

// Winsock codes are all above 10000, beyond every errno value, so a code set with
// WSASetLastError travels in errno as it is.
constexpr int kFirstWinsockCode = 10000;

// Codes from 10000 up pass through unchanged, so translating twice does no harm. An errno without
// a case of its own comes out as WSAEINVAL, never as 0, so a failure is not read as success.
int WinsockCode(int error) {
  if (error >= kFirstWinsockCode) return error;
  switch (error) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    case EBADF: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
    case EAGAIN: return WSAEWOULDBLOCK;
    case ENOTSOCK: return WSAENOTSOCK;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ECONNRESET: return WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case ENOTCONN: return WSAENOTCONN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return WSAEINVAL;
  }
}

// strncpy does not terminate a text that fills its limit, so the last byte is set by hand. The
// size must be at least 1.
void CopyText(char* target, std::size_t size, const char* text) {
  std::strncpy(target, text, size - 1);
  target[size - 1] = '\0';
}

// recvfrom with MSG_TRUNC gives the datagram's full length, so a cut is seen.
int Receive(SOCKET s, char* buffer, int length, sockaddr_in* from) {
  // A negative length would become a huge size_t in the recvfrom call. A null buffer is accepted
  // only with length 0.
  if (length < 0 || (!buffer && length > 0)) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  sockaddr_in sender{};
  socklen_t senderLength = sizeof sender;
  ssize_t received = recvfrom(s, buffer, static_cast<std::size_t>(length), MSG_TRUNC,
                              reinterpret_cast<sockaddr*>(&sender), &senderLength);
  // Save errno before rearming, because calls made there may change it. The rearm runs after a
  // failed receive as well as a successful one.
  int error = errno;
  sentrel::platform::detail::RearmSelection(s);
  if (received < 0) {
    errno = error;
    return SOCKET_ERROR;
  }
  // A 1500-byte datagram read into 512 bytes gives 1500 here and fails with WSAEMSGSIZE. It has
  // already left the queue, the buffer holds its first 512 bytes, and *from stays untouched.
  if (received > length) {
    WSASetLastError(WSAEMSGSIZE);
    return SOCKET_ERROR;
  }
  if (from) *from = sender;
  return static_cast<int>(received);
}

}  // namespace

int WSAStartup(WORD versionRequested, WSADATA* data) {
  if (!data) return WSAEFAULT;
  std::memset(data, 0, sizeof *data);
  data->wHighVersion = MAKEWORD(2, 2);
  // The major version sits in the low byte, so 2.2 is MAKEWORD(2, 2).
  BYTE major = LOBYTE(versionRequested);
  BYTE minor = HIBYTE(versionRequested);
  // Anything below 1.1 is refused before the counter is raised, so a refused start-up needs no
  // WSACleanup.
  if (major < 1 || (major == 1 && minor < 1)) {
    data->wVersion = data->wHighVersion;
    return WSAVERNOTSUPPORTED;
  }
  // Grants the lower of the request and 2.2: 1.1 stays 1.1, while 3.0 becomes 2.2.
  data->wVersion = (major > 2 || (major == 2 && minor > 2)) ? data->wHighVersion : versionRequested;
  CopyText(data->szDescription, sizeof data->szDescription, "WinSock 2.0");
  CopyText(data->szSystemStatus, sizeof data->szSystemStatus, "Running");
  startupCount.fetch_add(1);
  return 0;
}

int WSACleanup() {
  int count = startupCount.load();
  // A failed exchange reloads count, so the test for zero is repeated on the fresh value and the
  // counter cannot drop below 0. On success count keeps the value from before the decrement, which
  // is why a positive count below means success.
  while (count > 0 && !startupCount.compare_exchange_weak(count, count - 1)) {
  }
  if (count <= 0) {
    WSASetLastError(WSANOTINITIALISED);
    return SOCKET_ERROR;
  }
  return 0;
}

// errno is per thread, and so is this error. Read it straight after the failing call, before
// another library call overwrites it.
int WSAGetLastError() { return WinsockCode(errno); }

void WSASetLastError(int code) { errno = code; }

int closesocket(SOCKET s) {
  // Must come before close: once closed, the descriptor number can be given to a new socket on
  // another thread, whose selection would then be dropped instead.
  sentrel::platform::detail::ForgetSocket(s);
  return close(s) == 0 ? 0 : SOCKET_ERROR;
}

namespace sentrel::platform {

int RecvDatagram(SOCKET s, char* buffer, int length) { return Receive(s, buffer, length, nullptr); }

int RecvDatagramFrom(SOCKET s, char* buffer, int length, sockaddr_in* from) {
  return Receive(s, buffer, length, from);
}

bool SetReceiveBufferSize(SOCKET s, int bytes) {
  if (bytes <= 0) return false;
  // The forced option may exceed the system's limit but needs a privilege. Without it the plain
  // option is tried, which the kernel caps silently, so true does not promise the full size.
  if (setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0) return true;
  return setsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes) == 0;
}

// Takes up to 64 waiting datagrams without blocking and returns how many slots were filled.
// Nothing waiting gives 0, not an error.
int RecvDatagramBatch(SOCKET s, DatagramBatch& batch) {
  constexpr int kMost = 64;
  if (batch.capacity <= 0 || batch.slots == nullptr || batch.sizes == nullptr || batch.slotBytes <= 0) {
    WSASetLastError(WSAEFAULT);
    return SOCKET_ERROR;
  }
  const int wanted = std::min(batch.capacity, kMost);
  mmsghdr messages[kMost];
  iovec vectors[kMost];
  // Room for one SO_RXQ_OVFL control message per datagram.
  alignas(cmsghdr) char control[kMost][CMSG_SPACE(sizeof(std::uint32_t))];
  for (int i = 0; i < wanted; ++i) {
    // Slots lie end to end: with slotBytes 2048, slot 3 starts at byte 6144. Both factors are
    // widened first so the product is not computed in int.
    vectors[i] = {batch.slots + static_cast<std::size_t>(i) * static_cast<std::size_t>(batch.slotBytes),
                  static_cast<std::size_t>(batch.slotBytes)};
    messages[i] = {};
    messages[i].msg_hdr.msg_iov = &vectors[i];
    messages[i].msg_hdr.msg_iovlen = 1;
    messages[i].msg_hdr.msg_control = control[i];
    messages[i].msg_hdr.msg_controllen = sizeof control[i];
  }
  int received;
  do {
    received = ::recvmmsg(s, messages, static_cast<unsigned>(wanted), MSG_DONTWAIT, nullptr);
  } while (received < 0 && errno == EINTR);
  if (received < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return 0;
    return SOCKET_ERROR;
  }
  for (int i = 0; i < received; ++i) {
    msghdr& header = messages[i].msg_hdr;
    // A datagram longer than its slot still uses that slot and counts in the result, but its size
    // is marked -1.
    batch.sizes[i] = (header.msg_flags & MSG_TRUNC) != 0 ? -1 : static_cast<int>(messages[i].msg_len);
    for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
      if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
        // The kernel's count is a running total, so the value from the last datagram that carries
        // one stands. The flag is only ever set here; clearing it is up to the caller.
        std::memcpy(&batch.dropCount, CMSG_DATA(c), sizeof batch.dropCount);
        batch.dropCountSeen = true;
      }
    }
  }
  return received;
}

void RearmNotification(SOCKET s) { detail::RearmSelection(s); }

bool EnableDropCount(SOCKET s) {
  const int on = 1;
  return setsockopt(s, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on) == 0;
}

// Returns 0 on failure. Linux reports twice the size that was set, to cover its bookkeeping: 65536
// reads back as 131072.
int ReceiveBufferSize(SOCKET s) {
  int bytes = 0;
  socklen_t length = sizeof bytes;
  if (getsockopt(s, SOL_SOCKET, SO_RCVBUF, &bytes, &length) != 0) return 0;
  return bytes;
}

int ShutdownReceive(SOCKET s) { return shutdown(s, SHUT_RD) == 0 ? 0 : SOCKET_ERROR; }

}  // namespace sentrel::platform
