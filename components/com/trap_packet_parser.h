// The TrapPacketParser component: turns one raw SNMPv1 trap datagram into a TrapRecord.
// Used by one thread at a time (the listener's), one datagram at a time: ParsePacket
// keeps the decoded trap, GetTrapRecord hands it out.
#pragma once

#include "components/codec/snmp_trap.h"
#include "components/com/module_count.h"
#include "manager/components.h"

#include <atomic>
#include <optional>

namespace sentrel::components {

class TrapPacketParser final : public ITrapPacketParser {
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

 private:
  ~TrapPacketParser() = default;

  LibraryReference libraryReference_;
  std::atomic<ULONG> references_{1};
  std::optional<SnmpTrap> trap_;
};

}  // namespace sentrel::components
