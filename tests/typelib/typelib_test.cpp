// The type library served from the contract's IDL: what clients discover, the IDL's method
// lines agreeing with it, registration keys, and IDispatch reaching the vtable operations.
#include "manager/interfaces.h"
#include "platform/codepage.h"
#include "platform/com_ptr.h"
#include "platform/typelib.h"
#include "registration/registry_reading.h"
#include "registration/run_program.h"
#include "support/temp_registry.h"

#include <gtest/gtest.h>

#include <ostream>
#include <regex>
#include <variant>

namespace {

using sentrel::platform::Bstr;
using sentrel::platform::ComPtr;

// Loads the contract's IDL as a type library and checks it from several sides: type attributes, a
// second reading of the IDL by regular expressions, name lookup, dispatch calls and registry keys.
// The fixture loads the library afresh for each test and hands out type infos by GUID, and the
// parameterized suites derive from it. Those suites pass the type infos to DispGetIDsOfNames and
// DispInvoke, the latter with a recording object at the receiving end. The registration and
// malformed-text tests stand apart from the fixture and load their libraries themselves.
std::string IdlPath() {
  const char* dir = std::getenv("SENTREL_SOURCE_DIR");
  // Without the variable the path is relative, so the tests must then run from the directory that
  // holds resources.
  return std::string(dir != nullptr ? dir : ".") + "/resources/QRXSentrelManager.idl";
}

class TypeLibTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so the bodies use library_ without
  // checking it.
  void SetUp() override { ASSERT_EQ(LoadTypeLib(Bstr::FromAnsi(IdlPath()).get(), library_.put()), S_OK); }

  // A failed lookup is only recorded here, because ASSERT macros cannot be used in a function that
  // returns a value. A caller that must not go on without the info has to check the pointer
  // itself.
  ComPtr<ITypeInfo> InfoOf(const GUID& guid) {
    ComPtr<ITypeInfo> info;
    EXPECT_EQ(library_->GetTypeInfoOfGuid(guid, info.put()), S_OK);
    return info;
  }

  ComPtr<ITypeLib> library_;
};

// MEMBERID_NIL asks for the name and help string of the type itself, any other id for those of
// that member. The help string is handed back only when doc is given.
std::string Name(ITypeInfo* info, MEMBERID id, std::string* doc = nullptr) {
  Bstr name;
  Bstr help;
  info->GetDocumentation(id, name.put(), help.put(), nullptr, nullptr);
  if (doc != nullptr) *doc = help.ToAnsi();
  return name.ToAnsi();
}

TEST_F(TypeLibTest, LibraryAttributes) {
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(library_->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->guid, LIBID_QRXSENTRELMANAGERLib);
  EXPECT_EQ(attr->wMajorVerNum, 1);
  EXPECT_EQ(attr->wMinorVerNum, 0);
  EXPECT_EQ(attr->syskind, SYS_WIN32);
  EXPECT_EQ(attr->wLibFlags, 0);
  // The attributes belong to the library and go back through the same object, so every field is
  // read before this call.
  library_->ReleaseTLibAttr(attr);
  Bstr name;
  Bstr doc;
  // Index -1 stands for the library itself instead of one of its types.
  ASSERT_EQ(library_->GetDocumentation(-1, name.put(), doc.put(), nullptr, nullptr), S_OK);
  EXPECT_EQ(name.ToAnsi(), "QRXSENTRELMANAGERLib");
  EXPECT_EQ(doc.ToAnsi(), "QRXSentrelManager 1.0 Type Library");
}

