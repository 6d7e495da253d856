// The failure every codec reader reports: what went wrong and at which byte of the input.
#pragma once

#include <cstddef>
#include <string>

enum class CodecErrorKind {
  None,
  EmptyInput,           // nothing to read at all
  Oversized,            // input longer than the codec accepts
  TruncatedTag,         // an element was expected but the input ended
  UnsupportedTag,       // high-tag-number form (low five bits all set)
  UnexpectedTag,        // a different element than the structure asks for
  TruncatedLength,      // the length octets run past the input
  IndefiniteLength,     // 0x80: only definite lengths are allowed
  LengthTooLong,        // more than 4 length octets
  LengthExceedsInput,   // the length claims more bytes than are left
  EmptyInteger,         // INTEGER or unsigned with no content octets
  IntegerOverflow,      // the value does not fit the field
  NegativeUnsigned,     // Counter/Gauge/TimeTicks with its sign bit set and no leading 0x00
  EmptyOid,             // OBJECT IDENTIFIER with no content octets
  TruncatedOidArc,      // the last arc's final octet still has its continuation bit set
  OidArcOverflow,       // an arc larger than 32 bits
  OidTooManyArcs,       // more than kMaxOidArcs arcs
  BadIpAddress,         // IpAddress not exactly 4 octets
  BadNull,              // NULL with content
  TrailingBytes,        // bytes left over after a complete element
  UnsupportedVersion,   // SNMP version other than 0 (SNMPv1)
  GenericTrapOutOfRange // generic-trap outside 0..6
};

struct CodecError {
  CodecErrorKind kind = CodecErrorKind::None;
  size_t offset = 0;     // byte offset in the whole input where the fault lies
  std::string context;   // which field was being read, e.g. "community"; may be empty
};

// Short English text of a kind, e.g. "truncated length".
const char* CodecErrorKindText(CodecErrorKind kind);

// "community: truncated length at offset 12" (the context part only when set).
std::string DescribeCodecError(const CodecError& error);
