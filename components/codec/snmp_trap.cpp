// RFC 1157 Message and Trap-PDU, read through the BER cursor.
#include "components/codec/snmp_trap.h"

#include "components/codec/ber_reader.h"

namespace {

// Copies a reader's failure, naming the field that was being read.
CodecError FieldError(const BerReader& reader, const char* field) {
  CodecError error = reader.error();
  error.context = field;
  return error;
}

CodecError MakeError(CodecErrorKind kind, size_t offset, const char* field) {
  CodecError error;
  error.kind = kind;
  error.offset = offset;
  error.context = field;
  return error;
}

bool ReadBindings(BerReader& list, std::vector<SnmpVarBind>& bindings, CodecError& error) {
  while (!list.empty()) {
    BerReader bind;
    if (!list.ReadSequence(bind)) {
      error = FieldError(list, "variable binding");
      return false;
    }
    SnmpVarBind entry;
    if (!bind.ReadOid(entry.name)) {
      error = FieldError(bind, "variable binding name");
      return false;
    }
    BerReader value;
    if (!bind.ReadAnyElement(entry.valueTag, value)) {
      error = FieldError(bind, "variable binding value");
      return false;
    }
    if (!bind.empty()) {
      error = MakeError(CodecErrorKind::TrailingBytes, bind.offset(), "variable binding");
      return false;
    }
    entry.value.assign(value.rest().begin(), value.rest().end());
    bindings.push_back(std::move(entry));
  }
  return true;
}

}  // namespace

CodecResult<SnmpTrap> ParseSnmpTrap(std::span<const uint8_t> datagram) {
  if (datagram.empty()) return MakeError(CodecErrorKind::EmptyInput, 0, "message");
  if (datagram.size() > kMaxTrapDatagram) {
    return MakeError(CodecErrorKind::Oversized, kMaxTrapDatagram, "message");
  }

  BerReader input(datagram);
  BerReader message;
  if (!input.ReadSequence(message)) return FieldError(input, "message");
  if (!input.empty()) return MakeError(CodecErrorKind::TrailingBytes, input.offset(), "message");

  SnmpTrap trap;
  const size_t versionAt = message.offset();
  if (!message.ReadInteger32(trap.version)) return FieldError(message, "version");
  if (trap.version != 0) return MakeError(CodecErrorKind::UnsupportedVersion, versionAt, "version");

  std::span<const uint8_t> community;
  if (!message.ReadOctetString(community)) return FieldError(message, "community");
  trap.community.assign(community.begin(), community.end());

  BerReader pdu;
  if (!message.ReadElement(ber_tag::kTrapPdu, pdu)) return FieldError(message, "Trap-PDU");
  if (!message.empty()) return MakeError(CodecErrorKind::TrailingBytes, message.offset(), "message");

  if (!pdu.ReadOid(trap.enterprise)) return FieldError(pdu, "enterprise");
  if (!pdu.ReadIpAddress(trap.agentAddress)) return FieldError(pdu, "agent-addr");

  const size_t genericAt = pdu.offset();
  int64_t generic = 0;
  if (!pdu.ReadInteger64(generic)) return FieldError(pdu, "generic-trap");
  if (generic < 0 || generic > 6) {
    return MakeError(CodecErrorKind::GenericTrapOutOfRange, genericAt, "generic-trap");
  }
  trap.genericTrap = static_cast<uint32_t>(generic);

  if (!pdu.ReadInteger32Bits(trap.specificTrap)) return FieldError(pdu, "specific-trap");
  if (!pdu.ReadUnsigned32(ber_tag::kTimeTicks, trap.timeStamp)) return FieldError(pdu, "time-stamp");

  BerReader list;
  if (!pdu.ReadSequence(list)) return FieldError(pdu, "variable-bindings");
  if (!pdu.empty()) return MakeError(CodecErrorKind::TrailingBytes, pdu.offset(), "Trap-PDU");

  CodecError error;
  if (!ReadBindings(list, trap.bindings, error)) return error;
  return trap;
}