TEST_F(TypeLibTest, ClassNamesItsInterfacesWithTheEventsAsDefaultSource) {
  ComPtr<ITypeInfo> coclass = InfoOf(CLSID_QRXSentrelMgr);
  std::string doc;
  EXPECT_EQ(Name(coclass.get(), MEMBERID_NIL, &doc), "QRXSentrelMgr");
  EXPECT_EQ(doc, "QRXSentrelMgr Class");
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(coclass->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_COCLASS);
  // Masked, so that other type flags may be set without failing the test.
  EXPECT_EQ(attr->wTypeFlags & TYPEFLAG_FCANCREATE, TYPEFLAG_FCANCREATE);
  // Fatal on a mismatch, because the loop below asks for indexes 0 to 2.
  ASSERT_EQ(attr->cImplTypes, 3);
  coclass->ReleaseTypeAttr(attr);

  // The rows are in the order of the implementation indexes. The last interface is neither a
  // default nor a source, hence its 0.
  const struct {
    const char* name;
    INT flags;
  } expected[] = {{"IQRXSentrelMgr", IMPLTYPEFLAG_FDEFAULT},
                  {"IQRXSentrelMgrEvents", IMPLTYPEFLAG_FDEFAULT | IMPLTYPEFLAG_FSOURCE},
                  {"IUpdateSettings", 0}};
  for (UINT i = 0; i < 3; ++i) {
    // No row expects -1, so a call that succeeds without writing the flags still fails the
    // comparison.
    INT flags = -1;
    HREFTYPE href = 0;
    ComPtr<ITypeInfo> implemented;
    ASSERT_EQ(coclass->GetImplTypeFlags(i, &flags), S_OK);
    // The reference handle has meaning only within the type info that gave it, so the same coclass
    // resolves it to the interface's info.
    ASSERT_EQ(coclass->GetRefTypeOfImplType(i, &href), S_OK);
    ASSERT_EQ(coclass->GetRefTypeInfo(href, implemented.put()), S_OK);
    EXPECT_EQ(flags, expected[i].flags) << expected[i].name;
    EXPECT_EQ(Name(implemented.get(), MEMBERID_NIL), expected[i].name);
  }
}

TEST_F(TypeLibTest, ServerHealthIsAnAliasOfAnUnnamedEnumWithIntConstants) {
  ComPtr<ITypeInfo> alias;
  // Walks all types and compares names; the match is kept in alias, which outlives the loop's
  // candidate.
  for (UINT i = 0; i < library_->GetTypeInfoCount(); ++i) {
    ComPtr<ITypeInfo> candidate;
    ASSERT_EQ(library_->GetTypeInfo(i, candidate.put()), S_OK);
    if (Name(candidate.get(), MEMBERID_NIL) == "SERVER_HEALTH") alias = candidate;
  }
  ASSERT_TRUE(alias);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(alias->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_ALIAS);
  ASSERT_EQ(attr->tdescAlias.vt, VT_USERDEFINED);
  ComPtr<ITypeInfo> enumeration;
  // The handle lies inside the attribute structure, so it is resolved before the structure is
  // released.
  ASSERT_EQ(alias->GetRefTypeInfo(attr->tdescAlias.hreftype, enumeration.put()), S_OK);
  alias->ReleaseTypeAttr(attr);

  ASSERT_EQ(enumeration->GetTypeAttr(&attr), S_OK);
  EXPECT_EQ(attr->typekind, TKIND_ENUM);
  ASSERT_EQ(attr->cVars, 4);
  enumeration->ReleaseTypeAttr(attr);
  // The enum's own name is left open; it only has to differ from that of its alias.
  EXPECT_NE(Name(enumeration.get(), MEMBERID_NIL), "SERVER_HEALTH");
  const char* names[] = {"SERVER_NORMAL", "SERVER_WARNING", "SERVER_CRITICAL", "SERVER_UNKNOWN"};
  for (UINT i = 0; i < 4; ++i) {
    VARDESC* var = nullptr;
    ASSERT_EQ(enumeration->GetVarDesc(i, &var), S_OK);
    EXPECT_EQ(var->varkind, VAR_CONST);
    EXPECT_EQ(var->elemdescVar.tdesc.vt, VT_INT);
    // The constants count up from 0 in the order of names, so SERVER_UNKNOWN is 3. The value
    // pointer may be read because the variable is a VAR_CONST.
    EXPECT_EQ(var->lpvarValue->lVal, static_cast<LONG>(i));
    EXPECT_EQ(Name(enumeration.get(), var->memid), names[i]);
    enumeration->ReleaseVarDesc(var);
  }
}

