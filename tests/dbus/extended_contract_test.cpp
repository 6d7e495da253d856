// A method added to the contract reaches the server in another process with no change to
// the transport: a copy of the IDL with one method more becomes a temporary type library,
// registered for the class and its interfaces, and the client calls the new method through
// its vtable, through IDispatch and with busctl.
#include "dbus/bus_environment.h"
#include "dbus/extended_manager.h"
#include "manager/interfaces.h"
#include "platform/com_ptr.h"
#include "platform/dbus.h"
#include "platform/typelib.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

using namespace sentrel::testing;
using sentrel::platform::Bstr;
using sentrel::platform::ComPtr;

constexpr const char* kEchoLine =
    "\t[id(5), helpstring(\"method Echo\")] HRESULT Echo([in] long lValue, [in] BSTR bstrText);\n";

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ExtendedContractTest : public NoServerLeftTest {
 protected:
  void SetUp() override {
    NoServerLeftTest::SetUp();
    const char* source = std::getenv("SENTREL_SOURCE_DIR");
    std::string idl = ReadFile(std::string(source != nullptr ? source : ".") + "/resources/QRXSentrelManager.idl");
    const std::string after = "HRESULT LoadOptions([in] long bShow);\n";
    const std::size_t at = idl.find(after);
    ASSERT_NE(at, std::string::npos);
    idl.insert(at + after.size(), kEchoLine);
    path_ = BusEnvironment::bus().directory() + "/extended.tlb";
    std::ofstream(path_, std::ios::binary) << idl;

    ComPtr<ITypeLib> library;
    ASSERT_EQ(LoadTypeLib(Bstr::FromAnsi(path_).get(), library.put()), S_OK);
    ASSERT_EQ(RegisterTypeLib(library.get(), Bstr::FromAnsi(path_).get(), nullptr), S_OK);
    SetValue("CLSID\\" SENTREL_CLSID_TEXT "\\TypeLib", nullptr, SENTREL_LIBID_TEXT);
  }
  void TearDown() override {
    UnRegisterTypeLib(LIBID_QRXSENTRELMANAGERLib, 1, 0, 0, SYS_WIN32);
    RegDeleteKeyA(HKEY_CLASSES_ROOT, "CLSID\\" SENTREL_CLSID_TEXT "\\TypeLib");
    NoServerLeftTest::TearDown();
  }

  std::string path_;
};

TEST_F(ExtendedContractTest, TheNewMethodIsCalledInTheServerProcess) {
  ComPtr<IQRXSentrelMgr> manager;
  ASSERT_EQ(CoCreateInstance(CLSID_QRXSentrelMgr, nullptr, CLSCTX_LOCAL_SERVER, IID_IQRXSentrelMgr,
                             manager.put_void()),
            S_OK);
  // Through the vtable, in the slot IExtendedManager gives it: after IDispatch's seven, the
  // fifth method. (The proxy is an IQRXSentrelMgr to the language, as the type library names
  // the interface, so the slot is called as the compiler would call it.)
  using EchoSlot = HRESULT(STDMETHODCALLTYPE*)(void* self, LONG lValue, BSTR bstrText);
  constexpr std::size_t kEchoSlot = 7 + 4;
  Bstr text = Bstr::FromUtf8("ab");
  void* self = manager.get();
  EXPECT_EQ(reinterpret_cast<EchoSlot>((*static_cast<void***>(self))[kEchoSlot])(self, 40, text.get()), 42);
  // The old methods are where they were.
  EXPECT_EQ(manager->LoadSTDisplay(0), S_FALSE);

  // Through IDispatch, by name.
  Bstr name = Bstr::FromUtf8("Echo");
  LPOLESTR names[] = {name.get()};
  DISPID dispid = 0;
  ASSERT_EQ(manager->GetIDsOfNames(GUID_NULL, names, 1, 0, &dispid), S_OK);
  EXPECT_EQ(dispid, DISPID_Echo);
  VARIANT args[2];
  args[0].vt = VT_BSTR;  // the last argument first
  args[0].bstrVal = Bstr::FromUtf8("abcd").release();
  args[1].vt = VT_I4;
  args[1].lVal = 1;
  DISPPARAMS params{args, nullptr, 2, 0};
  EXPECT_EQ(manager->Invoke(dispid, GUID_NULL, 0, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), 5);
  VariantClear(&args[0]);

  // On the bus, under the interface's name, with the IDL's parameter names.
  const std::string busctl = "busctl --address=" + BusEnvironment::bus().address() + " ";
  const std::string classPath = sentrel::platform::LocalServerClassPath(CLSID_QRXSentrelMgr);
  const std::string created =
      RunCommand(busctl + "call " + kBusName + " " + classPath + " " + kBusName + ".IClassFactory CreateInstance");
  const std::size_t quote = created.find('"');
  ASSERT_EQ(created.rfind("io 0 \"", 0), 0u) << created;
  const std::string path = created.substr(quote + 1, created.find('"', quote + 1) - quote - 1);
  EXPECT_EQ(RunCommand(busctl + "call " + kBusName + " " + path + " " + kBusName + ".IQRXSentrelMgr Echo is 2 xyz"),
            "i 5\n");
  const std::string xml =
      RunCommand(busctl + "call " + kBusName + " " + path + " org.freedesktop.DBus.Introspectable Introspect");
  EXPECT_NE(xml.find("name=\\\"bstrText\\\""), std::string::npos);
  // busctl's CreateInstance took a reference of its own, which its connection's end gives back.
}

}  // namespace
