// The BER cursor: identifier and length octets, and the primitive types of SNMPv1.
#include "components/codec/ber_reader.h"

#include <limits>

// Decodes BER one element at a time by narrowing a span: ReadAnyElement checks the bounds, hands
// out the contents as a second reader and steps past the element, and the typed reads reach it
// through ReadElement. Reads that can still reject the contents copy the reader first; on failure
// they put the copy back and only then call Fail, because the copy carries the old error fields
// too. Offsets stay absolute because base_ moves with the span. Fail returns false so that a read
// can record and return in one statement.
bool BerReader::Fail(CodecErrorKind kind, size_t offset) {
  errorKind_ = kind;
  errorOffset_ = offset;
  return false;
}

// The count must not exceed bytes_.size(), since subspan does not check it; ReadAnyElement proves
// that first.
void BerReader::Consume(size_t count) {
  bytes_ = bytes_.subspan(count);
  base_ += count;
}

// Being const, this records no error at the end of the input; it returns false and leaves tag
// unwritten.
bool BerReader::PeekTag(uint8_t& tag) const {
  if (bytes_.empty()) return false;
  tag = bytes_[0];
  return true;
}

// Both outputs are written only after the last check, so a failed call leaves them and the cursor
// as they were.
bool BerReader::ReadAnyElement(uint8_t& tag, BerReader& contents) {
  if (bytes_.empty()) return Fail(CodecErrorKind::TruncatedTag, base_);
  const uint8_t identifier = bytes_[0];
  if ((identifier & 0x1F) == 0x1F) return Fail(CodecErrorKind::UnsupportedTag, base_);
  if (bytes_.size() < 2) return Fail(CodecErrorKind::TruncatedLength, base_ + 1);

  // Short form: one octet below 0x80. Long form: 0x81..0x84 then that many octets,
  // most significant first. Non-minimal long forms are accepted; 0x80 is indefinite.
  const uint8_t first = bytes_[1];
  size_t header = 2;
  size_t length = first;
  if (first == 0x80) return Fail(CodecErrorKind::IndefiniteLength, base_ + 1);
  if (first > 0x80) {
    // For 04 82 01 00 the low seven bits give 2 octets, the value becomes 256 and the header 4
    // bytes.
    const size_t octets = first & 0x7F;
    if (octets > 4) return Fail(CodecErrorKind::LengthTooLong, base_ + 1);
    if (bytes_.size() - 2 < octets) return Fail(CodecErrorKind::TruncatedLength, base_ + 1);
    uint64_t value = 0;
    for (size_t i = 0; i < octets; ++i) value = (value << 8) | bytes_[2 + i];
    header += octets;
    // Comparing with what is left, instead of adding header and value, cannot wrap; the
    // subtraction is in range because the length octets were just checked.
    if (value > bytes_.size() - header) return Fail(CodecErrorKind::LengthExceedsInput, base_ + 1);
    length = static_cast<size_t>(value);
  } else if (length > bytes_.size() - header) {
    return Fail(CodecErrorKind::LengthExceedsInput, base_ + 1);
  }

  tag = identifier;
  // The slice has to be taken before Consume moves bytes_ and base_.
  contents = BerReader(bytes_.subspan(header, length), base_ + header);
  Consume(header + length);
  return true;
}

// The tag is compared before anything is consumed, so after UnexpectedTag a caller can try another
// type at the same place.
bool BerReader::ReadElement(uint8_t tag, BerReader& contents) {
  if (bytes_.empty()) return Fail(CodecErrorKind::TruncatedTag, base_);
  if (bytes_[0] != tag) return Fail(CodecErrorKind::UnexpectedTag, base_);
  uint8_t seen = 0;
  return ReadAnyElement(seen, contents);
}