// Every method line of the IDL, read with a pattern of its own, is a function of its
// interface's type info with that DISPID, help string, name and parameter names.
TEST_F(TypeLibTest, IdlMethodLinesAgreeWithTheTypeInfo) {
  const std::string idl = sentrel::testing::ReadWholeFile(IdlPath());
  // The part after the uuid may not cross a closing bracket, so the match stays within one
  // attribute block, and the block must be followed by the word interface. A uuid in front of a
  // coclass therefore does not match.
  const std::regex interfacePattern(R"(uuid\(([0-9A-Fa-f-]+)\)[^\]]*\]\s*interface\s+(\w+))");
  // The groups are DISPID, help string, name and parameter list. The raw string needs its own
  // delimiter because the pattern contains a parenthesis followed by a quote, which would end a
  // plain one.
  const std::regex methodPattern(R"re(\[id\((\d+)\), helpstring\("([^"]*)"\)\] HRESULT (\w+)\(([^)]*)\);)re");
  int methods = 0;
  for (std::sregex_iterator it(idl.begin(), idl.end(), interfacePattern), end; it != end; ++it) {
    GUID iid;
    ASSERT_TRUE(sentrel::platform::GuidFromString((*it)[1].str(), &iid));
    ComPtr<ITypeInfo> info = InfoOf(iid);
    ASSERT_TRUE(info);
    const size_t bodyStart = static_cast<size_t>(it->position() + it->length());
    // Cut at the first closing brace and semicolon after the header, so that methods of a later
    // interface are not counted for this one.
    const std::string body = idl.substr(bodyStart, idl.find("};", bodyStart) - bodyStart);
    UINT index = 0;
    // The index advances with each matched line, so the type info must list its functions in the
    // IDL's order, starting with the first declared method.
    for (std::sregex_iterator m(body.begin(), body.end(), methodPattern); m != end; ++m, ++index) {
      FUNCDESC* func = nullptr;
      ASSERT_EQ(info->GetFuncDesc(index, &func), S_OK);
      EXPECT_EQ(func->memid, std::stoi((*m)[1].str()));
      std::string doc;
      EXPECT_EQ(Name(info.get(), func->memid, &doc), (*m)[3].str());
      EXPECT_EQ(doc, (*m)[2].str());
      BSTR names[8] = {};
      UINT count = 0;
      // The method's own name comes first and the parameter names follow, so eight slots hold up
      // to seven parameters.
      ASSERT_EQ(info->GetNames(func->memid, names, 8, &count), S_OK);
      std::string joined;
      for (UINT n = 1; n < count; ++n) joined += " " + sentrel::platform::BstrToAnsi(names[n]);
      // The caller owns every returned string, the method name at index 0 included.
      for (UINT n = 0; n < count; ++n) SysFreeString(names[n]);
      std::string declared;
      const std::string params = (*m)[4].str();
      // Picks the last word before each comma or the end of the list: "LONG a, BSTR b" gives " a
      // b", the same form as joined. An empty list gives an empty text.
      const std::regex paramName(R"((\w+)\s*(,|$))");
      for (std::sregex_iterator p(params.begin(), params.end(), paramName); p != end; ++p) declared += " " + (*p)[1].str();
      EXPECT_EQ(joined, declared) << (*m)[3].str();
      EXPECT_EQ(func->cParams, static_cast<SHORT>(count - 1));
      info->ReleaseFuncDesc(func);
      ++methods;
    }
    TYPEATTR* attr = nullptr;
    ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
    // After the loop the index is the number of matched lines, so a function in the type info
    // without an IDL line shows up here.
    EXPECT_EQ(attr->cFuncs, index) << (*it)[2].str();
    EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
    EXPECT_EQ(attr->wTypeFlags & TYPEFLAG_FDUAL, TYPEFLAG_FDUAL);
    info->ReleaseTypeAttr(attr);
  }
  // Without this total the test would pass if the patterns matched nothing at all.
  EXPECT_EQ(methods, 7);
}

TEST_F(TypeLibTest, AlertTriggerHelpStringIsCountUpdate) {
  std::string doc;
  EXPECT_EQ(Name(InfoOf(IID_IQRXSentrelMgrEvents).get(), DISPID_AlertTrigger, &doc), "AlertTrigger");
  EXPECT_EQ(doc, "method CountUpdate");
}

