// sentrel-test-client.exe: a console client of the receiver as Windows clients are written.
// It creates QRXSentrelMgr out of process (COM starts QRXSentrelManager.EXE -Embedding),
// checks that a second creation gives the same object, subscribes a dual sink through the
// connection point, reaches the operations through IDispatch, calls Init, prints "ready"
// and then one line per event until it has seen the number it was told to wait for:
//   AlertTrigger count=<n> server=<text> statusbar=<n>
//   ServerHealth server=<text> health=<n>
// sentrel-test-client.exe [EVENTS [SECONDS]]   (defaults 2 and 60; 0 events: none waited
// for). Exit 0 when every
// step succeeded and the events came, 1 otherwise.
#include "manager/interfaces.h"
#include "platform/com_ptr.h"

#include <olectl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace {

using sentrel::platform::Bstr;
using sentrel::platform::ComPtr;

// Events arrive on COM's own threads while the main thread prints its steps, so both go through
// this lock to keep lines whole.
std::mutex outputLock;

// Flushes after each line because stdout is buffered when it goes to a pipe or file; a program
// waiting for "ready" would otherwise not see it in time.
void Say(const std::string& line) {
  std::lock_guard hold(outputLock);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

// The cast matches the %lX format and keeps a failure code, which is negative, at eight digits.
std::string Hex(HRESULT hr) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
  return text;
}

// Converts in two passes, first for the size and then for the bytes. The length comes from
// SysStringLen, so an embedded NUL does not end the text and no terminator is counted. An empty
// BSTR gives an empty string.
std::string Narrow(BSTR text) {
  if (text == nullptr) return "(null)";
  const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(SysStringLen(text)), nullptr, 0, nullptr, nullptr);
  std::string narrow(bytes, '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(SysStringLen(text)), narrow.data(), bytes, nullptr, nullptr);
  return narrow;
}

// The subscriber: a dual IQRXSentrelMgrEvents whose IDispatch side is served from the
// registered type library. Counts the events and signals when enough have come.
class EventSink : public IQRXSentrelMgrEvents {
 public:
  // The type information and the event handle are borrowed without a reference, so both must
  // outlive the sink; Run declares them before it.
  EventSink(ITypeInfo* typeInfo, long wanted, HANDLE enough) : typeInfo_(typeInfo), wanted_(wanted), enough_(enough) {}

  STDMETHODIMP QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IDispatch || iid == IID_IQRXSentrelMgrEvents) {
      *object = static_cast<IQRXSentrelMgrEvents*>(this);
      // The caller receives its own reference, as COM requires of a successful QueryInterface.
      AddRef();
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Lives on main's stack for the whole run.
  STDMETHODIMP_(ULONG) AddRef() override { return ++references_; }
  // The count never destroys the object, so the sink must be disconnected before its scope ends.
  STDMETHODIMP_(ULONG) Release() override { return --references_; }

  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    *count = 1;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT index, LCID, ITypeInfo** info) override {
    if (index != 0) return DISP_E_BADINDEX;
    typeInfo_->AddRef();
    *info = typeInfo_;
    return S_OK;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    return DispGetIDsOfNames(typeInfo_, names, count, ids);
  }
  // DispInvoke unpacks the arguments by the type information and calls AlertTrigger or
  // ServerHealth on this object, so late-bound and direct calls end in the same code.
  STDMETHODIMP Invoke(DISPID member, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argError) override {
    return DispInvoke(static_cast<IQRXSentrelMgrEvents*>(this), typeInfo_, member, flags, params, result, exception,
                      argError);
  }

  STDMETHODIMP AlertTrigger(LONG lAlertCount, BSTR bstrServer, LONG bStatusBar) override {
    // Printing comes before counting, so the lines of the awaited events are out before the main
    // thread is told that all came. The string belongs to the caller and is not freed here.
    Say("AlertTrigger count=" + std::to_string(lAlertCount) + " server=" + Narrow(bstrServer) +
        " statusbar=" + std::to_string(bStatusBar));
    return Counted();
  }
  STDMETHODIMP ServerHealth(BSTR bstrServer, SERVER_HEALTH enumServerHealth) override {
    Say("ServerHealth server=" + Narrow(bstrServer) + " health=" + std::to_string(enumServerHealth));
    return Counted();
  }

 private:
  HRESULT Counted() {
    // Calls may run at the same time, hence the atomic counter. Events beyond the wanted number
    // set the event again, which changes nothing.
    if (++seen_ >= wanted_) SetEvent(enough_);
    return S_OK;
  }

  ITypeInfo* typeInfo_;
  const long wanted_;
  HANDLE enough_;
  std::atomic<long> seen_{0};
  // Starts at 1 for the owner on the stack.
  std::atomic<ULONG> references_{1};
};

// Ties COM to a scope and uninitializes only after a successful start. S_FALSE, meaning already
// initialized, is a success too and needs its matching CoUninitialize.
class ComApartment {
 public:
  // In the multithreaded apartment incoming calls need no message loop, so the main thread can
  // block while events come in.
  ComApartment() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  HRESULT result() const { return hr_; }

 private:
  HRESULT hr_;
};

