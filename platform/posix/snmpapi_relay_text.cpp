// Reading snmptrapd's traphandle input back into an SNMPv1 trap.
#include "platform/snmpapi.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

namespace sentrel::platform {
namespace {

// Rebuilds an SNMPv1 trap from the text that snmptrapd passes to a trap handler. The text holds a
// host name line, a transport line and then one binding per line, as a numeric OID, a blank and a
// value. ParseTrapHandlerText splits the lines and ParseValue guesses each type from the value's
// form. The first two bindings give the time stamp and trap OID, the ones snmptrapd appended give
// addresses, community and enterprise, and the rest become the trap's bindings.
constexpr std::size_t kMaxArcs = 128;

constexpr std::array<UINT, 9> kSysUpTime{1, 3, 6, 1, 2, 1, 1, 3, 0};
constexpr std::array<UINT, 11> kSnmpTrapOid{1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};
// The generic traps sit one arc below this prefix, numbered from 1.
constexpr std::array<UINT, 9> kSnmpTraps{1, 3, 6, 1, 6, 3, 1, 1, 5};
constexpr std::array<UINT, 11> kSnmpTrapEnterprise{1, 3, 6, 1, 6, 3, 1, 1, 4, 3, 0};
constexpr std::array<UINT, 10> kSnmpTrapAddress{1, 3, 6, 1, 6, 3, 18, 1, 3, 0};
constexpr std::array<UINT, 10> kSnmpTrapCommunity{1, 3, 6, 1, 6, 3, 18, 1, 4, 0};

template <std::size_t N>
bool Equals(const std::vector<UINT>& oid, const std::array<UINT, N>& fixed) {
  return oid.size() == N && std::equal(fixed.begin(), fixed.end(), oid.begin());
}

// Walks the text one line at a time; a line excludes its LF and a CR right before it.
class LineReader {
 public:
  explicit LineReader(std::string_view text) : rest_(text) {}

  bool Next(std::string_view& line) {
    if (rest_.empty()) return false;
    std::size_t end = rest_.find('\n');
    line = rest_.substr(0, end);
    // Text without a final line feed still yields its last line; the rest then becomes empty and
    // the next call ends the walk.
    rest_ = end == std::string_view::npos ? std::string_view{} : rest_.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return true;
  }