// One name to look up, with the expected return code and the DISPID expected to be stored, also
// when the lookup fails.
struct NameRow {
  const char* name;
  HRESULT result;
  DISPID id;
};

void PrintTo(const NameRow& row, std::ostream* out) { *out << row.name; }

class ManagerNames : public TypeLibTest, public ::testing::WithParamInterface<NameRow> {};

TEST_P(ManagerNames, MapOnTheManagersDispatchSide) {
  // Kept in a string of its own because the lookup takes pointers to writable characters, which
  // must stay valid during the call.
  std::u16string name = sentrel::platform::AnsiToWide(GetParam().name);
  LPOLESTR names[] = {name.data()};
  // No row expects 0, so the failing rows also prove that DISPID_UNKNOWN was written.
  DISPID id = 0;
  EXPECT_EQ(DispGetIDsOfNames(InfoOf(IID_IQRXSentrelMgr).get(), names, 1, &id), GetParam().result);
  EXPECT_EQ(id, GetParam().id);
}

// The lower-case row shows that case does not matter. AlertTrigger belongs to the events interface
// and so is unknown on the manager's.
INSTANTIATE_TEST_SUITE_P(Table, ManagerNames,
                         ::testing::Values(NameRow{"LoadSTDisplay", S_OK, 3}, NameRow{"LoadOptions", S_OK, 4},
                                           NameRow{"loadoptions", S_OK, 4}, NameRow{"Init", S_OK, 1},
                                           NameRow{"ReloadSettings", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN},
                                           NameRow{"AlertTrigger", DISP_E_UNKNOWNNAME, DISPID_UNKNOWN}),
                         [](const ::testing::TestParamInfo<NameRow>& info) { return std::string(info.param.name); });

// Records which operation ran and with what.
class RecordingManager final : public IQRXSentrelMgr, public IQRXSentrelMgrEvents {
 public:
  // Each of these bodies overrides the method in both base interfaces. The counts are constant
  // because the object lives on the test's stack and must not delete itself.
  STDMETHOD(QueryInterface)(REFIID, void**) override { return E_NOINTERFACE; }
  STDMETHOD_(ULONG, AddRef)() override { return 1; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // The object's own dispatch refuses everything, so a recorded call can only have come through
  // the vtable method.
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }
  STDMETHOD(Init)() override { return Record("Init"); }
  STDMETHOD(Stop)() override { return Record("Stop"); }
  STDMETHOD(LoadSTDisplay)(LONG bShow) override { return Record("LoadSTDisplay " + std::to_string(bShow)); }
  STDMETHOD(LoadOptions)(LONG bShow) override {
    Record("LoadOptions " + std::to_string(bShow));
    // Fails after recording, so the table can show both that the operation ran and how its failure
    // is reported.
    return E_FAIL;
  }
  STDMETHOD(AlertTrigger)(LONG count, BSTR server, LONG statusBar) override {
    return Record("AlertTrigger " + std::to_string(count) + " " + sentrel::platform::BstrToAnsi(server) + " " +
                  std::to_string(statusBar));
  }
  STDMETHOD(ServerHealth)(BSTR server, SERVER_HEALTH health) override {
    return Record("ServerHealth " + sentrel::platform::BstrToAnsi(server) + " " + std::to_string(health));
  }

  // Each call ends with a semicolon, so comparing the whole text checks number, order and
  // arguments; an empty text means that nothing ran.
  std::string calls;

 private:
  HRESULT Record(const std::string& call) {
    calls += call + ";";
    return S_OK;
  }
};

struct InvokeRow {
  const char* name;
  // Chooses both the interface pointer and the type info, which have to agree.
  bool events;
  DISPID member;
  std::vector<std::variant<LONG, const char*>> arguments;  // last argument first, as rgvarg holds them
  HRESULT result;
  const char* calls;
  // The test presets the same value, so this default means that no argument index is reported.
  UINT argError = 0xFFFF;
};

void PrintTo(const InvokeRow& row, std::ostream* out) { *out << row.name; }

