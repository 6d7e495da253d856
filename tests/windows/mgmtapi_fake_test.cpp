// The trap calls of the SNMP manager API reached through mgmtapi.dll loaded at run time,
// against the stand-in DLL beside this program (the Wine stage tells Wine to prefer it):
// listening gives the event, a queued trap comes out field by field, and the OID text is
// the system's named form. Everything is released with the SnmpUtil functions.
#include "platform/snmpapi.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using QueueTrapFunction = BOOL(WINAPI*)(const UINT*, UINT, const BYTE*, const char*, INT, INT, UINT, const UINT*, UINT,
                                        const BYTE*, UINT);

QueueTrapFunction QueueTrap() {
  HMODULE fake = GetModuleHandleA("mgmtapi.dll");
  if (fake == nullptr) return nullptr;
  return reinterpret_cast<QueueTrapFunction>(reinterpret_cast<void*>(GetProcAddress(fake, "FakeMgmtApiQueueTrap")));
}

// Owns the buffers one trap call hands out. All members start at zero, so after a failed Take the
// destructor meets null pointers and zero lengths.
struct TakenTrap {
  AsnObjectIdentifier enterprise{};
  AsnNetworkAddress agentAddress{};
  AsnNetworkAddress sourceAddress{};
  AsnInteger genericTrap = 0;
  AsnInteger specificTrap = 0;
  AsnOctetString community{};
  AsnTimeticks timeStamp = 0;
  RFC1157VarBindList bindings{};
  TakenTrap() = default;
  // A copy would share the buffers, and both destructors would free them.
  TakenTrap(const TakenTrap&) = delete;
  TakenTrap& operator=(const TakenTrap&) = delete;
  ~TakenTrap() {
    SnmpUtilOidFree(&enterprise);
    SnmpUtilMemFree(agentAddress.stream);
    SnmpUtilMemFree(sourceAddress.stream);
    SnmpUtilMemFree(community.stream);
    SnmpUtilVarBindListFree(&bindings);
  }
  // Call it once per object: a second successful call would overwrite pointers that are still to
  // be freed.
  BOOL Take() {
    return SnmpMgrGetTrapEx(&enterprise, &agentAddress, &sourceAddress, &genericTrap, &specificTrap, &community,
                            &timeStamp, &bindings);
  }
};

std::string OidText(AsnObjectIdentifier* oid) {
  LPSTR text = nullptr;
  if (!SnmpMgrOidToStr(oid, &text) || text == nullptr) return "(failed)";
  // Copied before the release, as the text belongs to the SNMP allocator.
  std::string copy = text;
  SnmpUtilMemFree(text);
  return copy;
}

TEST(FakeMgmtApi, ListenTakeAndRender) {
  HANDLE event = nullptr;
  ASSERT_TRUE(SnmpMgrTrapListen(&event)) << "error " << GetLastError();
  ASSERT_NE(event, nullptr);
  // Nothing is queued yet, so the new event must be unsignalled; the zero timeout only polls.
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_TIMEOUT));

  QueueTrapFunction queue = QueueTrap();
  ASSERT_NE(queue, nullptr) << "the stand-in mgmtapi.dll is not the one loaded";
  const UINT enterprise[] = {1, 3, 6, 1, 4, 1, 3183, 1, 1};
  const UINT name[] = {1, 3, 6, 1, 4, 1, 3183, 1, 1, 1};
  const BYTE source[] = {192, 0, 2, 10};
  const BYTE pet[] = {0x44, 0x45, 0x4C, 0x4C};
  // 9 and 10 are the arc counts of the two arrays above.
  ASSERT_TRUE(queue(enterprise, 9, source, "public", 6, 0x10F0603, 1234, name, 10, pet, sizeof pet));
  EXPECT_EQ(WaitForSingleObject(event, 0), static_cast<DWORD>(WAIT_OBJECT_0));

  TakenTrap trap;
  ASSERT_TRUE(trap.Take());
  // The first six arcs have names, the rest stay numbers.
  EXPECT_EQ(OidText(&trap.enterprise), ".iso.org.dod.internet.private.enterprises.3183.1.1");
  ASSERT_EQ(trap.sourceAddress.length, 4u);
  EXPECT_EQ(trap.sourceAddress.stream[0], 192);
  EXPECT_EQ(trap.sourceAddress.stream[3], 10);
  EXPECT_EQ(trap.genericTrap, 6);
  EXPECT_EQ(trap.specificTrap, 0x10F0603);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(trap.community.stream), trap.community.length), "public");
  EXPECT_EQ(trap.timeStamp, 1234u);
  ASSERT_EQ(trap.bindings.len, 1u);
  EXPECT_EQ(OidText(&trap.bindings.list[0].name), ".iso.org.dod.internet.private.enterprises.3183.1.1.1");
  EXPECT_EQ(trap.bindings.list[0].value.asnValue.string.length, sizeof pet);

  // The only queued trap is gone, so this take must fail. It uses a fresh object because the first
  // still owns its buffers.
  TakenTrap none;
  EXPECT_FALSE(none.Take());
}

}  // namespace
