// The SNMPv1 trap message (RFC 1157) decoded from one datagram into plain values.
#pragma once

#include "components/codec/ber_reader.h"
#include "components/codec/codec_result.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

inline constexpr size_t kMaxTrapDatagram = 65535;

struct TrapBinding {
  std::vector<uint32_t> name;
  uint8_t valueTag = 0;          // identifier octet of the value, e.g. 0x04 OCTET STRING
  std::vector<uint8_t> value;    // the value's contents octets
};

struct SnmpTrap {
  int32_t version = 0;                     // always 0 (SNMPv1) in a parsed trap
  std::vector<uint8_t> community;          // the octets as sent, no terminator
  std::vector<uint32_t> enterprise;
  std::array<uint8_t, 4> agentAddress{};   // network order, as in the message
  uint32_t genericTrap = 0;                // 0..6
  uint32_t specificTrap = 0;               // the 32 bits as sent (a negative INTEGER keeps its bits)
  uint32_t timeStamp = 0;                  // TimeTicks, hundredths of a second
  std::vector<TrapBinding> bindings;       // in message order, possibly none
};

// Decodes one whole datagram. Fails on anything malformed, truncated, longer than
// kMaxTrapDatagram, not version 0, with a generic trap outside 0..6, or with bytes
// after the message. No I/O, no shared state: safe to call from any thread, and never
// reads outside `datagram`.
CodecResult<SnmpTrap> ParseSnmpTrap(std::span<const uint8_t> datagram);

// What a trap receiver keeps of a trap, read without the heap: the spans point into the
// datagram, so they are valid only while it is.
struct SnmpTrapView {
  std::span<const uint8_t> community;
  OidArcs enterprise;
  std::array<uint8_t, 4> agentAddress{};
  uint32_t genericTrap = 0;
  uint32_t specificTrap = 0;
  uint32_t timeStamp = 0;
  size_t bindingCount = 0;
  OidArcs firstBindingName;                 // count 0 when there are no bindings
  uint8_t firstBindingValueTag = 0;
  std::span<const uint8_t> firstBindingValue;
};

// Checks the datagram exactly as ParseSnmpTrap does (every binding included) and fails on
// the same inputs with the same error. On failure `view` holds no meaning.
bool ParseSnmpTrapView(std::span<const uint8_t> datagram, SnmpTrapView& view, CodecError& error);