std::variant<LONG, const char*> I4(LONG v) { return v; }
std::variant<LONG, const char*> Text(const char* s) { return s; }

class Invocation : public TypeLibTest, public ::testing::WithParamInterface<InvokeRow> {};

TEST_P(Invocation, ReachesTheVtableOperation) {
  const InvokeRow& row = GetParam();
  RecordingManager object;
  std::vector<VARIANT> arguments;
  for (const auto& a : row.arguments) {
    VARIANT v;
    VariantInit(&v);
    if (std::holds_alternative<LONG>(a)) {
      v.vt = VT_I4;
      v.lVal = std::get<LONG>(a);
    } else {
      v.vt = VT_BSTR;
      // The string is owned by the copy in the vector and is freed by the VariantClear loop at the
      // end.
      v.bstrVal = sentrel::platform::AnsiToBstr(std::get<const char*>(a));
    }
    arguments.push_back(v);
  }
  DISPPARAMS params{arguments.data(), nullptr, static_cast<UINT>(arguments.size()), 0};
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO exception{};
  UINT argError = 0xFFFF;
  // The object holds a separate vtable pointer for each interface. Once the pointer is a void
  // pointer nothing adjusts it, so the inner cast must first select the part that the type info
  // describes, or slots of the wrong table would be called.
  void* self = row.events ? static_cast<void*>(static_cast<IQRXSentrelMgrEvents*>(&object))
                          : static_cast<void*>(static_cast<IQRXSentrelMgr*>(&object));
  const HRESULT hr = DispInvoke(self, InfoOf(row.events ? IID_IQRXSentrelMgrEvents : IID_IQRXSentrelMgr).get(),
                                row.member, DISPATCH_METHOD, &params, &result, &exception, &argError);
  EXPECT_EQ(hr, row.result);
  EXPECT_EQ(object.calls, row.calls);
  // The index counts in the reversed array: in SecondArgumentMismatch the bad value for the last
  // parameter is at index 0.
  EXPECT_EQ(argError, row.argError);
  if (hr == DISP_E_EXCEPTION) {
    // The operation's own HRESULT travels in the exception record, while the call itself returns
    // DISP_E_EXCEPTION.
    EXPECT_EQ(exception.scode, E_FAIL);
  }
  for (VARIANT& a : arguments) VariantClear(&a);
}

// The text "7" is converted to the number 7, while "abc" is a type mismatch. The rows with a wrong
// count, member or type expect an empty record, so these errors must be found before the operation
// is called.
INSTANTIATE_TEST_SUITE_P(
    Table, Invocation,
    ::testing::Values(InvokeRow{"Init", false, DISPID_Init, {}, S_OK, "Init;"},
                      InvokeRow{"Stop", false, DISPID_Stop, {}, S_OK, "Stop;"},
                      InvokeRow{"LoadSTDisplay", false, DISPID_LoadSTDisplay, {I4(1)}, S_OK, "LoadSTDisplay 1;"},
                      InvokeRow{"TextCoercedToLong", false, DISPID_LoadSTDisplay, {Text("7")}, S_OK, "LoadSTDisplay 7;"},
                      InvokeRow{"FailureBecomesException", false, DISPID_LoadOptions, {I4(0)}, DISP_E_EXCEPTION,
                                "LoadOptions 0;"},
                      InvokeRow{"TooFewArguments", false, DISPID_LoadOptions, {}, DISP_E_BADPARAMCOUNT, ""},
                      InvokeRow{"UnknownMember", false, 9, {}, DISP_E_MEMBERNOTFOUND, ""},
                      InvokeRow{"NotANumber", false, DISPID_LoadSTDisplay, {Text("abc")}, DISP_E_TYPEMISMATCH, "", 0},
                      InvokeRow{"AlertTrigger", true, DISPID_AlertTrigger, {I4(1), Text("10.0.0.5"), I4(3)}, S_OK,
                                "AlertTrigger 3 10.0.0.5 1;"},
                      InvokeRow{"ServerHealth", true, DISPID_ServerHealth, {I4(SERVER_UNKNOWN), Text("10.0.0.9")},
                                S_OK, "ServerHealth 10.0.0.9 3;"},
                      InvokeRow{"SecondArgumentMismatch", true, DISPID_ServerHealth, {Text("x"), Text("10.0.0.9")},
                                DISP_E_TYPEMISMATCH, "", 0}),
    [](const ::testing::TestParamInfo<InvokeRow>& info) { return info.param.name; });

