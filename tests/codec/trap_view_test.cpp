// ParseSnmpTrapView against ParseSnmpTrap: the same verdict, the same error and the same
// fields on the captured traps, on every cut of them and on every single-byte change.
#include "ber_builder.h"

#include "components/codec/snmp_trap.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using namespace ber_build;

// Empty when both readers agree, else what differs.
std::string Disagreement(const Bytes& datagram) {
  // The full parser is the reference. It returns one object holding either a trap or an error,
  // while the view reader reports through a bool and two output arguments, so the two results have
  // to be lined up by hand.
  const auto full = ParseSnmpTrap(datagram);
  SnmpTrapView view;
  CodecError error;
  const bool ok = ParseSnmpTrapView(datagram, view, error);
  if (ok != full.ok()) return ok ? "only the view accepts" : "only the view refuses";
  // When both refuse, the error must match in kind, offset and context. The view's fields are not
  // looked at after a refusal.
  if (!ok) {
    if (error.kind != full.error().kind || error.offset != full.error().offset ||
        error.context != full.error().context) {
      return "view: " + DescribeCodecError(error) + ", full: " + DescribeCodecError(full.error());
    }
    return {};
  }
  const SnmpTrap& trap = full.value();
  // The view exposes a range and the trap owns a container, so the range is copied into the same
  // type before comparing.
  if (Bytes(view.community.begin(), view.community.end()) != trap.community) return "community";
  if (std::vector<uint32_t>(view.enterprise.view().begin(), view.enterprise.view().end()) != trap.enterprise) {
    return "enterprise";
  }
  if (view.agentAddress != trap.agentAddress || view.genericTrap != trap.genericTrap ||
      view.specificTrap != trap.specificTrap || view.timeStamp != trap.timeStamp) {
    return "scalar fields";
  }
  if (view.bindingCount != trap.bindings.size()) return "binding count";
  // This return must come before front() below, which is undefined on an empty vector. It also
  // demands that the view's first-binding name and value are empty.
  if (trap.bindings.empty()) return view.firstBindingName.count == 0 && view.firstBindingValue.empty() ? "" : "phantom binding";
  const TrapBinding& first = trap.bindings.front();
  if (std::vector<uint32_t>(view.firstBindingName.view().begin(), view.firstBindingName.view().end()) != first.name) {
    return "first binding name";
  }
  // Bindings after the first are compared by number only, since the view keeps no fields for them.
  // Their contents count through the verdict and the error.
  if (view.firstBindingValueTag != first.valueTag ||
      Bytes(view.firstBindingValue.begin(), view.firstBindingValue.end()) != first.value) {
    return "first binding value";
  }
  return {};
}

class TrapViewFixture : public testing::TestWithParam<const char*> {};

// A capture of 100 bytes makes 501 comparisons: one whole, 100 cuts and 400 changed copies.
TEST_P(TrapViewFixture, AgreesWithTheFullParserOnEveryCutAndEveryChangedByte) {
  const Bytes datagram = ReadFixture(GetParam());
  ASSERT_FALSE(datagram.empty());
  EXPECT_EQ(Disagreement(datagram), "");
  // Starts at the empty datagram and stops one byte short, because the whole one was compared
  // above.
  for (size_t size = 0; size < datagram.size(); ++size) {
    EXPECT_EQ(Disagreement(Bytes(datagram.begin(), datagram.begin() + size)), "") << "cut at " << size;
  }
  for (size_t at = 0; at < datagram.size(); ++at) {
    // The XOR flips the lowest bit, so it is certain to change the byte: 0x30 becomes 0x31. A
    // fixed value may equal the byte already there, which only repeats the unchanged case.
    for (uint8_t replacement : {uint8_t{0x00}, uint8_t{0x80}, uint8_t{0xFF}, static_cast<uint8_t>(datagram[at] ^ 0x01)}) {
      Bytes changed = datagram;
      changed[at] = replacement;
      EXPECT_EQ(Disagreement(changed), "") << "byte " << at << " set to " << int{replacement};
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Captured, TrapViewFixture,
                         testing::Values("pet-temperature.bin", "pet-power-supply.bin", "pet-oem-unknown.bin"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           // Test names may hold only letters, digits and underscores, so
                           // "pet-power-supply.bin" loses its extension and becomes
                           // "pet_power_supply".
                           name = name.substr(0, name.find('.'));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The two bindings differ in name, length and value type, so mixing them up would show in the name
// or the value.
TEST(TrapView, KeepsTheFirstOfSeveralBindingsAndChecksTheRest) {
  TrapParts parts;
  parts.bindings = Sequence({Sequence({Oid({1, 3, 6, 1, 4, 1, 3183, 1, 1, 1}), OctetString("first")}),
                             Sequence({Oid({1, 3, 6, 1, 2, 1, 1, 3, 0, 7, 7, 7}), Unsigned(0x43, 9)})});
  const Bytes datagram = parts.Message();
  SnmpTrapView view;
  CodecError error;
  ASSERT_TRUE(ParseSnmpTrapView(datagram, view, error));
  EXPECT_EQ(view.bindingCount, 2u);
  EXPECT_EQ(std::vector<uint32_t>(view.firstBindingName.view().begin(), view.firstBindingName.view().end()),
            (std::vector<uint32_t>{1, 3, 6, 1, 4, 1, 3183, 1, 1, 1}));
  EXPECT_EQ(std::string(view.firstBindingValue.begin(), view.firstBindingValue.end()), "first");
  EXPECT_EQ(Disagreement(datagram), "");

  // A broken second binding fails the whole trap, as in the full parser.
  parts.bindings = Sequence({Sequence({Oid({1, 3, 6, 1, 4, 1, 3183, 1, 1, 1}), OctetString("first")}),
                             Sequence({Tlv(0x06, {0x81})})});
  // The lone OID byte 0x81 has its continuation bit set, so the number it begins has no end. Only
  // the verdict is checked here; the next line compares the error details too.
  EXPECT_FALSE(ParseSnmpTrapView(parts.Message(), view, error));
  EXPECT_EQ(Disagreement(parts.Message()), "");
}

// An empty binding list is a valid trap, so the parse succeeds and reports a count of zero instead
// of an error.
TEST(TrapView, NoBindingsLeavesNoFirstBinding) {
  TrapParts parts;
  parts.bindings = Sequence({});
  SnmpTrapView view;
  CodecError error;
  ASSERT_TRUE(ParseSnmpTrapView(parts.Message(), view, error));
  EXPECT_EQ(view.bindingCount, 0u);
  EXPECT_EQ(view.firstBindingName.count, 0u);
  EXPECT_TRUE(view.firstBindingValue.empty());
}

}  // namespace
