// Valid and broken trap datagrams from the captured PET trap.
#include "trap_factory.h"

#include <cstdio>

namespace sentrel::soak {
namespace {

// The marker and sequence offsets below count from the start of these 46 bytes, not from the start
// of the datagram.
constexpr std::size_t kPetBytes = 46;
constexpr std::size_t kMarkerAt = 10;  // in the PET data: GUID node bytes 10 and 11
constexpr std::size_t kSequenceAt = 12;

// Collects the offsets of the length bytes of every TLV in [pos, end), descending into
// constructed ones; false for anything but short-form lengths that fit.
bool CollectLengths(const std::vector<std::uint8_t>& bytes, std::size_t pos, std::size_t end,
                    std::vector<std::size_t>& lengths) {
  while (pos < end) {
    if (pos + 2 > end) return false;
    const std::uint8_t tag = bytes[pos];
    const std::uint8_t length = bytes[pos + 1];
    // Long-form lengths are refused because Malformed treats each recorded offset as a length held
    // in a single byte.
    if (length & 0x80) return false;
    if (pos + 2 + length > end) return false;
    // A parent is recorded before its children, so the offsets ascend. The back-to-front rewrite
    // in Malformed relies on that.
    lengths.push_back(pos + 1);
    // Bit 0x20 marks a constructed element. Its contents become the range of the recursive call,
    // so a child cannot reach past its parent.
    if ((tag & 0x20) && !CollectLengths(bytes, pos + 2, pos + 2 + length, lengths)) return false;
    pos += 2 + length;
  }
  return true;
}

}  // namespace

// The names stand in the order of the enumerators, so a new kind needs its name at the same
// position. kCount has none and must not be passed.
const char* MalformationName(Malformation kind) {
  static constexpr const char* kNames[] = {"random bytes",       "truncated",       "over-long length",
                                           "long-form lengths",  "lying length",    "oversized datagram",
                                           "deep nesting"};
  return kNames[static_cast<int>(kind)];
}

// An early return leaves ok_ false. Callers must check ok() first, since the other methods rely on
// petAt_ and on a non-empty lengthAt_.
TrapFactory::TrapFactory(std::vector<std::uint8_t> fixture) : fixture_(std::move(fixture)) {
  if (fixture_.size() < kPetBytes + 2) return;
  petAt_ = fixture_.size() - kPetBytes;
  // The PET data must be an OCTET STRING (tag 0x04) of exactly 46 bytes: in a 200-byte fixture
  // petAt_ is 154, and bytes 152 and 153 are tested.
  if (fixture_[petAt_ - 2] != 0x04 || fixture_[petAt_ - 1] != kPetBytes) return;
  ok_ = CollectLengths(fixture_, 0, fixture_.size(), lengthAt_) && !lengthAt_.empty();
}

TrapFactory TrapFactory::WithAgentHost(std::uint8_t host) const {
  std::vector<std::uint8_t> bytes = fixture_;
  // The agent address: the IpAddress (application tag 0) of four bytes in the trap PDU.
  for (std::size_t at : lengthAt_) {
    // The tag is just before the length and the address at + 1 to at + 4, so only its last byte
    // changes. The size stays the same, and the new factory finds the same offsets.
    if (bytes[at - 1] == 0x40 && bytes[at] == 4) bytes[at + 4] = host;
  }
  return TrapFactory(std::move(bytes));
}

// Replaces all of out, so callers can reuse one buffer. The sequence is written high byte first:
// 300 becomes 00 00 01 2C.
void TrapFactory::Stamp(std::uint8_t a, std::uint8_t b, std::uint32_t sequence, std::vector<std::uint8_t>& out) const {
  out = fixture_;
  std::uint8_t* pet = out.data() + petAt_;
  pet[kMarkerAt] = a;
  pet[kMarkerAt + 1] = b;
  pet[kSequenceAt] = static_cast<std::uint8_t>(sequence >> 24);
  pet[kSequenceAt + 1] = static_cast<std::uint8_t>(sequence >> 16);
  pet[kSequenceAt + 2] = static_cast<std::uint8_t>(sequence >> 8);
  pet[kSequenceAt + 3] = static_cast<std::uint8_t>(sequence);
}

void TrapFactory::Valid(std::uint32_t sequence, std::vector<std::uint8_t>& out) const {
  // These two bytes must match the text of kValidMarker, which ValidGuid puts into the GUID it
  // expects.
  Stamp(0x5E, 0x0A, sequence, out);
}

std::string TrapFactory::ValidGuid(std::uint32_t sequence) const {
  // Bytes 0..7 swapped as the SMBIOS GUID order wants, 8..9 and the node in byte order.
  const std::uint8_t* p = fixture_.data() + petAt_;
  // The GUID text takes 36 characters and a null. Sequence 300 ends it with 5E0A0000012C.
  char text[40];
  std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%s%08X", p[3], p[2], p[1], p[0], p[5],
                p[4], p[7], p[6], p[8], p[9], kValidMarker, static_cast<unsigned>(sequence));
  return text;
}

