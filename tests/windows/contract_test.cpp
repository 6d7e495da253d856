// The Windows build's contract: the type library that widl built into QRXSentrelManager.exe,
// loaded with LoadTypeLib as clients load it, against contract-description.txt (the same
// file the POSIX build's library is checked against); manager/interfaces.h against that
// library, by calling every function through the system's DispInvoke, which reaches the
// vtable slot the library names with the library's calling convention; and TrapRecord's
// 80 bytes.
#include "manager/interfaces.h"
#include "platform/com_ptr.h"
#include "traps/trap_record.h"
#include "typelib/typelib_description.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using sentrel::platform::Bstr;
using sentrel::platform::ComPtr;

// Checked while compiling, so a field or packing change that alters the record's size stops the
// build before any test runs.
static_assert(sizeof(TrapRecord) == 80, "TrapRecord is the fixed 80-byte record on i686 Windows");

// Cuts the running program's full path after its last slash or backslash. The separator stays, so
// a file name can be appended directly: "C:\t\a.exe" gives "C:\t\".
std::string ProgramDirectory() {
  char path[MAX_PATH];
  const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string text(path, length);
  return text.substr(0, text.find_last_of("\\/") + 1);
}

std::wstring Wide(const std::string& text) {
  std::wstring wide(text.size() + 1, L'\0');
  // Length -1 makes the conversion include the terminator and count it, which is why the buffer
  // has one unit more than the text and the resize drops one: "abc" gives 4 units and keeps 3. A
  // failed conversion returns 0 and leaves an empty string.
  const int units = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, wide.data(), static_cast<int>(wide.size()));
  wide.resize(units > 0 ? units - 1 : 0);
  return wide;
}

std::string ReadSourceFile(const char* relative) {
  const char* dir = std::getenv("SENTREL_SOURCE_DIR");
  // Binary mode keeps the line ends as they are on disk, since the text is compared byte for byte.
  // A file that can't be opened reads as an empty string, which the caller has to check for.
  std::ifstream in(std::string(dir != nullptr ? dir : ".") + "\\" + relative, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

class ExecutableTypeLib : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::wstring exe = Wide(ProgramDirectory() + "QRXSentrelManager.exe");
    // A fatal failure here makes GoogleTest skip the test body, so the tests use library_ without
    // checking it again.
    ASSERT_EQ(LoadTypeLib(exe.c_str(), library_.put()), S_OK) << "no TYPELIB 1 in QRXSentrelManager.exe";
  }

  // The vtable side of a dual interface.
  ComPtr<ITypeInfo> VtableInfo(REFIID iid) {
    ComPtr<ITypeInfo> info;
    // EXPECT instead of ASSERT, because the ASSERT macros return without a value and this function
    // returns one.
    EXPECT_EQ(library_->GetTypeInfoOfGuid(iid, info.put()), S_OK);
    HREFTYPE ref = 0;
    ComPtr<ITypeInfo> vtableSide;
    // For a dual interface GetTypeInfoOfGuid gives the dispatch side. Index -1 asks that side for
    // a reference to its vtable twin, and GetRefTypeInfo turns the reference into a type info.
    EXPECT_EQ(info->GetRefTypeOfImplType(static_cast<UINT>(-1), &ref), S_OK);
    EXPECT_EQ(info->GetRefTypeInfo(ref, vtableSide.put()), S_OK);
    return vtableSide;
  }

  ComPtr<ITypeLib> library_;
};

TEST_F(ExecutableTypeLib, MatchesTheContractDescription) {
  const std::string expected = ReadSourceFile("tests\\typelib\\contract-description.txt");
  // A missing file arrives here as an empty string; stopping now names the likely cause instead of
  // showing the whole description as a difference.
  ASSERT_FALSE(expected.empty()) << "SENTREL_SOURCE_DIR must name the source tree";
  EXPECT_EQ(sentrel::testing::DescribeTypeLib(library_.get()), expected);
}

TEST_F(ExecutableTypeLib, TargetsWin32) {
  TLIBATTR* attr = nullptr;
  ASSERT_EQ(library_->GetLibAttr(&attr), S_OK);
  EXPECT_EQ(attr->syskind, SYS_WIN32);
  EXPECT_EQ(attr->guid, LIBID_QRXSENTRELMANAGERLib);
  // The attributes belong to the library and must be given back to it. The checks above are
  // EXPECTs, so this line is reached even when one of them fails.
  library_->ReleaseTLibAttr(attr);
}

// Every operation records its name and arguments; IDispatch is not served (DispInvoke
// calls the vtable directly).
class Recorder {
 public:
  // Calls in the order they arrived, each ended by a semicolon, the same form CallEveryFunction
  // builds for its expected text.
  std::string calls;
  void Record(const std::string& call) { calls += call + ";"; }
};

