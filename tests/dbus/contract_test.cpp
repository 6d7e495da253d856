// The receiver's class as the transport reads it from the type library: the interfaces, in
// the coclass's order, and each method's name, DISPID, vtable slot, wire signature and
// parameter names exactly as clients and busctl have always seen them.
#include "manager/interfaces.h"
#include "platform/posix/dbus_contract.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace sentrel::platform::dbus;

// Pins down the contract that the transport derives from the type library, so a change that would
// break existing clients fails here. The tests look a class or interface up by its GUID, and
// ExpectInterface compares the result with a table written out by hand. Methods are compared by
// position, so their order counts as well as their content.
struct WireMethod {
  std::string name;
  DISPID dispid;
  UINT slot;
  std::string signature;
  std::vector<std::string> params;
};

void ExpectInterface(const ContractInterface* contract, const IID& iid, const std::string& name,
                     const std::vector<WireMethod>& methods) {
  // Stops before the pointer is used; the assertion leaves this function only, and the caller goes
  // on to the next interface.
  ASSERT_NE(contract, nullptr) << name;
  SCOPED_TRACE(name);
  EXPECT_TRUE(contract->iid == iid);
  EXPECT_EQ(contract->name, name);
  // Has to hold before the loop, which uses one index for both lists.
  ASSERT_EQ(contract->methods.size(), methods.size());
  for (std::size_t i = 0; i < methods.size(); ++i) {
    const ContractMethod& method = contract->methods[i];
    SCOPED_TRACE(methods[i].name);
    EXPECT_EQ(method.name, methods[i].name);
    EXPECT_EQ(method.dispid, methods[i].dispid);
    EXPECT_EQ(method.slot, methods[i].slot);
    EXPECT_EQ(method.signature, methods[i].signature);
    EXPECT_EQ(method.paramNames, methods[i].params);
  }
}

TEST(ContractTest, TheReceiversClassLooksOnTheWireAsItAlwaysHas) {
  const ClassContract& contract = FindClassContract(CLSID_QRXSentrelMgr);
  // Checked first because the two entries are then read by index.
  ASSERT_EQ(contract.incoming.size(), 2u);
  ExpectInterface(contract.incoming[0], IID_IQRXSentrelMgr, "IQRXSentrelMgr",
                  {{"Init", DISPID_Init, 7, "", {}},
                   {"Stop", DISPID_Stop, 8, "", {}},
                   {"LoadSTDisplay", DISPID_LoadSTDisplay, 9, "i", {"bShow"}},
                   {"LoadOptions", DISPID_LoadOptions, 10, "i", {"bShow"}}});
  ExpectInterface(contract.incoming[1], IID_IUpdateSettings, "IUpdateSettings",
                  {{"ReloadSettings", DISPID_ReloadSettings, 7, "", {}}});
  // Signatures have one letter per parameter, i for a 32-bit integer and s for a string: "isi" is
  // count, server, status bar.
  ExpectInterface(contract.events, IID_IQRXSentrelMgrEvents, "IQRXSentrelMgrEvents",
                  {{"AlertTrigger", DISPID_AlertTrigger, 7, "isi", {"lAlertCount", "bstrServer", "bStatusBar"}},
                   {"ServerHealth", DISPID_ServerHealth, 8, "si", {"bstrServer", "enumServerHealth"}}});
}

TEST(ContractTest, AnInterfaceNoLibraryDescribesIsNotCarried) {
  const IID unknown = {0x0BADF00D, 0x1234, 0x5678, {0x9A, 0xBC, 0xDE, 0xF0, 0x12, 0x34, 0x56, 0x78}};
  EXPECT_EQ(FindInterface(unknown), nullptr);
  // An unknown class yields an empty contract rather than an error, so callers have to look at its
  // content.
  EXPECT_TRUE(FindClassContract(unknown).incoming.empty());
  EXPECT_EQ(FindClassContract(unknown).events, nullptr);
}

}  // namespace
