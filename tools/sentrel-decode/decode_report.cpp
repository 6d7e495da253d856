// The parse-then-decode road of one datagram, as the receiver's pipeline takes it.
#include "tools/sentrel-decode/decode_report.h"

#include "components/codec/snmp_trap.h"
#include "platform/oid_text.h"

#include <algorithm>

// Parses the datagram, copies the trap's fields into the report and then decodes the PET data.
// Each failure returns at once with failedStep and error set, and the fields filled up to then
// remain for display. ok turns true only at the very end.
DecodeReport BuildDecodeReport(std::span<const uint8_t> datagram) {
  DecodeReport report;
  const auto trap = ParseSnmpTrap(datagram);
  if (!trap) {
    report.failedStep = "parse";
    report.error = DescribeCodecError(trap.error());
    return report;
  }

  report.version = "1.0";
  report.community.assign(trap->community.begin(), trap->community.end());
  report.enterprise = OidToText(trap->enterprise);
  const auto& a = trap->agentAddress;
  report.sourceAddress = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
                         std::to_string(a[3]);
  report.genericTrap = trap->genericTrap;
  report.specificTrap = trap->specificTrap;
  report.timeStamp = trap->timeStamp;
  // Only the first binding is used; further ones do not appear in the report.
  if (!trap->bindings.empty()) {
    const TrapBinding& first = trap->bindings.front();
    report.firstBindingName = OidToText(first.name);
    // Copies the smaller of the two sizes: a 10-byte value fills the first 10 bytes and leaves the
    // rest zero, and a longer value is cut to the array's size.
    std::copy_n(first.value.begin(), std::min(first.value.size(), report.petData.size()), report.petData.begin());
    report.hasBinding = true;
    report.bindingTag = first.valueTag;
    // The full length is kept because petData has a fixed size and cannot show that the value was
    // short.
    report.bindingLength = first.value.size();
  }
  constexpr uint32_t kEnterpriseSpecific = 6;
  // Other generic traps skip this check and are decoded even without a binding, with petData all
  // zeros.
  if (report.genericTrap == kEnterpriseSpecific) {
    if (!report.hasBinding) {
      report.petProblem = "no PET data: the trap has no variable bindings";
    } else if (report.bindingLength < kPetDataBytes) {
      report.petProblem = "short PET data: the first binding holds " + std::to_string(report.bindingLength) + " of the " +
                          std::to_string(kPetDataBytes) + " bytes of a PET";
    }
    if (!report.petProblem.empty()) {
      report.failedStep = "decode";
      report.error = report.petProblem + "; the receiver would decode it padded with zeros, so it is not decoded here";
      return report;
    }
  }

  auto decoded = DecodePet(report.genericTrap, report.specificTrap, report.timeStamp, report.petData);
  if (!decoded) {
    report.failedStep = "decode";
    report.error = DescribeCodecError(decoded.error());
    return report;
  }
  report.decoded = std::move(decoded).value();
  report.ok = true;
  return report;
}