// Fills the IUnknown and IDispatch slots once, so that each derived recorder implements only its
// interface's own functions.
template <typename Interface>
class RecordingBase : public Interface {
 public:
  // The recorder is borrowed, not owned, and has to outlive this object; the tests declare it
  // first.
  explicit RecordingBase(Recorder* recorder) : recorder_(recorder) {}
  STDMETHODIMP QueryInterface(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed numbers instead of a count: the recorders are local variables of the tests, so Release
  // must never delete them.
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }

 protected:
  // Writes a null BSTR as "null", which keeps it apart from an empty one. Each wide character is
  // narrowed to one char, enough for the ASCII arguments used here.
  static std::string Text(BSTR text) {
    return text == nullptr ? "null" : std::string(text, text + SysStringLen(text));
  }
  Recorder* recorder_;
};

class RecordingManager : public RecordingBase<IQRXSentrelMgr> {
 public:
  using RecordingBase::RecordingBase;
  STDMETHODIMP Init() override { return Note("Init()"); }
  STDMETHODIMP Stop() override { return Note("Stop()"); }
  STDMETHODIMP LoadSTDisplay(LONG bShow) override { return Note("LoadSTDisplay(" + std::to_string(bShow) + ")"); }
  STDMETHODIMP LoadOptions(LONG bShow) override { return Note("LoadOptions(" + std::to_string(bShow) + ")"); }

 private:
  HRESULT Note(const std::string& call) {
    recorder_->Record(call);
    return S_OK;
  }
};

// AlertTrigger mixes numbers and a string, so a wrong parameter order or type in the header shows
// up in the recorded text.
class RecordingEvents : public RecordingBase<IQRXSentrelMgrEvents> {
 public:
  using RecordingBase::RecordingBase;
  STDMETHODIMP AlertTrigger(LONG lAlertCount, BSTR bstrServer, LONG bStatusBar) override {
    recorder_->Record("AlertTrigger(" + std::to_string(lAlertCount) + "," + Text(bstrServer) + "," +
                      std::to_string(bStatusBar) + ")");
    return S_OK;
  }
  STDMETHODIMP ServerHealth(BSTR bstrServer, SERVER_HEALTH enumServerHealth) override {
    recorder_->Record("ServerHealth(" + Text(bstrServer) + "," + std::to_string(enumServerHealth) + ")");
    return S_OK;
  }
};

class RecordingSettings : public RecordingBase<IUpdateSettings> {
 public:
  using RecordingBase::RecordingBase;
  STDMETHODIMP ReloadSettings() override {
    recorder_->Record("ReloadSettings()");
    return S_OK;
  }
};

// Calls every function the library lists for the interface, through DispInvoke, with
// arguments made from the library's parameter types (long: 10 + position, BSTR: "s" +
// position, the enumeration: 3). Gives the calls the object recorded.
std::string CallEveryFunction(ITypeInfo* info, void* object, Recorder& recorder) {
  TYPEATTR* attr = nullptr;
  if (FAILED(info->GetTypeAttr(&attr))) return "GetTypeAttr failed";
  // Copied out because the attributes may not be read after ReleaseTypeAttr.
  const UINT count = attr->cFuncs;
  info->ReleaseTypeAttr(attr);
  std::string expected;
  for (UINT i = 0; i < count; ++i) {
    FUNCDESC* func = nullptr;
    if (FAILED(info->GetFuncDesc(i, &func))) return "GetFuncDesc failed";
    Bstr name;
    info->GetDocumentation(func->memid, name.put(), nullptr, nullptr, nullptr);
    std::vector<VARIANT> args(func->cParams);
    std::string shown;
    for (SHORT p = 0; p < func->cParams; ++p) {
      // With three parameters, position 0 goes to args[2] and position 2 to args[0].
      VARIANT& arg = args[func->cParams - 1 - p];  // DISPPARAMS holds them last first
      VariantInit(&arg);
      // The library's own type decides the argument, so a header that declares something else
      // receives a value it doesn't expect.
      const VARTYPE vt = func->lprgelemdescParam[p].tdesc.vt;
      if (vt == VT_BSTR) {
        arg.vt = VT_BSTR;
        arg.bstrVal = SysAllocString((L"s" + std::to_wstring(p)).c_str());
        shown += (p ? "," : "") + std::string("s") + std::to_string(p);
      } else if (vt == VT_USERDEFINED) {
        // An enumeration appears in the library as a user-defined type, but its value travels as a
        // 32-bit integer.
        arg.vt = VT_I4;
        arg.lVal = SERVER_UNKNOWN;
        shown += (p ? "," : "") + std::to_string(SERVER_UNKNOWN);
      } else {
        arg.vt = VT_I4;
        // The value depends on the position, so two swapped numbers can't pass unnoticed:
        // positions 0 and 2 give 10 and 12.
        arg.lVal = 10 + p;
        shown += (p ? "," : "") + std::to_string(10 + p);
      }
    }
    // Built from the library's names alone. The object's record comes from the header's methods,
    // so the two texts agree only if each slot leads to the method of the same name.
    expected += std::string(name.get(), name.get() + name.length()) + "(" + shown + ");";
    DISPPARAMS params{args.data(), nullptr, static_cast<UINT>(args.size()), 0};
    VARIANT result;
    VariantInit(&result);
    UINT argError = 0;
    // Finds the function by its member id and calls the slot the type info gives for it. If the
    // header had two methods in another order, the wrong one would run and record its own name.
    const HRESULT hr = DispInvoke(object, info, func->memid, DISPATCH_METHOD, &params, &result, nullptr, &argError);
    // Put among the recorded calls, a failure makes the caller's comparison fail and shows the id,
    // while the loop goes on to the remaining functions.
    if (FAILED(hr)) recorder.Record("DispInvoke(" + std::to_string(func->memid) + ") failed");
    VariantClear(&result);
    // Frees the strings allocated above; arguments passed by value stay the caller's.
    for (VARIANT& arg : args) VariantClear(&arg);
    info->ReleaseFuncDesc(func);
  }
  return expected;
}

