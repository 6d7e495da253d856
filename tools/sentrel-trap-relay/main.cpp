// sentrel-trap-relay: run by snmptrapd (traphandle) for each trap; hands the trap to the
// receiver's relay socket as one datagram. Usage: sentrel-trap-relay [socket-path]
//
// snmptrapd waits for this program, so it reads a bounded input, never waits on the
// receiver, and always ends with status 0: a trap it cannot pass on is lost, not retried.
#include "platform/snmpapi.h"

#include <cstdio>
#include <string>

namespace {

// Far more than the text of the largest trap a UDP datagram can carry.
constexpr std::size_t kMaxInput = 512 * 1024;

bool ReadInput(std::string& text) {
  char chunk[8192];
  for (;;) {
    std::size_t got = std::fread(chunk, 1, sizeof(chunk), stdin);
    if (got == 0) return std::ferror(stdin) == 0;
    if (text.size() + got > kMaxInput) return false;
    text.append(chunk, got);
  }
}

int Drop(const char* why) {
  std::fprintf(stderr, "sentrel-trap-relay: trap not relayed: %s\n", why);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace sentrel::platform;
  const char* socketPath = argc > 1 ? argv[1] : kDefaultTrapRelaySocket;
  std::string text;
  if (!ReadInput(text)) return Drop("input unreadable or too long");
  std::optional<RelayedTrap> trap = ParseTrapHandlerText(text);
  if (!trap) return Drop("input is not a notification with numeric OIDs");
  std::optional<std::vector<BYTE>> datagram = EncodeRelayedTrap(*trap);
  if (!datagram) return Drop("trap too large");
  if (!SendRelayDatagram(socketPath, *datagram)) return Drop("receiver not listening or busy");
  return 0;
}