void TrapFactory::Malformed(Malformation kind, std::uint32_t sequence, std::mt19937_64& random,
                            std::vector<std::uint8_t>& out) const {
  // Gives 0 to below - 1, so below must not be zero.
  auto pick = [&](std::size_t below) { return static_cast<std::size_t>(random() % below); };
  // Every kind starts from the stamped trap, though random bytes and deep nesting then replace it
  // entirely.
  Stamp(0xBA, 0xD0, sequence, out);
  switch (kind) {
    case Malformation::kRandomBytes: {
      out.resize(pick(601));
      for (std::uint8_t& b : out) b = static_cast<std::uint8_t>(random());
      break;
    }
    case Malformation::kTruncated:
      // Keeps between 1 byte and all but the last, so the result is neither empty nor whole.
      out.resize(1 + pick(out.size() - 1));
      break;
    case Malformation::kOverlongLength: {
      const std::size_t at = lengthAt_[pick(lengthAt_.size())];
      // 0x84 announces four length bytes, here 7F FF FF F0 to 7F FF FF FF. The one length byte
      // becomes five, and the enclosing lengths stay as they were.
      const std::uint8_t claim[] = {0x84, 0x7F, 0xFF, 0xFF, static_cast<std::uint8_t>(0xF0 | pick(16))};
      out.erase(out.begin() + static_cast<std::ptrdiff_t>(at));
      out.insert(out.begin() + static_cast<std::ptrdiff_t>(at), std::begin(claim), std::end(claim));
      break;
    }
    case Malformation::kLongFormLengths: {
      // From the back, so the earlier offsets stay where they are.
      for (auto it = lengthAt_.rbegin(); it != lengthAt_.rend(); ++it) {
        const std::uint8_t length = out[*it];
        // 0x82 announces two length bytes: 46 becomes 82 00 2E, which adds two bytes to the
        // datagram.
        const std::uint8_t form[] = {0x82, 0x00, length};
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(*it));
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(*it), std::begin(form), std::end(form));
      }
      // The enclosing lengths now understate their contents: this is lying too, on purpose.
      break;
    }
    case Malformation::kLyingLength: {
      const std::size_t at = lengthAt_[pick(lengthAt_.size())];
      static constexpr int kShifts[] = {-8, -3, -1, 1, 2, 5, 17};
      switch (pick(4)) {
        case 0: out[at] = 0x00; break;
        case 1: out[at] = 0x7F; break;
        // Gives 0x81 to 0x84, so the first content bytes are read as the length.
        case 2: out[at] = static_cast<std::uint8_t>(0x80 | (1 + pick(4))); break;
        // The sum wraps at 256: length 2 shifted by -8 becomes 250, which has the long-form bit
        // set.
        default: out[at] = static_cast<std::uint8_t>(out[at] + kShifts[pick(std::size(kShifts))]); break;
      }
      break;
    }
    case Malformation::kOversized: {
      // Between 4001 and 6000 bytes, with the stamped trap intact at the front.
      const std::size_t size = 4001 + pick(2000);
      while (out.size() < size) out.push_back(static_cast<std::uint8_t>(random()));
      break;
    }
    case Malformation::kDeepNesting: {
      out.assign({0x05, 0x00});
      for (int depth = 0; depth < 900; ++depth) {
        const std::size_t inner = out.size();
        // Built from the inside out, so each header states the exact size of what it wraps: 2,
        // then 6, then 10. After 900 headers of four bytes the datagram is 3602 bytes long.
        const std::uint8_t head[] = {0x30, 0x82, static_cast<std::uint8_t>(inner >> 8), static_cast<std::uint8_t>(inner)};
        out.insert(out.begin(), std::begin(head), std::end(head));
      }
      break;
    }
    case Malformation::kCount: break;
  }
}

}  // namespace sentrel::soak
