// The relay datagram between sentrel-trap-relay and the receiver: writing and reading it.
#include "platform/snmpapi.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>

namespace sentrel::platform {
namespace {

// Turns a trap into one datagram and back. The layout is the magic bytes, a version, the
// enterprise, the agent and source addresses, three 32-bit numbers, the community, and a counted
// list of bindings, all numbers big-endian. FrameWriter appends fields and FrameReader consumes
// them, so encoder and decoder must name the fields in the same order and widths. Either side
// gives up on the whole trap at the first field that does not fit.
constexpr std::array<BYTE, 4> kMagic{'S', 'N', 'T', 'R'};
// Has to change with the layout, as the decoder refuses any other number.
constexpr BYTE kVersion = 1;
// Applied on both sides, and small enough for the one-byte arc count.
constexpr std::size_t kMaxArcs = 128;

bool IsOctetType(BYTE type) {
  return type == ASN_OCTETSTRING || type == ASN_IPADDRESS || type == ASN_OPAQUE || type == ASN_BITS;
}

bool IsUnsigned32Type(BYTE type) {
  return type == ASN_COUNTER32 || type == ASN_GAUGE32 || type == ASN_TIMETICKS || type == ASN_UNSIGNED32;
}

class FrameWriter {
 public:
  void U8(std::uint64_t value) { Big(value, 1); }
  void U16(std::uint64_t value) { Big(value, 2); }
  void U32(std::uint64_t value) { Big(value, 4); }
  void U64(std::uint64_t value) { Big(value, 8); }

  // False when the count does not fit its length field.
  bool Bytes(const std::vector<BYTE>& bytes, int lengthBytes) {
    // lengthBytes is 1 or 2, which allows 255 or 65535 bytes.
    std::uint64_t limit = lengthBytes == 1 ? 0xFF : 0xFFFF;
    if (bytes.size() > limit) return false;
    Big(bytes.size(), lengthBytes);
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    return true;
  }

  // One count byte, then four bytes per arc: 1.3.6 takes 13 bytes.
  bool Oid(const std::vector<UINT>& arcs) {
    if (arcs.size() > kMaxArcs) return false;
    U8(arcs.size());
    for (UINT arc : arcs) U32(arc);
    return true;
  }

  std::vector<BYTE>& bytes() { return out_; }

 private:
  // Most significant byte first: 0x1234 with count 2 gives shifts 8 and 0, so 0x12 and then 0x34.
  // Higher bits are dropped silently, which is why callers check ranges first.
  void Big(std::uint64_t value, int count) {
    for (int shift = (count - 1) * 8; shift >= 0; shift -= 8) out_.push_back(static_cast<BYTE>(value >> shift));
  }

  std::vector<BYTE> out_;
};

// A cursor over the datagram: every read checks what is left and fails rather than run
// past the end.
class FrameReader {
 public:
  // Keeps a view, not a copy, so the datagram must outlive the reader.
  explicit FrameReader(std::span<const BYTE> bytes) : rest_(bytes) {}

  bool Unsigned(int count, std::uint64_t& value) {
    if (rest_.size() < static_cast<std::size_t>(count)) return false;
    value = 0;
    // Each step moves the earlier bytes up by eight bits: 0x12, 0x34 gives 0x12 * 256 + 0x34 =
    // 0x1234.
    for (int i = 0; i < count; ++i) value = (value << 8) | rest_[static_cast<std::size_t>(i)];
    rest_ = rest_.subspan(static_cast<std::size_t>(count));
    return true;
  }

  bool Bytes(int lengthBytes, std::vector<BYTE>& bytes) {
    std::uint64_t length = 0;
    // If the length was read but the data is short, the cursor has already moved, so decoding must
    // stop after a failure.
    if (!Unsigned(lengthBytes, length) || rest_.size() < length) return false;
    bytes.assign(rest_.begin(), rest_.begin() + static_cast<std::ptrdiff_t>(length));
    rest_ = rest_.subspan(static_cast<std::size_t>(length));
    return true;
  }

  bool Oid(std::vector<UINT>& arcs) {
    std::uint64_t count = 0;
    // The limit is checked before the loop, so a count of 200 fails without reading an arc.
    if (!Unsigned(1, count) || count > kMaxArcs) return false;
    arcs.clear();
    for (std::uint64_t i = 0; i < count; ++i) {
      std::uint64_t arc = 0;
      if (!Unsigned(4, arc)) return false;
      arcs.push_back(static_cast<UINT>(arc));
    }
    return true;
  }

  bool Magic() {
    if (rest_.size() < kMagic.size() || !std::equal(kMagic.begin(), kMagic.end(), rest_.begin())) return false;
    rest_ = rest_.subspan(kMagic.size());
    return true;
  }

  bool AtEnd() const { return rest_.empty(); }

