// TrapFactory: the datagrams of a soak run, made from the captured PET trap. A valid trap
// carries its sequence number in the PET GUID's last four bytes (node bytes 12..15, which
// the decoder shows in byte order as the GUID text's last 8 hex digits) behind the marker
// 5E 0A; datagrams made broken on purpose carry the marker BA D0 instead, so a journal
// record always tells which kind of datagram it came from.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace sentrel::soak {

enum class Malformation {
  kRandomBytes,      // 0 to 600 random bytes, the empty datagram included
  kTruncated,        // the trap cut short at a random length
  kOverlongLength,   // one length rewritten in long form, claiming about 2 GB
  kLongFormLengths,  // every length in non-minimal long form (legal BER, unusual)
  kLyingLength,      // one length off by a little, 0, 127 or a long-form marker
  kOversized,        // the trap followed by garbage past the listener's 4000 bytes
  kDeepNesting,      // 900 nested SEQUENCEs, lengths consistent, under 4000 bytes
  kCount,
};

const char* MalformationName(Malformation kind);

class TrapFactory {
 public:
  // fixture: the captured trap, whose last 46 bytes are the PET data.
  explicit TrapFactory(std::vector<std::uint8_t> fixture);
  bool ok() const { return ok_; }

  void Valid(std::uint32_t sequence, std::vector<std::uint8_t>& out) const;
  void Malformed(Malformation kind, std::uint32_t sequence, std::mt19937_64& random,
                 std::vector<std::uint8_t>& out) const;

  // The same traps with the agent address 192.0.2.<host> (the server the events name).
  TrapFactory WithAgentHost(std::uint8_t host) const;

  // The GUID text of a valid trap with that sequence, as the decoder writes it.
  std::string ValidGuid(std::uint32_t sequence) const;
  static constexpr const char* kValidMarker = "5E0A";
  static constexpr const char* kMalformedMarker = "BAD0";

 private:
  void Stamp(std::uint8_t a, std::uint8_t b, std::uint32_t sequence, std::vector<std::uint8_t>& out) const;
  std::vector<std::uint8_t> fixture_;
  std::size_t petAt_ = 0;
  // Offsets of the fixture's (short-form) length bytes, outermost first.
  std::vector<std::size_t> lengthAt_;
  bool ok_ = false;
};

}  // namespace sentrel::soak
