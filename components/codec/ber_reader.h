// A bounds-checked cursor over BER-encoded bytes (definite lengths only), for SNMPv1.
#pragma once

#include "components/codec/codec_error.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// Identifier octets the SNMPv1 trap uses. Application tags 0x40..0x43 come from RFC 1155.
namespace ber_tag {
inline constexpr uint8_t kInteger = 0x02;
inline constexpr uint8_t kOctetString = 0x04;
inline constexpr uint8_t kNull = 0x05;
inline constexpr uint8_t kObjectIdentifier = 0x06;
inline constexpr uint8_t kSequence = 0x30;
inline constexpr uint8_t kIpAddress = 0x40;
inline constexpr uint8_t kCounter = 0x41;
inline constexpr uint8_t kGauge = 0x42;
inline constexpr uint8_t kTimeTicks = 0x43;
inline constexpr uint8_t kTrapPdu = 0xA4;  // [4] IMPLICIT, constructed
}  // namespace ber_tag

inline constexpr size_t kMaxOidArcs = 128;

// An OBJECT IDENTIFIER's arcs held in place, for readers that must not touch the heap.
struct OidArcs {
  std::array<uint32_t, kMaxOidArcs> arcs;
  size_t count = 0;

  std::span<const uint32_t> view() const { return {arcs.data(), count}; }
};

// Every Read* checks what is left before it reads; on success it consumes the element,
// on failure it consumes nothing and records why in error(). A structured element's
// contents come back as a new reader over exactly that slice, so nothing read through
// it can run past the element that holds it. Offsets in errors are counted from the
// start of the outermost input, whatever reader reports them.
class BerReader {
 public:
  BerReader() = default;
  explicit BerReader(std::span<const uint8_t> bytes, size_t baseOffset = 0)
      : bytes_(bytes), base_(baseOffset) {}

  size_t remaining() const { return bytes_.size(); }
  bool empty() const { return bytes_.empty(); }
  // Offset, in the outermost input, of the next unread byte.
  size_t offset() const { return base_; }
  std::span<const uint8_t> rest() const { return bytes_; }
  // What the last failed read recorded (no context: the caller names the field).
  CodecError error() const {
    CodecError error;
    error.kind = errorKind_;
    error.offset = errorOffset_;
    return error;
  }

  // Any one element: its identifier octet and a reader over its contents.
  bool ReadAnyElement(uint8_t& tag, BerReader& contents);
  // One element whose identifier octet must be `tag`.
  bool ReadElement(uint8_t tag, BerReader& contents);
  // The identifier octet of the next element, without consuming anything.
  bool PeekTag(uint8_t& tag) const;

  bool ReadSequence(BerReader& contents) { return ReadElement(ber_tag::kSequence, contents); }
  // INTEGER (0x02) in two's complement; fails when it does not fit.
  bool ReadInteger32(int32_t& value);
  bool ReadInteger64(int64_t& value);
  // An INTEGER read for its 32 raw bits: any value from INT32_MIN to UINT32_MAX.
  bool ReadInteger32Bits(uint32_t& value);
  // Counter, Gauge or TimeTicks (`tag` 0x41..0x43): unsigned 32-bit, a leading 0x00 allowed.
  bool ReadUnsigned32(uint8_t tag, uint32_t& value);
  bool ReadOctetString(std::span<const uint8_t>& value);
  bool ReadNull();
  bool ReadOid(std::vector<uint32_t>& arcs);
  bool ReadOid(OidArcs& arcs);
  bool ReadIpAddress(std::array<uint8_t, 4>& address);

  // Decodes OID contents octets (no identifier or length) into arcs; `base` is the
  // offset of the first octet for error reports.
  static bool DecodeOidContents(std::span<const uint8_t> contents, size_t base,
                                std::vector<uint32_t>& arcs, CodecError& error);
  // The same into fixed storage; on failure `arcs` holds whatever was decoded before.
  static bool DecodeOidContents(std::span<const uint8_t> contents, size_t base, OidArcs& arcs,
                                CodecError& error);

 private:
  bool Fail(CodecErrorKind kind, size_t offset);
  bool ReadIntegerContents(uint8_t tag, int64_t min, int64_t max, int64_t& value);
  void Consume(size_t count);

  // Kept as plain values so a reader stays cheap to copy: reads save and restore it.
  std::span<const uint8_t> bytes_;
  size_t base_ = 0;
  CodecErrorKind errorKind_ = CodecErrorKind::None;
  size_t errorOffset_ = 0;
};
