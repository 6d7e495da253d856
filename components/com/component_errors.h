// Failure codes of the sibling components beyond the published ones. FACILITY_ITF codes:
// they mean something only as results of these components' interfaces.
#pragma once

#include "platform/wintypes.h"

// ParsePacket: the datagram is not a well-formed SNMPv1 Trap-PDU message (truncated,
// lying or oversized lengths, wrong tags, trailing bytes, unsupported version).
inline constexpr HRESULT SENTREL_E_MALFORMED_TRAP = SENTREL_HR(0x80040301);
// DecodePet: the trap's fields cannot be decoded as Platform Event Trap data.
inline constexpr HRESULT SENTREL_E_PET_UNDECODABLE = SENTREL_HR(0x80040302);
// ReceiveAlert: the alert was kept in memory but could not be appended to the journal.
inline constexpr HRESULT SENTREL_E_JOURNAL_WRITE = SENTREL_HR(0x80040303);
