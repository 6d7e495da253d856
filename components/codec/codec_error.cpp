// Texts of the codec's failures.
#include "components/codec/codec_error.h"

// Turns a codec failure into English: the switch maps a kind to a string literal, which stays
// valid for the whole run, and DescribeCodecError puts the field name before it and the byte
// offset after it. The limits of 4 octets and 128 arcs are written out in the texts, so they must
// be changed along with the reader's checks and kMaxOidArcs.
const char* CodecErrorKindText(CodecErrorKind kind) {
  switch (kind) {
    case CodecErrorKind::None: return "no error";
    case CodecErrorKind::EmptyInput: return "empty input";
    case CodecErrorKind::Oversized: return "input too long";
    case CodecErrorKind::TruncatedTag: return "missing element";
    case CodecErrorKind::UnsupportedTag: return "unsupported tag";
    case CodecErrorKind::UnexpectedTag: return "unexpected tag";
    case CodecErrorKind::TruncatedLength: return "truncated length";
    case CodecErrorKind::IndefiniteLength: return "indefinite length";
    case CodecErrorKind::LengthTooLong: return "length of more than 4 octets";
    case CodecErrorKind::LengthExceedsInput: return "length exceeds input";
    case CodecErrorKind::EmptyInteger: return "empty integer";
    case CodecErrorKind::IntegerOverflow: return "integer out of range";
    case CodecErrorKind::NegativeUnsigned: return "negative unsigned value";
    case CodecErrorKind::EmptyOid: return "empty object identifier";
    case CodecErrorKind::TruncatedOidArc: return "truncated object identifier arc";
    case CodecErrorKind::OidArcOverflow: return "object identifier arc beyond 32 bits";
    case CodecErrorKind::OidTooManyArcs: return "object identifier of more than 128 arcs";
    case CodecErrorKind::BadIpAddress: return "IpAddress not 4 octets";
    case CodecErrorKind::BadNull: return "NULL with content";
    case CodecErrorKind::TrailingBytes: return "trailing bytes";
    case CodecErrorKind::UnsupportedVersion: return "unsupported SNMP version";
    case CodecErrorKind::GenericTrapOutOfRange: return "generic trap out of range";
  }
  // Reached only by a value outside the enumerators listed. With no default case, compilers that
  // check enum switches can point out a newly added kind.
  return "unknown error";
}

// With no context the prefix is dropped, colon included: a TruncatedTag at 0 reads "missing
// element at offset 0".
std::string DescribeCodecError(const CodecError& error) {
  std::string text;
  if (!error.context.empty()) {
    text += error.context;
    text += ": ";
  }
  text += CodecErrorKindText(error.kind);
  text += " at offset ";
  text += std::to_string(error.offset);
  return text;
}