TEST_F(ExecutableTypeLib, ManagerInterfaceHasTheLibrarysVtableOrderAndDispids) {
  Recorder recorder;
  RecordingManager manager(&recorder);
  ComPtr<ITypeInfo> info = VtableInfo(IID_IQRXSentrelMgr);
  // The pointer becomes a void*, so it is first cast to the interface whose vtable DispInvoke will
  // use.
  const std::string expected = CallEveryFunction(info.get(), static_cast<IQRXSentrelMgr*>(&manager), recorder);
  // Pins what the library lists; the next check compares the header's vtable with it. Both are
  // needed, as an empty list would match an empty record.
  EXPECT_EQ(expected, "Init();Stop();LoadSTDisplay(10);LoadOptions(10);");
  EXPECT_EQ(recorder.calls, expected);
  EXPECT_EQ(DISPID_Init, 1);
  MEMBERID ids[4] = {};
  const wchar_t* names[] = {L"Init", L"Stop", L"LoadSTDisplay", L"LoadOptions"};
  for (int i = 0; i < 4; ++i) {
    LPOLESTR name = const_cast<LPOLESTR>(names[i]);
    // Asks the library for each name's id, which is then compared with the header's constant.
    ASSERT_EQ(info->GetIDsOfNames(&name, 1, &ids[i]), S_OK);
  }
  EXPECT_EQ(ids[0], DISPID_Init);
  EXPECT_EQ(ids[1], DISPID_Stop);
  EXPECT_EQ(ids[2], DISPID_LoadSTDisplay);
  EXPECT_EQ(ids[3], DISPID_LoadOptions);
}

TEST_F(ExecutableTypeLib, EventsInterfaceHasTheLibrarysVtableOrderAndDispids) {
  Recorder recorder;
  RecordingEvents events(&recorder);
  ComPtr<ITypeInfo> info = VtableInfo(IID_IQRXSentrelMgrEvents);
  const std::string expected = CallEveryFunction(info.get(), static_cast<IQRXSentrelMgrEvents*>(&events), recorder);
  // Positions count from 0 in each function: AlertTrigger gets 10, "s1" and 12, ServerHealth "s0"
  // and the enumeration value 3.
  EXPECT_EQ(expected, "AlertTrigger(10,s1,12);ServerHealth(s0,3);");
  EXPECT_EQ(recorder.calls, expected);
  MEMBERID alert = 0;
  MEMBERID health = 0;
  LPOLESTR alertName = const_cast<LPOLESTR>(L"AlertTrigger");
  LPOLESTR healthName = const_cast<LPOLESTR>(L"ServerHealth");
  ASSERT_EQ(info->GetIDsOfNames(&alertName, 1, &alert), S_OK);
  ASSERT_EQ(info->GetIDsOfNames(&healthName, 1, &health), S_OK);
  EXPECT_EQ(alert, DISPID_AlertTrigger);
  EXPECT_EQ(health, DISPID_ServerHealth);
}

TEST_F(ExecutableTypeLib, SettingsInterfaceHasTheLibrarysVtableOrderAndDispids) {
  Recorder recorder;
  RecordingSettings settings(&recorder);
  ComPtr<ITypeInfo> info = VtableInfo(IID_IUpdateSettings);
  const std::string expected = CallEveryFunction(info.get(), static_cast<IUpdateSettings*>(&settings), recorder);
  // Without parameters the argument list is empty, and the brackets stay empty too.
  EXPECT_EQ(expected, "ReloadSettings();");
  EXPECT_EQ(recorder.calls, expected);
  MEMBERID id = 0;
  LPOLESTR name = const_cast<LPOLESTR>(L"ReloadSettings");
  ASSERT_EQ(info->GetIDsOfNames(&name, 1, &id), S_OK);
  EXPECT_EQ(id, DISPID_ReloadSettings);
}

// Repeats the compile-time check so that the size also appears among the test results.
TEST(TrapRecordLayout, IsEightyBytes) { EXPECT_EQ(sizeof(TrapRecord), 80u); }

}  // namespace
