// Builds SNMPv1 trap datagrams byte by byte (BER, definite lengths), for cases the
// captured fixtures do not cover.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace sentrel::testing {

using Bytes = std::vector<uint8_t>;

// Assembles a trap from the inside out. Content builders turn values into raw octets, Tlv puts a
// tag and a length before them, and BuildTrap nests the results in message order. No value is
// validated, so a test can give a field octets that break the format and still get matching
// lengths around them. TrapFields starts as a complete trap, which lets a test change just the
// field it is about.
inline Bytes Tlv(uint8_t tag, const Bytes& content) {
  Bytes out{tag};
  size_t n = content.size();
  if (n < 0x80) {
    out.push_back(static_cast<uint8_t>(n));
  } else if (n < 0x100) {
    // From 128 bytes on, the first octet says how many length octets follow: 200 bytes of content
    // give 81 C8.
    out.insert(out.end(), {0x81, static_cast<uint8_t>(n)});
  } else if (n < 0x10000) {
    out.insert(out.end(), {0x82, static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  } else {
    // Three length octets reach up to 2^24 - 1; 70000 bytes give 83 01 11 70.
    out.insert(out.end(), {0x83, static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)});
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

inline Bytes Text(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Two's-complement INTEGER content, minimal.
inline Bytes IntegerContent(int64_t value) {
  Bytes out;
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(value >> shift));
  // A leading octet goes only while the next one still shows the same sign: 128 stays 00 80, -2
  // shrinks to FE, and 0 keeps its single octet.
  while (out.size() > 1 && ((out[0] == 0 && !(out[1] & 0x80)) || (out[0] == 0xFF && (out[1] & 0x80)))) {
    out.erase(out.begin());
  }
  return out;
}

// Needs at least two arcs, since both are read before any check; 1 and 3 share the octet 0x2B.
inline Bytes OidContent(std::initializer_list<uint32_t> arcs) {
  auto it = arcs.begin();
  uint32_t first = *it++;
  uint32_t second = *it++;
  Bytes out{static_cast<uint8_t>(first * 40 + second)};
  for (; it != arcs.end(); ++it) {
    uint32_t arc = *it;
    Bytes groups{static_cast<uint8_t>(arc & 0x7F)};
    // Seven bits per octet, with the top bit set on all but the last: 3183 gives 98 6F.
    for (arc >>= 7; arc != 0; arc >>= 7) groups.insert(groups.begin(), static_cast<uint8_t>(0x80 | (arc & 0x7F)));
    out.insert(out.end(), groups.begin(), groups.end());
  }
  return out;
}

struct TrapFields {
  int64_t version = 0;
  Bytes community = Text("public");
  Bytes enterprise = OidContent({1, 3, 6, 1, 4, 1, 3183, 1, 1});
  Bytes agent{10, 1, 2, 254};
  int64_t generic = 6;
  int64_t specific = 0x00086F01;
  uint32_t timeStamp = 4200;
  // Holds the content of the binding list only; BuildTrap adds the list's own tag and length.
  Bytes bindings = Tlv(0x30, Concat({Tlv(0x06, OidContent({1, 3, 6, 1, 4, 1, 3183, 1, 1, 1})),
                                     Tlv(0x04, Bytes(46, 0x11))}));
};

inline Bytes BuildTrap(const TrapFields& f) {
  // Widened to a signed 64-bit value, so 0xFFFFFFFF becomes 00 FF FF FF FF and does not read as
  // -1.
  Bytes ticks = IntegerContent(f.timeStamp);
  Bytes pdu = Concat({Tlv(0x06, f.enterprise), Tlv(0x40, f.agent), Tlv(0x02, IntegerContent(f.generic)),
                      Tlv(0x02, IntegerContent(f.specific)), Tlv(0x43, ticks), Tlv(0x30, f.bindings)});
  return Tlv(0x30, Concat({Tlv(0x02, IntegerContent(f.version)), Tlv(0x04, f.community), Tlv(0xA4, pdu)}));
}

}  // namespace sentrel::testing