 private:
  std::span<const BYTE> rest_;
};

// Writes name, type and then a value whose form depends on the type. False means a value out of
// range or a type the format does not carry; bytes already written stay, so the caller must drop
// the frame.
bool WriteBinding(FrameWriter& out, const RelayedBinding& binding) {
  if (!out.Oid(binding.name)) return false;
  out.U8(binding.type);
  if (binding.type == ASN_INTEGER) {
    if (binding.number < std::numeric_limits<std::int32_t>::min() ||
        binding.number > std::numeric_limits<std::int32_t>::max()) {
      return false;
    }
    // Keeps the two's complement pattern: -1 travels as 0xFFFFFFFF.
    out.U32(static_cast<std::uint32_t>(static_cast<std::int32_t>(binding.number)));
  } else if (IsUnsigned32Type(binding.type)) {
    if (binding.number < 0 || binding.number > std::numeric_limits<std::uint32_t>::max()) return false;
    out.U32(static_cast<std::uint64_t>(binding.number));
  } else if (binding.type == ASN_COUNTER64) {
    // No range check, because a count above the signed maximum is held as a negative number and
    // its 64 bits travel unchanged.
    out.U64(static_cast<std::uint64_t>(binding.number));
  } else if (IsOctetType(binding.type)) {
    return out.Bytes(binding.octets, 2);
  } else if (binding.type == ASN_OBJECTIDENTIFIER) {
    return out.Oid(binding.oid);
  } else if (binding.type != ASN_NULL) {
    return false;
  }
  return true;
}

// Mirrors WriteBinding and must accept the same types with the same widths.
bool ReadBinding(FrameReader& in, RelayedBinding& binding) {
  std::uint64_t type = 0;
  if (!in.Oid(binding.name) || !in.Unsigned(1, type)) return false;
  binding.type = static_cast<BYTE>(type);
  std::uint64_t value = 0;
  if (binding.type == ASN_INTEGER) {
    if (!in.Unsigned(4, value)) return false;
    // Going through 32 bits restores the sign: 0xFFFFFFFF becomes -1, where the unsigned types
    // below give 4294967295.
    binding.number = static_cast<std::int32_t>(static_cast<std::uint32_t>(value));
    return true;
  }
  if (IsUnsigned32Type(binding.type)) {
    if (!in.Unsigned(4, value)) return false;
    binding.number = static_cast<std::int64_t>(value);
    return true;
  }
  if (binding.type == ASN_COUNTER64) {
    if (!in.Unsigned(8, value)) return false;
    binding.number = static_cast<std::int64_t>(value);
    return true;
  }
  if (IsOctetType(binding.type)) return in.Bytes(2, binding.octets);
  if (binding.type == ASN_OBJECTIDENTIFIER) return in.Oid(binding.oid);
  // ASN_NULL has no value bytes; an unknown type fails, since its length cannot be known.
  return binding.type == ASN_NULL;
}

}  // namespace

std::optional<std::vector<BYTE>> EncodeRelayedTrap(const RelayedTrap& trap) {
  // Checked here because U16 would cut the count: 65536 would be written as 0.
  if (trap.bindings.size() > 0xFFFF) return std::nullopt;
  FrameWriter out;
  for (BYTE b : kMagic) out.U8(b);
  out.U8(kVersion);
  if (!out.Oid(trap.enterprise) || !out.Bytes(trap.agentAddress, 1) || !out.Bytes(trap.sourceAddress, 1)) {
    return std::nullopt;
  }
  out.U32(static_cast<std::uint32_t>(trap.genericTrap));
  out.U32(static_cast<std::uint32_t>(trap.specificTrap));
  out.U32(trap.timeStamp);
  if (!out.Bytes(trap.community, 2)) return std::nullopt;
  out.U16(trap.bindings.size());
  for (const RelayedBinding& binding : trap.bindings) {
    if (!WriteBinding(out, binding)) return std::nullopt;
  }
  // The same limit as in DecodeRelayedTrap, and the size of the trap service's receive buffer.
  if (out.bytes().size() > kMaxRelayDatagram) return std::nullopt;
  return std::move(out.bytes());
}

std::optional<RelayedTrap> DecodeRelayedTrap(std::span<const BYTE> datagram) {
  if (datagram.size() > kMaxRelayDatagram) return std::nullopt;
  FrameReader in(datagram);
  RelayedTrap trap;
  std::uint64_t version = 0;
  std::uint64_t generic = 0;
  std::uint64_t specific = 0;
  std::uint64_t ticks = 0;
  std::uint64_t count = 0;
  // The reads run left to right and stop at the first failure, so their order here is the order on
  // the wire.
  if (!in.Magic() || !in.Unsigned(1, version) || version != kVersion || !in.Oid(trap.enterprise) ||
      !in.Bytes(1, trap.agentAddress) || !in.Bytes(1, trap.sourceAddress) || !in.Unsigned(4, generic) ||
      !in.Unsigned(4, specific) || !in.Unsigned(4, ticks) || !in.Bytes(2, trap.community) ||
      !in.Unsigned(2, count)) {
    return std::nullopt;
  }
  trap.genericTrap = static_cast<AsnInteger32>(static_cast<std::uint32_t>(generic));
  trap.specificTrap = static_cast<AsnInteger32>(static_cast<std::uint32_t>(specific));
  trap.timeStamp = static_cast<AsnTimeticks>(ticks);
  // The count is not trusted for allocation: bindings are added one by one, and a count larger
  // than the data ends at a failed read.
  for (std::uint64_t i = 0; i < count; ++i) {
    RelayedBinding binding;
    if (!ReadBinding(in, binding)) return std::nullopt;
    trap.bindings.push_back(std::move(binding));
  }
  // Leftover bytes mean that the frame does not match its own counts, so it is refused.
  if (!in.AtEnd()) return std::nullopt;
  return trap;
}

}  // namespace sentrel::platform