 private:
  std::string_view rest_;
};

template <typename T>
bool ParseDecimal(std::string_view text, T& value) {
  if (text.empty()) return false;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text must be used, so "12:3" fails although it starts with a number. A value too
  // large for T fails as well.
  return error == std::errc{} && end == text.data() + text.size();
}

// ".1.3.6.1" (the leading dot is what net-snmp's numeric form always has).
std::optional<std::vector<UINT>> ParseNumericOid(std::string_view text) {
  if (text.size() < 2 || text[0] != '.') return std::nullopt;
  std::vector<UINT> arcs;
  text.remove_prefix(1);
  while (!text.empty()) {
    std::size_t dot = text.find('.');
    UINT arc = 0;
    // substr with npos takes the rest, so the last arc needs no special case. An empty arc, as in
    // ".1..3", fails in ParseDecimal.
    if (!ParseDecimal(text.substr(0, dot), arc) || arcs.size() == kMaxArcs) return std::nullopt;
    arcs.push_back(arc);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
    // A dot at the end is refused.
    if (text.empty()) return std::nullopt;
  }
  return arcs;
}

std::optional<std::vector<BYTE>> ParseIpv4(std::string_view text) {
  std::vector<BYTE> bytes;
  for (int part = 0; part < 4; ++part) {
    std::size_t dot = text.find('.');
    // The first three parts need a dot after them and the last must have none, so both "10.1.2"
    // and "10.1.2.3.4" fail.
    if ((part < 3) == (dot == std::string_view::npos)) return std::nullopt;
    unsigned value = 0;
    if (!ParseDecimal(text.substr(0, dot), value) || value > 255) return std::nullopt;
    bytes.push_back(static_cast<BYTE>(value));
    text = part < 3 ? text.substr(dot + 1) : std::string_view{};
  }
  return bytes;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// net-snmp's hex form: every byte as two hex digits and a blank, the last one included,
// with a line break after the blank wherever hexOutputLength broke the line.
std::optional<std::vector<BYTE>> ParseHexPairs(std::string_view text) {
  if (text.empty()) return std::nullopt;
  std::vector<BYTE> bytes;
  while (!text.empty()) {
    // A byte takes three characters, so "41 42 " gives 0x41 and 0x42, while "41 42" fails at the
    // second for lack of its blank.
    if (text.size() < 3) return std::nullopt;
    int high = HexDigit(text[0]);
    int low = HexDigit(text[1]);
    if (high < 0 || low < 0 || text[2] != ' ') return std::nullopt;
    bytes.push_back(static_cast<BYTE>(high * 16 + low));
    text.remove_prefix(3);
    if (!text.empty() && text.front() == '\n') text.remove_prefix(1);
  }
  return bytes;
}

// "D:H:MM:SS.cc", net-snmp's time ticks without outputOption t.
std::optional<std::uint32_t> ParseTickText(std::string_view text) {
  std::array<std::uint64_t, 4> parts{};
  for (std::size_t i = 0; i < 3; ++i) {
    std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || !ParseDecimal(text.substr(0, colon), parts[i])) return std::nullopt;
    text.remove_prefix(colon + 1);
  }
  std::size_t dot = text.find('.');
  std::uint64_t centis = 0;
  if (dot == std::string_view::npos || !ParseDecimal(text.substr(0, dot), parts[3]) ||
      !ParseDecimal(text.substr(dot + 1), centis)) {
    return std::nullopt;
  }
  // Bounding the days first keeps the 64-bit arithmetic below from overflowing.
  if (parts[0] > 50000 || parts[1] > 23 || parts[2] > 59 || parts[3] > 59 || centis > 99) return std::nullopt;
  // "1:2:03:04.05" gives 1 * 24 + 2 = 26 hours, 1563 minutes, 93784 seconds and so 9378405 ticks.
  std::uint64_t ticks = (((parts[0] * 24 + parts[1]) * 60 + parts[2]) * 60 + parts[3]) * 100 + centis;
  // The day limit alone is too wide: 32 bits of hundredths hold about 497 days.
  if (ticks > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
  return static_cast<std::uint32_t>(ticks);
}

// The value of one quick-printed binding. Types the text cannot tell apart take the
// narrowest that holds the number: INTEGER, then GAUGE32, then COUNTER64.
RelayedBinding ParseValue(std::vector<UINT> name, std::string_view text) {
  RelayedBinding binding;
  binding.name = std::move(name);
  // The forms are tried from the most distinctive to the least: quotes, a leading dot, four dotted
  // parts, a number in parentheses, and then plain numbers.
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') {
    std::string_view inner = text.substr(1, text.size() - 2);
    binding.type = ASN_OCTETSTRING;
    // Text that does not parse as hex pairs in full is kept as it stands, without the quotes.
    if (auto bytes = ParseHexPairs(inner)) {
      binding.octets = std::move(*bytes);
    } else {
      binding.octets.assign(inner.begin(), inner.end());
    }
    return binding;
  }
  if (auto oid = ParseNumericOid(text)) {
    binding.type = ASN_OBJECTIDENTIFIER;
    binding.oid = std::move(*oid);
    return binding;
  }
  if (auto address = ParseIpv4(text)) {
    binding.type = ASN_IPADDRESS;
    binding.octets = std::move(*address);
    return binding;
  }
  // An enumeration without outputOption e: "up(1)".
  if (std::size_t open = text.rfind('('); open != std::string_view::npos && text.back() == ')' && open > 0) {
    std::int32_t value = 0;
    // If the parentheses hold no 32-bit number, the text goes on to the checks below.
    if (ParseDecimal(text.substr(open + 1, text.size() - open - 2), value)) {
      binding.type = ASN_INTEGER;
      binding.number = value;
      return binding;
    }
  }
  std::int64_t signedValue = 0;
  std::uint64_t unsignedValue = 0;
  if (ParseDecimal(text, signedValue) && signedValue >= std::numeric_limits<std::int32_t>::min() &&
      signedValue <= std::numeric_limits<std::int32_t>::max()) {
    binding.type = ASN_INTEGER;
    binding.number = signedValue;
  } else if (ParseDecimal(text, unsignedValue)) {
    // 4294967295 still becomes ASN_GAUGE32 and 4294967296 becomes ASN_COUNTER64.
    binding.type = unsignedValue <= std::numeric_limits<std::uint32_t>::max() ? ASN_GAUGE32 : ASN_COUNTER64;
    // Counts above the signed maximum turn negative here; their 64 bits are unchanged.
    binding.number = static_cast<std::int64_t>(unsignedValue);
  } else if (auto ticks = ParseTickText(text)) {
    binding.type = ASN_TIMETICKS;
    binding.number = *ticks;
  }
  // Anything else ("NULL", "No Such Object ...") carries no value we could use.
  return binding;
}

// "UDP: [10.1.2.3]:40001->[127.0.0.1]:162": the address inside the first brackets.
std::vector<BYTE> SourceAddressOf(std::string_view transport) {
  std::size_t open = transport.find('[');
  if (open == std::string_view::npos) return {};
  std::size_t close = transport.find(']', open);
  if (close == std::string_view::npos) return {};
  auto address = ParseIpv4(transport.substr(open + 1, close - open - 1));
  // Anything but a dotted IPv4 address, such as "::1", gives an empty address rather than an
  // error.
  return address ? std::move(*address) : std::vector<BYTE>{};
}

// A tick count printed as a plain number was typed by its size in ParseValue, so ASN_INTEGER and
// ASN_GAUGE32 count as well as ASN_TIMETICKS. Negative numbers are refused.
std::optional<std::uint32_t> TicksOf(const RelayedBinding& binding) {
  bool unsignedType = binding.type == ASN_GAUGE32 || binding.type == ASN_TIMETICKS;
  bool fits = binding.number >= 0 && binding.number <= std::numeric_limits<std::uint32_t>::max();
  if ((binding.type == ASN_INTEGER || unsignedType) && fits) return static_cast<std::uint32_t>(binding.number);
  return std::nullopt;
}

// snmpTrapOID.0 back to enterprise, generic and specific trap (RFC 3584, 3.2).
void SplitTrapOid(const std::vector<UINT>& trapOid, const std::vector<UINT>* enterprise, RelayedTrap& trap) {
  bool generic = trapOid.size() == kSnmpTraps.size() + 1 &&
                 std::equal(kSnmpTraps.begin(), kSnmpTraps.end(), trapOid.begin()) && trapOid.back() >= 1 &&
                 trapOid.back() <= 6;
  if (generic) {
    // The last arc counts from 1 and the generic trap from 0, so 1.3.6.1.6.3.1.1.5.3 becomes
    // generic trap 2.
    trap.genericTrap = static_cast<AsnInteger32>(trapOid.back() - 1);
    trap.specificTrap = 0;
    // Without an appended enterprise, the common prefix of the generic traps stands in.
    trap.enterprise = enterprise != nullptr ? *enterprise : std::vector<UINT>(kSnmpTraps.begin(), kSnmpTraps.end());
    return;
  }
  trap.genericTrap = 6;
  // Needs a trap OID with at least one arc, which ParseTrapHandlerText has checked.
  trap.specificTrap = static_cast<AsnInteger32>(trapOid.back());
  std::size_t prefix = trapOid.size() - 1;
  if (prefix >= 2 && trapOid[prefix - 1] == 0) --prefix;
  trap.enterprise.assign(trapOid.begin(), trapOid.begin() + static_cast<std::ptrdiff_t>(prefix));
}

}  // namespace

std::optional<RelayedTrap> ParseTrapHandlerText(std::string_view text) {
  LineReader lines(text);
  std::string_view hostName;
  std::string_view transport;
  // Both header lines must be there, though only the transport line is used later.
  if (!lines.Next(hostName) || !lines.Next(transport)) return std::nullopt;

  std::vector<RelayedBinding> bindings;
  std::string_view line;
  while (lines.Next(line)) {
    if (line.empty()) continue;
    std::size_t space = line.find(' ');
    // A line without a blank has no value part, and the whole trap is refused rather than passed
    // on incomplete.
    if (space == std::string_view::npos) return std::nullopt;
    auto name = ParseNumericOid(line.substr(0, space));
    if (!name) return std::nullopt;
    std::string_view value = line.substr(space + 1);
    // Declared outside the block below because value may point into it until ParseValue has run.
    std::string joined;
    // A quoted value that hexOutputLength (or a line break in the text) split goes on
    // until a line ends with the closing quote.
    if (!value.empty() && value.front() == '"' && (value.size() == 1 || value.back() != '"')) {
      joined.assign(value);
      std::string_view more;
      while (lines.Next(more)) {
        // LineReader removed the line break, so it is put back; ParseHexPairs expects it between
        // hex rows, and text keeps its lines.
        joined.push_back('\n');
        joined.append(more);
        if (!more.empty() && more.back() == '"') break;
      }
      value = joined;
    }
    bindings.push_back(ParseValue(std::move(*name), value));
  }

  // The order is fixed: sysUpTime.0 first, then snmpTrapOID.0 with a non-empty OID as its value.
  if (bindings.size() < 2 || !Equals(bindings[0].name, kSysUpTime) || !Equals(bindings[1].name, kSnmpTrapOid) ||
      bindings[1].type != ASN_OBJECTIDENTIFIER || bindings[1].oid.empty()) {
    return std::nullopt;
  }
  auto ticks = TicksOf(bindings[0]);
  if (!ticks) return std::nullopt;

  RelayedTrap trap;
  trap.timeStamp = *ticks;
  trap.sourceAddress = SourceAddressOf(transport);

  // snmptrapd appends these three after the trap's own bindings.
  std::size_t end = bindings.size();
  const std::vector<UINT>* enterprise = nullptr;
  // Walks back from the end and stops at the first binding that is none of the three, so the same
  // names further forward stay ordinary bindings. With five bindings of which the last two match,
  // end drops from 5 to 3 and only index 2 is kept. Indexes 0 and 1 are not reached.
  while (end > 2) {
    const RelayedBinding& last = bindings[end - 1];
    if (Equals(last.name, kSnmpTrapAddress) && last.type == ASN_IPADDRESS) {
      trap.agentAddress = last.octets;
    } else if (Equals(last.name, kSnmpTrapCommunity) && last.type == ASN_OCTETSTRING) {
      trap.community = last.octets;
    } else if (Equals(last.name, kSnmpTrapEnterprise) && last.type == ASN_OBJECTIDENTIFIER) {
      // Points into bindings, which must not grow or be moved from until SplitTrapOid has copied
      // the OID.
      enterprise = &last.oid;
    } else {
      break;
    }
    --end;
  }
  SplitTrapOid(bindings[1].oid, enterprise, trap);
  // Moves out what lies between the two leading bindings and the appended ones; with end at 2 the
  // list is empty.
  trap.bindings.assign(std::make_move_iterator(bindings.begin() + 2),
                       std::make_move_iterator(bindings.begin() + static_cast<std::ptrdiff_t>(end)));
  return trap;
}

}  // namespace sentrel::platform