TEST(TypeLibRegistration, RegisterLoadAndUnregisterThroughTheKeys) {
  sentrel::testing::TempRegistry registry;
  ComPtr<ITypeLib> library;
  ASSERT_EQ(LoadTypeLib(Bstr::FromAnsi(IdlPath()).get(), library.put()), S_OK);
  ASSERT_EQ(RegisterTypeLib(library.get(), Bstr::FromAnsi(IdlPath()).get(), Bstr::FromAnsi("/help/").get()), S_OK);

  using sentrel::testing::KeyExists;
  using sentrel::testing::ReadString;
  const std::string version = std::string("TypeLib\\") + SENTREL_LIBID_TEXT + "\\1.0";
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, version), "QRXSentrelManager 1.0 Type Library");
  // The path lies below the locale, here 0 for neutral, and the platform name.
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, version + "\\0\\win32"), IdlPath());
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, version + "\\FLAGS"), "0");
  EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, version + "\\HELPDIR"), "/help/");
  // Every interface gets keys of its own that lead back to the library by LIBID and version.
  for (const GUID* iid : {&IID_IQRXSentrelMgr, &IID_IQRXSentrelMgrEvents, &IID_IUpdateSettings}) {
    const std::string key = "Interface\\" + sentrel::platform::GuidToString(*iid);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key + "\\ProxyStubClsid32"), "{00020424-0000-0000-C000-000000000046}");
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key + "\\TypeLib"), SENTREL_LIBID_TEXT);
    EXPECT_EQ(ReadString(HKEY_CLASSES_ROOT, key + "\\TypeLib", "Version"), "1.0");
  }

  ComPtr<ITypeLib> registered;
  // Finds the library by LIBID, version 1.0 and locale 0, with no path given, so it relies on the
  // keys just written.
  ASSERT_EQ(LoadRegTypeLib(LIBID_QRXSENTRELMANAGERLib, 1, 0, 0, registered.put()), S_OK);
  EXPECT_EQ(registered->GetTypeInfoCount(), library->GetTypeInfoCount());

  ASSERT_EQ(UnRegisterTypeLib(LIBID_QRXSENTRELMANAGERLib, 1, 0, 0, SYS_WIN32), S_OK);
  // The whole LIBID key must be gone, not just its version 1.0 subkey.
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, std::string("TypeLib\\") + SENTREL_LIBID_TEXT));
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, "Interface\\" + sentrel::platform::GuidToString(IID_IQRXSentrelMgr)));
  // The same lookup succeeded above, so the failure shows that it was the keys that made it work.
  EXPECT_EQ(LoadRegTypeLib(LIBID_QRXSENTRELMANAGERLib, 1, 0, 0, registered.put()), TYPE_E_LIBNOTREGISTERED);
}

TEST(TypeLibText, MalformedTextDoesNotLoad) {
  // A writable array, because mkstemp replaces the X characters in place with the name it chose.
  char path[] = "/tmp/sentrel-tlb-XXXXXX";
  const int fd = ::mkstemp(path);
  const char text[] = "library X { coclass";
  // The size of the array counts the terminating null, which must not get into the file.
  ASSERT_EQ(::write(fd, text, sizeof text - 1), static_cast<ssize_t>(sizeof text - 1));
  ::close(fd);
  ComPtr<ITypeLib> library;
  EXPECT_EQ(LoadTypeLib(Bstr::FromAnsi(path).get(), library.put()), TYPE_E_CANTLOADLIBRARY);
  // A missing file gives the same error as a malformed one.
  EXPECT_EQ(LoadTypeLib(Bstr::FromAnsi("/no/such/file.tlb").get(), library.put()), TYPE_E_CANTLOADLIBRARY);
  ::unlink(path);
}

}  // namespace
