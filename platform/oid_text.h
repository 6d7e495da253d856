// OBJECT IDENTIFIER text as the SNMP manager API renders it (SnmpMgrOidToStr), and its
// reverse. Plain C++: the trap-service emulation, the trap parser component and the tools
// share it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// ".iso.org.dod.internet.private.enterprises.3183.1.1" for 1.3.6.1.4.1.3183.1.1: a
// leading dot, then each arc named while the path from the root is a standard one
// (iso, org, dod, internet, directory, mgmt, mib-2, experimental, private,
// enterprises, security, snmpV2), numbers from the first arc that has no name on.
// An empty OID gives the empty string.
std::string OidToText(std::span<const uint32_t> arcs);
// The same text appended to `text`, for callers that reuse one buffer.
void AppendOidText(std::string& text, std::span<const uint32_t> arcs);

// Dotted decimal with a leading dot: ".1.3.6.1.4.1.3183.1.1".
std::string OidToNumericText(std::span<const uint32_t> arcs);

// Reads either form, or a mix (".iso.org.6.internet.4"): each part a decimal arc or,
// ignoring case, the standard name of the arc at that place in the path. The leading
// dot may be left out; the text is always taken from the root. Empty parts, signs,
// arcs beyond 32 bits, unknown names or more than 128 arcs give nullopt.
std::optional<std::vector<uint32_t>> OidFromText(std::string_view text);