bool BerReader::ReadIntegerContents(uint8_t tag, int64_t min, int64_t max, int64_t& value) {
  const BerReader saved = *this;
  BerReader contents;
  if (!ReadElement(tag, contents)) return false;
  const auto octets = contents.rest();
  if (octets.empty()) {
    *this = saved;
    return Fail(CodecErrorKind::EmptyInteger, contents.offset());
  }
  // Leading sign-extension octets (0x00 before a clear top bit, 0xFF before a set one)
  // are redundant; skip them so that only significant octets count against the width.
  size_t start = 0;
  // The last octet is kept, so 00 00 still reads as 0. For 00 00 80 one octet goes and 00 80
  // stays, which is 128 and not -128.
  while (start + 1 < octets.size() &&
         ((octets[start] == 0x00 && (octets[start + 1] & 0x80) == 0) ||
          (octets[start] == 0xFF && (octets[start + 1] & 0x80) != 0))) {
    ++start;
  }
  if (octets.size() - start > 8) {
    *this = saved;
    return Fail(CodecErrorKind::IntegerOverflow, contents.offset());
  }
  // Starting from all ones extends the sign of short negatives: FF 7F becomes ...FF7F, which is
  // -129. Shifting an unsigned value avoids signed overflow.
  uint64_t bits = (octets[start] & 0x80) ? ~uint64_t{0} : 0;
  for (size_t i = start; i < octets.size(); ++i) bits = (bits << 8) | octets[i];
  const int64_t decoded = static_cast<int64_t>(bits);
  if (decoded < min || decoded > max) {
    *this = saved;
    return Fail(CodecErrorKind::IntegerOverflow, contents.offset());
  }
  value = decoded;
  return true;
}

bool BerReader::ReadInteger32(int32_t& value) {
  int64_t wide = 0;
  if (!ReadIntegerContents(ber_tag::kInteger, std::numeric_limits<int32_t>::min(),
                           std::numeric_limits<int32_t>::max(), wide)) {
    return false;
  }
  value = static_cast<int32_t>(wide);
  return true;
}

bool BerReader::ReadInteger64(int64_t& value) {
  return ReadIntegerContents(ber_tag::kInteger, std::numeric_limits<int64_t>::min(),
                             std::numeric_limits<int64_t>::max(), value);
}

// Accepts both spellings of the same bits: FF (-1) and 00 FF FF FF FF (4294967295) each give
// 0xFFFFFFFF.
bool BerReader::ReadInteger32Bits(uint32_t& value) {
  int64_t wide = 0;
  if (!ReadIntegerContents(ber_tag::kInteger, std::numeric_limits<int32_t>::min(),
                           std::numeric_limits<uint32_t>::max(), wide)) {
    return false;
  }
  value = static_cast<uint32_t>(wide);
  return true;
}

// Leading zeros are dropped before the width check, so 00 80 00 00 00 gives 2147483648 while 01 00
// 00 00 00 overflows. The offset follows the dropped octets, so an overflow points at the first
// significant one.
bool BerReader::ReadUnsigned32(uint8_t tag, uint32_t& value) {
  const BerReader saved = *this;
  BerReader contents;
  if (!ReadElement(tag, contents)) return false;
  auto octets = contents.rest();
  size_t at = contents.offset();
  if (octets.empty()) {
    *this = saved;
    return Fail(CodecErrorKind::EmptyInteger, at);
  }
  // A value with its top bit set needs a leading 0x00 in strict BER; agents that leave
  // it out (4 octets, top bit set) are taken as meaning the unsigned value.
  while (octets.size() > 1 && octets[0] == 0x00) {
    octets = octets.subspan(1);
    ++at;
  }
  if (octets.size() > 4) {
    *this = saved;
    return Fail(CodecErrorKind::IntegerOverflow, at);
  }
  uint32_t decoded = 0;
  for (uint8_t octet : octets) decoded = (decoded << 8) | octet;
  value = decoded;
  return true;
}

// The result is a view into the input, not a copy, so the input must outlive it. A zero-length
// string succeeds.
bool BerReader::ReadOctetString(std::span<const uint8_t>& value) {
  BerReader contents;
  if (!ReadElement(ber_tag::kOctetString, contents)) return false;
  value = contents.rest();
  return true;
}

