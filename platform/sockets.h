// Windows Sockets names over the system's socket API, plus the receive helpers the
// listeners use: one datagram per call, and a datagram too large for the buffer reported
// as WSAEMSGSIZE the way Winsock does, rather than silently cut.
#pragma once

#include "platform/wintypes.h"

#ifdef _WIN32
#include <winsock2.h>
#else

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

using SOCKET = int;
inline constexpr SOCKET INVALID_SOCKET = -1;
inline constexpr int SOCKET_ERROR = -1;

constexpr WORD MAKEWORD(BYTE low, BYTE high) { return static_cast<WORD>(low | (high << 8)); }
constexpr BYTE LOBYTE(WORD w) { return static_cast<BYTE>(w & 0xFF); }
constexpr BYTE HIBYTE(WORD w) { return static_cast<BYTE>(w >> 8); }

inline constexpr int WSADESCRIPTION_LEN = 256;
inline constexpr int WSASYS_STATUS_LEN = 128;

struct WSADATA {
  WORD wVersion;
  WORD wHighVersion;
  char szDescription[WSADESCRIPTION_LEN + 1];
  char szSystemStatus[WSASYS_STATUS_LEN + 1];
  unsigned short iMaxSockets;
  unsigned short iMaxUdpDg;
  char* lpVendorInfo;
};
using LPWSADATA = WSADATA*;

inline constexpr int WSAEINTR = 10004;
inline constexpr int WSAEBADF = 10009;
inline constexpr int WSAEACCES = 10013;
inline constexpr int WSAEFAULT = 10014;
inline constexpr int WSAEINVAL = 10022;
inline constexpr int WSAEMFILE = 10024;
inline constexpr int WSAEWOULDBLOCK = 10035;
inline constexpr int WSAENOTSOCK = 10038;
inline constexpr int WSAEMSGSIZE = 10040;
inline constexpr int WSAEPROTONOSUPPORT = 10043;
inline constexpr int WSAEOPNOTSUPP = 10045;
inline constexpr int WSAEAFNOSUPPORT = 10047;
inline constexpr int WSAEADDRINUSE = 10048;
inline constexpr int WSAEADDRNOTAVAIL = 10049;
inline constexpr int WSAENETDOWN = 10050;
inline constexpr int WSAENETUNREACH = 10051;
inline constexpr int WSAECONNRESET = 10054;
inline constexpr int WSAENOBUFS = 10055;
inline constexpr int WSAENOTCONN = 10057;
inline constexpr int WSAETIMEDOUT = 10060;
inline constexpr int WSAECONNREFUSED = 10061;
inline constexpr int WSAEHOSTUNREACH = 10065;
inline constexpr int WSAVERNOTSUPPORTED = 10092;
inline constexpr int WSANOTINITIALISED = 10093;

// 0, or WSAVERNOTSUPPORTED for a version below 1.1. Versions above 2.2 get 2.2.
int WSAStartup(WORD versionRequested, WSADATA* data);
// SOCKET_ERROR with WSANOTINITIALISED when there was no matching WSAStartup.
int WSACleanup();
// The Winsock code of the calling thread's last socket failure (taken from errno).
int WSAGetLastError();
void WSASetLastError(int code);
// Also cancels any window notification asked for the socket.
int closesocket(SOCKET s);
#endif

#include <cstdint>

namespace sentrel::platform {
// Receives one datagram. A datagram larger than `length` is consumed and reported as
// SOCKET_ERROR with WSAGetLastError() == WSAEMSGSIZE. Re-enables the window notification
// of the socket (WSAAsyncSelect), as Winsock's recv does.
int RecvDatagram(SOCKET s, char* buffer, int length);
// The same, also taking the sender's address (left as it was when the call fails).
int RecvDatagramFrom(SOCKET s, char* buffer, int length, sockaddr_in* from);
// Asks for a receive buffer of `bytes`: beyond the system's limit where the caller is
// permitted to (SO_RCVBUFFORCE), within it otherwise. True when a size was set; the
// buffer actually granted may still be smaller.
bool SetReceiveBufferSize(SOCKET s, int bytes);
// The receive buffer the system actually gives the socket, in bytes (0 on failure). Linux
// reports twice what was granted for data (the rest is its bookkeeping).
int ReceiveBufferSize(SOCKET s);

// Several datagrams at once: every one queued at this moment, up to `capacity`, each into
// its own `slotBytes` slot of `slots` (slot i at slots + i * slotBytes).
struct DatagramBatch {
  char* slots = nullptr;
  int slotBytes = 0;
  int capacity = 0;
  // Per datagram received: its byte count, or -1 for one larger than its slot (consumed
  // and dropped, as RecvDatagram reports WSAEMSGSIZE).
  int* sizes = nullptr;
  // The socket's count of datagrams the system dropped for want of buffer room, as of the
  // last datagram received (see EnableDropCount); unchanged when the system gave none.
  std::uint32_t dropCount = 0;
  bool dropCountSeen = false;
};
// Fills batch without waiting; the number of datagrams received (0 when none was queued),
// or SOCKET_ERROR. Unlike RecvDatagram it does not re-enable the window notification:
// a listener that empties the socket in several batches re-enables it once, with
// RearmNotification, when it is done.
int RecvDatagramBatch(SOCKET s, DatagramBatch& batch);
void RearmNotification(SOCKET s);
// Asks the system to report, with each datagram, how many it dropped on this socket
// (SO_RXQ_OVFL); false where it cannot.
bool EnableDropCount(SOCKET s);
// Shuts the socket's receive side: a receive in progress returns, and so does every later
// one. 0, or SOCKET_ERROR.
int ShutdownReceive(SOCKET s);
}  // namespace sentrel::platform

#ifdef _WIN32
inline int sentrel::platform::ShutdownReceive(SOCKET s) { return shutdown(s, SD_RECEIVE); }
#endif
