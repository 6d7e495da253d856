// The transport's table of the contract against the receiver's type library: the same
// interfaces, methods in vtable order with their DISPIDs, parameter names and wire types.
#include "platform/codepage.h"
#include "platform/com_ptr.h"
#include "platform/posix/dbus_contract.h"
#include "platform/typelib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using sentrel::platform::Bstr;
using sentrel::platform::ComPtr;
using namespace sentrel::platform::dbus;

std::string IdlPath() {
  const char* dir = std::getenv("SENTREL_SOURCE_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/resources/QRXSentrelManager.idl";
}

std::vector<std::string> Names(ITypeInfo* info, MEMBERID memid) {
  BSTR names[8] = {};
  UINT count = 0;
  EXPECT_EQ(info->GetNames(memid, names, 8, &count), S_OK);
  std::vector<std::string> out;
  for (UINT i = 0; i < count; ++i) {
    out.push_back(sentrel::platform::BstrToAnsi(names[i]));
    SysFreeString(names[i]);
  }
  return out;
}

TEST(ContractTableTest, MatchesTheTypeLibrary) {
  ComPtr<ITypeLib> library;
  ASSERT_EQ(LoadTypeLib(Bstr::FromAnsi(IdlPath()).get(), library.put()), S_OK);
  std::vector<const ContractInterface*> interfaces;
  for (const ContractInterface& contract : IncomingInterfaces()) interfaces.push_back(&contract);
  interfaces.push_back(&EventInterface());
  for (const ContractInterface* contract : interfaces) {
    SCOPED_TRACE(contract->name);
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(library->GetTypeInfoOfGuid(*contract->iid, info.put()), S_OK);
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    EXPECT_EQ(attr->cFuncs, contract->methods.size());
    info->ReleaseTypeAttr(attr);
    Bstr name;
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, name.put(), nullptr, nullptr, nullptr), S_OK);
    EXPECT_EQ(name.ToAnsi(), contract->name);
    for (std::size_t i = 0; i < contract->methods.size(); ++i) {
      const ContractMethod& method = contract->methods[i];
      SCOPED_TRACE(method.name);
      FUNCDESC* func = nullptr;
      ASSERT_EQ(info->GetFuncDesc(static_cast<UINT>(i), &func), S_OK);
      EXPECT_EQ(func->memid, method.dispid);
      std::vector<std::string> expected{method.name};
      for (std::size_t p = 0; method.signature[p] != '\0'; ++p) expected.emplace_back(method.paramNames.at(p));
      EXPECT_EQ(Names(info.get(), func->memid), expected);
      ASSERT_EQ(static_cast<std::size_t>(func->cParams), std::strlen(method.signature));
      for (SHORT p = 0; p < func->cParams; ++p) {
        const bool text = func->lprgelemdescParam[p].tdesc.vt == VT_BSTR;
        EXPECT_EQ(method.signature[p], text ? 's' : 'i') << "parameter " << p;
      }
      info->ReleaseFuncDesc(func);
    }
  }
}

}  // namespace
