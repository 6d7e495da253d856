// The TrapPacketParser component: turns one raw SNMPv1 trap datagram into a TrapRecord.
// Used by one thread at a time (the listener's), one datagram at a time: ParsePacket
// keeps the decoded trap, GetTrapRecord hands it out.
#pragma once

#include "components/codec/snmp_trap.h"
#include "components/com/module_count.h"
#include "manager/components.h"

#include <array>
#include <atomic>
#include <string>
#include <vector>

namespace sentrel::components {

class TrapPacketParser final : public ITrapPacketParser, public ITrapParseDiagnostics {
 public:
  TrapPacketParser() = default;

  STDMETHOD(QueryInterface)(REFIID iid, void** object) override;
  STDMETHOD_(ULONG, AddRef)() override;
  STDMETHOD_(ULONG, Release)() override;

  // E_POINTER for a null pair (or null bytes with a non-zero count); E_INVALIDARG when
  // count is negative or differs from the pair's; SENTREL_E_MALFORMED_TRAP for any
  // datagram that is not a well-formed SNMPv1 trap. A failure forgets the trap before.
  STDMETHOD(ParsePacket)(PacketRef* packet, LONG count) override;
  // E_UNEXPECTED when the last ParsePacket did not succeed; the record is untouched on
  // every failure. On success the five strings are the caller's.
  STDMETHOD(GetTrapRecord)(TrapRecord* record) override;

  STDMETHOD(GetLastParseError)(LONG* kind) override;

 private:
  ~TrapPacketParser() = default;

  // What GetTrapRecord needs of the last trap. The view is parsed in place; its spans into
  // the caller's datagram are copied out below and then cleared, since the datagram is not
  // ours to keep. The buffers keep their capacity from trap to trap, so a steady stream
  // allocates nothing here.
  struct KeptTrap {
    SnmpTrapView view;
    std::vector<uint8_t> community;
    std::array<uint8_t, kPetDataSize> firstValue{};  // the first binding's first bytes, zero-filled
  };

  LibraryReference libraryReference_;
  std::atomic<ULONG> references_{1};
  bool parsed_ = false;
  CodecErrorKind lastError_ = CodecErrorKind::None;
  KeptTrap kept_;
  std::string oidText_;  // scratch for the OID texts
};

}  // namespace sentrel::components
