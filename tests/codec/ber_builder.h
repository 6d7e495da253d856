// Builds BER bytes for the codec tests, so each malformed case is one readable edit.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

namespace ber_build {

using Bytes = std::vector<uint8_t>;

// Joins the parts in order with nothing between them, so an empty part leaves no trace. Tlv and
// Sequence build their contents through it.
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Minimal definite length.
inline Bytes Length(size_t n) {
  // Below 128 the length is its own single octet, which also covers 0. Above that, the first octet
  // is 0x80 plus the count of length octets: 300 becomes 82 01 2C.
  if (n < 0x80) return {static_cast<uint8_t>(n)};
  Bytes digits;
  for (size_t v = n; v; v >>= 8) digits.insert(digits.begin(), static_cast<uint8_t>(v));
  Bytes out{static_cast<uint8_t>(0x80 | digits.size())};
  out.insert(out.end(), digits.begin(), digits.end());
  return out;
}

// The length is taken from the finished contents, so nested elements are built from the inside
// out. The tag is one octet.
inline Bytes Tlv(uint8_t tag, const Bytes& contents) {
  return Cat({{tag}, Length(contents.size()), contents});
}

inline Bytes Integer(int64_t value) {
  Bytes out;
  for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (i * 8)));
  // A leading octet goes only while the next one's top bit still shows the same sign: 128 stays 00
  // 80, -1 shrinks to FF, and 0 keeps its one octet.
  while (out.size() > 1 && ((out[0] == 0x00 && !(out[1] & 0x80)) || (out[0] == 0xFF && (out[1] & 0x80)))) {
    out.erase(out.begin());
  }
  return Tlv(0x02, out);
}

inline Bytes Unsigned(uint8_t tag, uint32_t value) {
  // The extra zero octet in front keeps a value with its top bit set from reading as negative:
  // 0x80000001 takes five octets, 123456 only 01 E2 40.
  Bytes out{0x00};
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<uint8_t>(value >> (i * 8)));
  while (out.size() > 1 && out[0] == 0x00 && !(out[1] & 0x80)) out.erase(out.begin());
  return Tlv(tag, out);
}

inline Bytes OidContents(std::initializer_list<uint32_t> arcs) {
  std::vector<uint32_t> a(arcs);
  // Needs at least two arcs, since the first two share one subidentifier: 1.3 gives 43, the octet
  // 0x2B. The sum is 64-bit because 80 plus a large second arc can pass 32 bits.
  std::vector<uint64_t> subids{uint64_t{a[0]} * 40 + a[1]};
  for (size_t i = 2; i < a.size(); ++i) subids.push_back(a[i]);
  Bytes out;
  for (uint64_t v : subids) {
    // Seven bits per octet, the last without the continuation bit: 3183 is 24 * 128 + 111, hence
    // 98 6F.
    Bytes group{static_cast<uint8_t>(v & 0x7F)};
    for (v >>= 7; v; v >>= 7) group.insert(group.begin(), static_cast<uint8_t>(0x80 | (v & 0x7F)));
    out.insert(out.end(), group.begin(), group.end());
  }
  return out;
}

inline Bytes Oid(std::initializer_list<uint32_t> arcs) { return Tlv(0x06, OidContents(arcs)); }
inline Bytes OctetString(const std::string& s) { return Tlv(0x04, Bytes(s.begin(), s.end())); }
inline Bytes Sequence(std::initializer_list<Bytes> parts) { return Tlv(0x30, Cat(parts)); }

// A whole SNMPv1 trap message with a PET-style first binding; pieces can be swapped.
struct TrapParts {
  // Each piece is a complete encoded element. Replace one before calling Pdu() or Message(), which
  // work out the enclosing lengths anew on each call.
  Bytes version = Integer(0);
  Bytes community = OctetString("public");
  Bytes enterprise = Oid({1, 3, 6, 1, 4, 1, 3183, 1, 1});
  Bytes agentAddr = Tlv(0x40, {192, 0, 2, 10});
  Bytes generic = Integer(6);
  Bytes specific = Integer(0x00010109);
  Bytes timeStamp = Unsigned(0x43, 123456);
  Bytes bindings = Sequence({Sequence({Oid({1, 3, 6, 1, 4, 1, 3183, 1, 1, 1}), Tlv(0x04, Bytes(46, 0xAB))})});

  Bytes Pdu() const { return Tlv(0xA4, Cat({enterprise, agentAddr, generic, specific, timeStamp, bindings})); }
  Bytes Message() const { return Sequence({version, community, Pdu()}); }
};

inline Bytes ReadFixture(const std::string& name) {
  const char* dir = std::getenv("SENTREL_SOURCE_DIR");
  // A file that cannot be opened gives empty Bytes, not an error.
  std::ifstream in(std::string(dir ? dir : ".") + "/tests/fixtures/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace ber_build