bool BerReader::ReadNull() {
  const BerReader saved = *this;
  BerReader contents;
  if (!ReadElement(ber_tag::kNull, contents)) return false;
  if (!contents.empty()) {
    *this = saved;
    return Fail(CodecErrorKind::BadNull, contents.offset());
  }
  return true;
}

bool BerReader::ReadIpAddress(std::array<uint8_t, 4>& address) {
  const BerReader saved = *this;
  BerReader contents;
  if (!ReadElement(ber_tag::kIpAddress, contents)) return false;
  if (contents.remaining() != 4) {
    *this = saved;
    return Fail(CodecErrorKind::BadIpAddress, contents.offset());
  }
  for (size_t i = 0; i < 4; ++i) address[i] = contents.rest()[i];
  return true;
}

// The decoder gets the absolute offset of the contents, so its error can be passed to Fail
// unchanged.
bool BerReader::ReadOid(OidArcs& arcs) {
  const BerReader saved = *this;
  BerReader contents;
  if (!ReadElement(ber_tag::kObjectIdentifier, contents)) return false;
  CodecError error;
  if (!DecodeOidContents(contents.rest(), contents.offset(), arcs, error)) {
    *this = saved;
    return Fail(error.kind, error.offset);
  }
  return true;
}

// Decoding into a local first leaves the caller's vector untouched on failure.
bool BerReader::ReadOid(std::vector<uint32_t>& arcs) {
  OidArcs decoded;
  if (!ReadOid(decoded)) return false;
  arcs.assign(decoded.view().begin(), decoded.view().end());
  return true;
}

bool BerReader::DecodeOidContents(std::span<const uint8_t> contents, size_t base,
                                  std::vector<uint32_t>& arcs, CodecError& error) {
  OidArcs decoded;
  if (!DecodeOidContents(contents, base, decoded, error)) return false;
  arcs.assign(decoded.view().begin(), decoded.view().end());
  return true;
}

bool BerReader::DecodeOidContents(std::span<const uint8_t> contents, size_t base, OidArcs& arcs,
                                  CodecError& error) {
  auto fail = [&](CodecErrorKind kind, size_t offset) {
    error.kind = kind;
    error.offset = offset;
    return false;
  };
  if (contents.empty()) return fail(CodecErrorKind::EmptyOid, base);
  arcs.count = 0;
  size_t i = 0;
  bool first = true;
  while (i < contents.size()) {
    const size_t start = i;
    // Base 128, most significant group first, bit 7 set on every octet but the last.
    // The first subidentifier carries two arcs (X * 40 + Y), so it may reach 2^32 + 79.
    uint64_t value = 0;
    for (;;) {
      if (i == contents.size()) return fail(CodecErrorKind::TruncatedOidArc, base + start);
      const uint8_t octet = contents[i++];
      value = (value << 7) | (octet & 0x7F);
      // Checking after each octet keeps value small enough that the next 7-bit shift cannot
      // overflow 64 bits, however long the arc is.
      if (value > uint64_t{0xFFFFFFFF} + 80) return fail(CodecErrorKind::OidArcOverflow, base + start);
      if ((octet & 0x80) == 0) break;
    }
    if (first) {
      // Y stays below 40 when X is 0 or 1, so everything from 80 up belongs to X = 2: 2B (43)
      // gives 1.3, and 88 37 (1079) gives 2.999.
      const uint64_t x = value < 40 ? 0 : value < 80 ? 1 : 2;
      const uint64_t y = value - x * 40;
      if (y > 0xFFFFFFFF) return fail(CodecErrorKind::OidArcOverflow, base + start);
      arcs.arcs[0] = static_cast<uint32_t>(x);
      arcs.arcs[1] = static_cast<uint32_t>(y);
      arcs.count = 2;
      first = false;
    } else {
      // The loop's limit leaves room for the first pair, so later arcs need this tighter one.
      if (value > 0xFFFFFFFF) return fail(CodecErrorKind::OidArcOverflow, base + start);
      if (arcs.count == kMaxOidArcs) return fail(CodecErrorKind::OidTooManyArcs, base + start);
      arcs.arcs[arcs.count++] = static_cast<uint32_t>(value);
    }
  }
  return true;
}
