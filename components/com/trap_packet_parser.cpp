// The TrapPacketParser component over the codec's SNMPv1 trap decoder.
#include "components/com/trap_packet_parser.h"

#include "components/com/component_classes.h"
#include "components/com/component_errors.h"
#include "components/com/narrow_text.h"
#include "platform/codepage.h"
#include "platform/com_ptr.h"
#include "platform/oid_text.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace sentrel::components {
namespace {

// The record keeps 32-bit fields most significant byte first, whatever the host's order.
void StoreBigEndian(uint32_t value, BYTE (&out)[4]) {
  out[0] = static_cast<BYTE>(value >> 24);
  out[1] = static_cast<BYTE>(value >> 16);
  out[2] = static_cast<BYTE>(value >> 8);
  out[3] = static_cast<BYTE>(value);
}

// "%d.%d.%d.%d" of the four octets.
platform::Bstr DottedDecimal(const std::array<uint8_t, 4>& address) {
  char text[16];
  char* at = text;
  for (size_t i = 0; i < 4; ++i) {
    if (i) *at++ = '.';
    const unsigned octet = address[i];
    // Leading zeros are dropped. The tens test looks at the whole octet, not at the digit, so 105
    // keeps its middle zero: 105 / 100 is 1, 105 / 10 % 10 is 0, 105 % 10 is 5.
    if (octet >= 100) *at++ = static_cast<char>('0' + octet / 100);
    if (octet >= 10) *at++ = static_cast<char>('0' + octet / 10 % 10);
    *at++ = static_cast<char>('0' + octet % 10);
  }
  return NarrowToBstr(std::string_view(text, static_cast<size_t>(at - text)), &platform::AnsiToBstr);
}

}  // namespace

HRESULT TrapPacketParser::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  *object = nullptr;
  // Both bases derive from IUnknown, so one of them has to stand for the object's identity.
  // IUnknown always gets the ITrapPacketParser pointer, whichever interface is asked, so clients
  // can compare identities.
  if (iid == IID_IUnknown || iid == IID_ITrapPacketParser) {
    *object = static_cast<ITrapPacketParser*>(this);
  } else if (iid == IID_ITrapParseDiagnostics) {
    *object = static_cast<ITrapParseDiagnostics*>(this);
  } else {
    return E_NOINTERFACE;
  }
  AddRef();
  return S_OK;
}

ULONG TrapPacketParser::AddRef() { return references_.fetch_add(1, std::memory_order_relaxed) + 1; }

ULONG TrapPacketParser::Release() {
  // The release half publishes this thread's writes and the acquire half lets the thread that
  // drops the last reference see them before it deletes. AddRef can be relaxed because its caller
  // already holds a reference.
  ULONG left = references_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return left;
}

// Only a datagram the decoder rejects sets a kind. After a ParsePacket that failed on its
// arguments this still gives None, so the HRESULT of ParsePacket has to be looked at too.
HRESULT TrapPacketParser::GetLastParseError(LONG* kind) {
  if (kind == nullptr) return E_POINTER;
  *kind = static_cast<LONG>(lastError_);
  return S_OK;
}

HRESULT TrapPacketParser::ParsePacket(PacketRef* packet, LONG count) {
  // Reset ahead of the argument checks, so that every early return leaves GetTrapRecord refusing
  // instead of handing out the previous trap.
  parsed_ = false;
  lastError_ = CodecErrorKind::None;
  if (packet == nullptr) return E_POINTER;
  if (count < 0 || packet->count != count) return E_INVALIDARG;
  if (packet->bytes == nullptr && count != 0) return E_POINTER;
  std::span<const uint8_t> datagram;
  // A count of zero leaves the span empty, even with null bytes, and the decoder still gets to
  // judge it.
  if (count != 0) datagram = {packet->bytes, static_cast<size_t>(count)};
  CodecError error;
  SnmpTrapView& view = kept_.view;
  if (!ParseSnmpTrapView(datagram, view, error)) {
    lastError_ = error.kind;
    return SENTREL_E_MALFORMED_TRAP;
  }

  kept_.community.assign(view.community.begin(), view.community.end());
  // The array is reused from trap to trap, so without this a short value would be followed by the
  // tail of an earlier one. A 10-byte value gives those 10 bytes and then zeros; a value longer
  // than the array is cut.
  kept_.firstValue.fill(0);
  if (!view.firstBindingValue.empty()) {
    std::memcpy(kept_.firstValue.data(), view.firstBindingValue.data(),
                std::min(view.firstBindingValue.size(), kept_.firstValue.size()));
  }
  view.community = {};
  view.firstBindingValue = {};
  parsed_ = true;
  return S_OK;
}

// Builds every string in an owning Bstr before the record is touched, so a failed allocation frees
// the others and changes nothing. The kept trap is only read: a second call gives the same trap
// with new strings.
HRESULT TrapPacketParser::GetTrapRecord(TrapRecord* record) {
  if (record == nullptr) return E_POINTER;
  if (!parsed_) return E_UNEXPECTED;
  const SnmpTrapView& trap = kept_.view;

  platform::Bstr version(OLESTR("1.0"));
  platform::Bstr community = NarrowToBstr(
      std::string_view(reinterpret_cast<const char*>(kept_.community.data()), kept_.community.size()),
      &platform::AnsiToBstr);
  // AppendOidText adds to what is there, so the scratch is emptied before each OID; otherwise the
  // binding's name would follow the enterprise text.
  oidText_.clear();
  AppendOidText(oidText_, trap.enterprise.view());
  platform::Bstr enterprise = NarrowToBstr(oidText_, &platform::AnsiToBstr);
  platform::Bstr sourceAddress = DottedDecimal(trap.agentAddress);
  const bool hasBinding = trap.bindingCount != 0;
  platform::Bstr firstBindingName;
  if (hasBinding) {
    oidText_.clear();
    AppendOidText(oidText_, trap.firstBindingName.view());
    firstBindingName = NarrowToBstr(oidText_, &platform::AnsiToBstr);
  }
  // A null binding name is an error only when the trap has a binding; without one the record's
  // name stays null.
  if (!version.get() || !community.get() || !enterprise.get() || !sourceAddress.get() ||
      (hasBinding && !firstBindingName.get())) {
    return E_OUTOFMEMORY;
  }

  // Nothing can fail from here on. Each release passes ownership to the record, whose former
  // pointers are overwritten without being freed.
  record->version = version.release();
  record->community = community.release();
  record->enterprise = enterprise.release();
  record->sourceAddress = sourceAddress.release();
  record->genericTrap = static_cast<BYTE>(trap.genericTrap);
  std::memset(record->genericPadding, 0, sizeof record->genericPadding);
  StoreBigEndian(trap.specificTrap, record->specificTrap);
  StoreBigEndian(trap.timeStamp, record->timeStamp);
  record->firstBindingName = firstBindingName.release();
  static_assert(sizeof record->petData == kPetDataSize);
  std::memcpy(record->petData, kept_.firstValue.data(), sizeof record->petData);
  std::memset(record->padding, 0, sizeof record->padding);
  return S_OK;
}

HRESULT CreateTrapPacketParser(REFIID iid, void** object) {
  return CreateComponent<TrapPacketParser>(iid, object);
}

}  // namespace sentrel::components