class OwnedEvent {
 public:
  // Manual reset and initially unset: events that arrive before the wait begins leave it set, so
  // the wait then returns at once.
  OwnedEvent() : handle_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  OwnedEvent(const OwnedEvent&) = delete;
  OwnedEvent& operator=(const OwnedEvent&) = delete;
  ~OwnedEvent() {
    if (handle_ != nullptr) CloseHandle(handle_);
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Prints the code on success as well, so the output shows how far a failed run got.
bool Check(const char* step, HRESULT hr) {
  Say(std::string(step) + ": " + Hex(hr));
  return SUCCEEDED(hr);
}

// The IDispatch side of the manager: names to DISPIDs, and a call of Stop.
bool CheckDispatch(IQRXSentrelMgr* manager) {
  ComPtr<IDispatch> dispatch;
  if (!Check("QueryInterface IDispatch", manager->QueryInterface(IID_IDispatch, dispatch.put_void()))) return false;
  std::string line = "dispatch:";
  for (const wchar_t* name : {L"Init", L"Stop", L"LoadSTDisplay", L"LoadOptions", L"ReloadSettings"}) {
    // GetIDsOfNames takes non-const strings, though it only reads them.
    LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
    DISPID id = DISPID_UNKNOWN;
    const HRESULT hr = dispatch->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
    // A name that cannot be resolved is shown with its error code but does not fail the run.
    line += " " + Narrow(Bstr(name).get()) + "=" + (SUCCEEDED(hr) ? std::to_string(id) : Hex(hr));
  }
  Say(line);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  // Stop is called by its DISPID with no arguments, and before Run calls Init.
  const HRESULT hr = dispatch->Invoke(DISPID_Stop, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, &result,
                                      nullptr, nullptr);
  VariantClear(&result);
  return Check("Invoke Stop", hr);
}

// Objects are released in reverse order of declaration, so the interface pointers go before the
// apartment on every return. A step that fails ends the run with 1.
int Run(long wanted, DWORD seconds) {
  ComApartment apartment;
  if (!Check("CoInitializeEx", apartment.result())) return 1;

  ComPtr<ITypeLib> library;
  if (!Check("LoadRegTypeLib", LoadRegTypeLib(LIBID_QRXSENTRELMANAGERLib, 1, 0, LOCALE_NEUTRAL, library.put()))) return 1;
  ComPtr<ITypeInfo> eventsInfo;
  if (!Check("GetTypeInfoOfGuid", library->GetTypeInfoOfGuid(IID_IQRXSentrelMgrEvents, eventsInfo.put()))) return 1;

  ComPtr<IQRXSentrelMgr> manager;
  if (!Check("CoCreateInstance", CoCreateInstance(CLSID_QRXSentrelMgr, nullptr, CLSCTX_LOCAL_SERVER,
                                                  IID_IQRXSentrelMgr, manager.put_void()))) {
    return 1;
  }
  ComPtr<IQRXSentrelMgr> again;
  if (!Check("CoCreateInstance again", CoCreateInstance(CLSID_QRXSentrelMgr, nullptr, CLSCTX_LOCAL_SERVER,
                                                        IID_IQRXSentrelMgr, again.put_void()))) {
    return 1;
  }
  // COM guarantees a stable pointer only for IUnknown, so identity is compared through it and not
  // through the manager's own interface.
  ComPtr<IUnknown> first;
  ComPtr<IUnknown> second;
  manager->QueryInterface(IID_IUnknown, first.put_void());
  again->QueryInterface(IID_IUnknown, second.put_void());
  // The answer is only printed; a "no" does not change the exit code.
  Say(std::string("same object: ") + (first.get() == second.get() ? "yes" : "no"));

  ComPtr<IConnectionPointContainer> container;
  if (!Check("QueryInterface IConnectionPointContainer",
             manager->QueryInterface(IID_IConnectionPointContainer, container.put_void()))) {
    return 1;
  }
  ComPtr<IConnectionPoint> point;
  if (!Check("FindConnectionPoint", container->FindConnectionPoint(IID_IQRXSentrelMgrEvents, point.put()))) return 1;
  OwnedEvent enough;
  EventSink sink(eventsInfo.get(), wanted, enough.get());
  DWORD cookie = 0;
  // Subscribes before Init, so events that Init sets off are not missed.
  if (!Check("Advise", point->Advise(static_cast<IQRXSentrelMgrEvents*>(&sink), &cookie))) return 1;

  if (!CheckDispatch(manager.get())) return 1;
  ComPtr<IUpdateSettings> settings;
  if (!Check("QueryInterface IUpdateSettings", manager->QueryInterface(IID_IUpdateSettings, settings.put_void()))) {
    return 1;
  }
  if (!Check("ReloadSettings", settings->ReloadSettings())) return 1;
  if (!Check("Init", manager->Init())) return 1;
  Say("ready");

  // With 0 or fewer wanted there is no wait. Otherwise the limit is converted to milliseconds: 60
  // seconds become 60000.
  const bool came = wanted <= 0 || WaitForSingleObject(enough.get(), seconds * 1000) == WAIT_OBJECT_0;
  Say(came ? "events: all came" : "events: timed out");
  // Ends the subscription while the sink still exists, as the manager's references do not keep it
  // alive.
  point->Unadvise(cookie);
  return came ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0, which means that no events are waited for.
  const long wanted = argc > 1 ? std::atol(argv[1]) : 2;
  const DWORD seconds = argc > 2 ? static_cast<DWORD>(std::atol(argv[2])) : 60;
  return Run(wanted, seconds);
}
