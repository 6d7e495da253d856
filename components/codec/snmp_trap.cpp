// RFC 1157 Message and Trap-PDU, read through the BER cursor.
#include "components/codec/snmp_trap.h"

#include "components/codec/ber_reader.h"

namespace {

// Copies a reader's failure, naming the field that was being read.
CodecError FieldError(const BerReader& reader, const char* field) {
  // Kind and offset stay as the reader set them; only the context is replaced, so the reader
  // passed must be the one whose read failed.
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

// One binding as the reader met it; the spans point into the datagram.
struct BindingSeen {
  // A reference to the storage that nameFor supplied, valid only during the callback if that
  // storage is reused for the next binding.
  const OidArcs& name;
  uint8_t valueTag;
  std::span<const uint8_t> value;
};

// nameFor(i) gives the storage binding i's name is decoded into.
template <class NameFor, class OnBinding>
bool ReadBindings(BerReader& list, CodecError& error, NameFor&& nameFor, OnBinding&& onBinding) {
  // An empty list succeeds without calling either callback. A malformed binding stops the loop,
  // but those before it have already been passed to onBinding, so callers must discard what they
  // gathered when this returns false.
  for (size_t index = 0; !list.empty(); ++index) {
    OidArcs& name = nameFor(index);
    BerReader bind;
    if (!list.ReadSequence(bind)) {
      error = FieldError(list, "variable binding");
      return false;
    }
    if (!bind.ReadOid(name)) {
      error = FieldError(bind, "variable binding name");
      return false;
    }
    uint8_t valueTag = 0;
    BerReader value;
    if (!bind.ReadAnyElement(valueTag, value)) {
      error = FieldError(bind, "variable binding value");
      return false;
    }
    // A binding is exactly one name and one value; a third element inside the sequence is an error
    // even if it is well formed.
    if (!bind.empty()) {
      error = MakeError(CodecErrorKind::TrailingBytes, bind.offset(), "variable binding");
      return false;
    }
    onBinding(BindingSeen{name, valueTag, value.rest()});
  }
  return true;
}

// The message and the Trap-PDU up to its variable-bindings; `list` is left over them.
bool ReadTrapHeader(std::span<const uint8_t> datagram, SnmpTrapView& view, BerReader& list, CodecError& error) {
  if (datagram.empty()) {
    error = MakeError(CodecErrorKind::EmptyInput, 0, "message");
    return false;
  }
  // A datagram of exactly kMaxTrapDatagram bytes is accepted. The offset reported is that of the
  // first byte beyond the limit.
  if (datagram.size() > kMaxTrapDatagram) {
    error = MakeError(CodecErrorKind::Oversized, kMaxTrapDatagram, "message");
    return false;
  }
  // Both helpers set `error` and return false, so each check below can leave the function in one
  // statement. This one is for a read that failed, the next for a value that was read but is not
  // acceptable.
  auto fieldFailed = [&](const BerReader& reader, const char* field) {
    error = FieldError(reader, field);
    return false;
  };
  auto failed = [&](CodecErrorKind kind, size_t offset, const char* field) {
    error = MakeError(kind, offset, field);
    return false;
  };

  // Each nested reader covers the contents of one element. Fields must be read in the order of the
  // standard, and each level is checked for leftover bytes once its last field is taken.
  BerReader input(datagram);
  BerReader message;
  if (!input.ReadSequence(message)) return fieldFailed(input, "message");
  if (!input.empty()) return failed(CodecErrorKind::TrailingBytes, input.offset(), "message");

  // Saved before the read moves on, so that an unsupported version is reported where the field
  // begins.
  const size_t versionAt = message.offset();
  int32_t version = 0;
  if (!message.ReadInteger32(version)) return fieldFailed(message, "version");
  // The version number on the wire is one less than the name: 0 stands for SNMPv1, the only
  // version with this Trap-PDU layout.
  if (version != 0) return failed(CodecErrorKind::UnsupportedVersion, versionAt, "version");

  if (!message.ReadOctetString(view.community)) return fieldFailed(message, "community");

  BerReader pdu;
  if (!message.ReadElement(ber_tag::kTrapPdu, pdu)) return fieldFailed(message, "Trap-PDU");
  if (!message.empty()) return failed(CodecErrorKind::TrailingBytes, message.offset(), "message");

  if (!pdu.ReadOid(view.enterprise)) return fieldFailed(pdu, "enterprise");
  if (!pdu.ReadIpAddress(view.agentAddress)) return fieldFailed(pdu, "agent-addr");

  const size_t genericAt = pdu.offset();
  int64_t generic = 0;
  if (!pdu.ReadInteger64(generic)) return fieldFailed(pdu, "generic-trap");
  // Checked while still signed and 64 bits wide; after the cast below, -1 would have become
  // 4294967295.
  if (generic < 0 || generic > 6) return failed(CodecErrorKind::GenericTrapOutOfRange, genericAt, "generic-trap");
  view.genericTrap = static_cast<uint32_t>(generic);

  if (!pdu.ReadInteger32Bits(view.specificTrap)) return fieldFailed(pdu, "specific-trap");
  if (!pdu.ReadUnsigned32(ber_tag::kTimeTicks, view.timeStamp)) return fieldFailed(pdu, "time-stamp");

  if (!pdu.ReadSequence(list)) return fieldFailed(pdu, "variable-bindings");
  if (!pdu.empty()) return failed(CodecErrorKind::TrailingBytes, pdu.offset(), "Trap-PDU");
  return true;
}

}  // namespace

bool ParseSnmpTrapView(std::span<const uint8_t> datagram, SnmpTrapView& view, CodecError& error) {
  BerReader list;
  if (!ReadTrapHeader(datagram, view, list, error)) return false;
  // Needed for a trap without bindings, where nothing below writes these fields. They are reset
  // only once the header has parsed, so the view is meaningful only when this returns true.
  view.bindingCount = 0;
  view.firstBindingName.count = 0;
  view.firstBindingValueTag = 0;
  view.firstBindingValue = {};
  // Later bindings are checked through scratch arcs, so the first one's name stays.
  OidArcs scratch;
  // All bindings are parsed, though only the first is kept, so a malformed later one still fails
  // the whole trap and bindingCount is the full number. The explicit reference return type makes
  // the reader fill the chosen object itself.
  return ReadBindings(
      list, error, [&](size_t index) -> OidArcs& { return index == 0 ? view.firstBindingName : scratch; },
      [&](const BindingSeen& binding) {
        if (view.bindingCount++ == 0) {
          view.firstBindingValueTag = binding.valueTag;
          view.firstBindingValue = binding.value;
        }
      });
}

CodecResult<SnmpTrap> ParseSnmpTrap(std::span<const uint8_t> datagram) {
  SnmpTrapView view;
  BerReader list;
  CodecError error;
  // Reads through the same header code as ParseSnmpTrapView, then copies the results into
  // containers that the returned trap owns.
  if (!ReadTrapHeader(datagram, view, list, error)) return error;

  SnmpTrap trap;
  trap.community.assign(view.community.begin(), view.community.end());
  trap.enterprise.assign(view.enterprise.view().begin(), view.enterprise.view().end());
  trap.agentAddress = view.agentAddress;
  trap.genericTrap = view.genericTrap;
  trap.specificTrap = view.specificTrap;
  trap.timeStamp = view.timeStamp;
  OidArcs name;
  // One name object serves every binding, so its arcs must be copied into the entry before the
  // next binding overwrites them.
  const bool ok = ReadBindings(list, error, [&](size_t) -> OidArcs& { return name; }, [&](const BindingSeen& binding) {
    TrapBinding& entry = trap.bindings.emplace_back();
    entry.name.assign(binding.name.view().begin(), binding.name.view().end());
    entry.valueTag = binding.valueTag;
    entry.value.assign(binding.value.begin(), binding.value.end());
  });
  // Bindings gathered before the failure are dropped with the local `trap`; the caller gets either
  // a complete trap or an error.
  if (!ok) return error;
  return trap;
}
