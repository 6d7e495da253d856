// The interfaces of the three sibling in-process components (trap parser, PET decoder,
// alert sink), their fixed GUIDs, and the records that pass across them.
#pragma once

#include "manager/interfaces.h"
#include "platform/com.h"
#include "traps/trap_record.h"

inline constexpr CLSID CLSID_TrapPacketParser = {0x4F4B55E9, 0xCAF5, 0x47D6, {0x9E, 0x59, 0x90, 0x5D, 0x97, 0x53, 0x21, 0xB4}};
inline constexpr IID IID_ITrapPacketParser = {0xFB0C03F3, 0xCBFF, 0x4CDE, {0x86, 0x73, 0x91, 0x56, 0x41, 0x7D, 0x41, 0xA9}};
inline constexpr CLSID CLSID_PetDecoder = {0x0207441B, 0xE32C, 0x4F15, {0x9F, 0xA1, 0x4C, 0x0B, 0x40, 0xE3, 0xF0, 0x47}};
inline constexpr IID IID_IPetDecoder = {0x2ADF6700, 0x07DB, 0x400B, {0xB7, 0xD9, 0xC6, 0x59, 0x00, 0x77, 0xBA, 0x64}};
inline constexpr CLSID CLSID_AlertSink = {0x35CE25A6, 0x45CE, 0x4AB7, {0x94, 0x2A, 0x36, 0x2B, 0x82, 0x99, 0x42, 0x7E}};
inline constexpr IID IID_IAlertSink = {0x97768635, 0xC755, 0x424C, {0xBA, 0x13, 0x1B, 0x52, 0x77, 0x41, 0xC6, 0x86}};
inline constexpr IID IID_IAlertJournalBatch = {0x5C0E7A21, 0x3B9D, 0x4E62, {0xA4, 0x17, 0x6D, 0x2F, 0x80, 0x51, 0xC3, 0x9E}};

// The received datagram as the parser sees it: address and byte count, side by side.
struct PacketRef {
  const BYTE* bytes;
  LONG count;
};

// What the decoder is given for one trap, by value.
struct PetDecoderInput {
  DWORD genericTrap;       // the record's one-byte generic trap, widened with zeros
  BYTE specificTrap[4];    // as in the record: most significant byte first
  BYTE timeStamp[4];       // likewise
  BYTE petData[kPetDataSize];
  BYTE padding[2];
};
static_assert(sizeof(PetDecoderInput) == 60);

// The 18 strings of one decoded event, in the decoder's order.
inline constexpr int kDecodedEventFields = 18;
struct DecodedEvent {
  BSTR fields[kDecodedEventFields];
};

struct ITrapPacketParser : IUnknown {
  STDMETHOD(ParsePacket)(PacketRef* packet, LONG count) = 0;
  STDMETHOD(GetTrapRecord)(TrapRecord* record) = 0;

 protected:
  ~ITrapPacketParser() = default;
};

// Optional, on the parser's object: why the last ParsePacket refused its datagram, for the
// receiver's counters. A parser without it is counted under one "unknown" reason.
inline constexpr IID IID_ITrapParseDiagnostics = {0x6C1D2E7A, 0x3B4F, 0x4A51, {0x9E, 0x20, 0x5D, 0x8A, 0x17, 0xC3, 0x42, 0x9B}};
struct ITrapParseDiagnostics : IUnknown {
  // The reason as the number of the codec's CodecErrorKind (0: the last parse succeeded or
  // was refused before any byte was read).
  STDMETHOD(GetLastParseError)(LONG* kind) = 0;

 protected:
  ~ITrapParseDiagnostics() = default;
};

struct IPetDecoder : IUnknown {
  // Names the decoder's 18 fields, in order, as a VT_ARRAY|VT_BSTR VARIANT (not used by
  // the receiver itself; tools use it to label a decoded event).
  STDMETHOD(GetFieldNames)(VARIANT* names) = 0;
  STDMETHOD(DecodePet)(PetDecoderInput input) = 0;
  STDMETHOD(GetDecodedEvent)(DecodedEvent* event) = 0;

 protected:
  ~IPetDecoder() = default;
};

struct IAlertSink : IUnknown {
  // The four operations the receiver itself never calls: what the console reads back.
  STDMETHOD(GetAlertCount)(LONG* count) = 0;
  STDMETHOD(GetAlert)(LONG index, VARIANT* alert) = 0;
  STDMETHOD(GetAlertsPending)(LONG* pending) = 0;
  STDMETHOD(GetJournalPath)(BSTR* path) = 0;

  STDMETHOD(ReceiveAlert)(VARIANT alert) = 0;
  STDMETHOD(ShowOptions)(LONG bShow) = 0;
  STDMETHOD(SetManager)(IQRXSentrelMgr* manager) = 0;
  STDMETHOD(SetAlertsPending)(LONG pending) = 0;
  STDMETHOD(ShowAlertDisplay)(LONG bShow) = 0;

 protected:
  ~IAlertSink() = default;
};

// The alert sink's group commit, asked for with QueryInterface (a sink without it writes
// each alert as it comes). Between Begin and Commit, the alerts the calling thread hands to
// ReceiveAlert are gathered and written together, with one write per 64 alerts or 256 KiB
// at most; Commit writes what is gathered and returns once the write has returned. Other
// threads' alerts are written at once as before.
struct IAlertJournalBatch : IUnknown {
  STDMETHOD(BeginJournalBatch)() = 0;
  STDMETHOD(CommitJournalBatch)() = 0;

 protected:
  ~IAlertJournalBatch() = default;
};
