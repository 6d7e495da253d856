// A console client's event sink for the end-to-end scenarios: a full IQRXSentrelMgrEvents
// (the dual interface's own methods and IDispatch::Invoke onto them) that records every
// event as a line of text, with bounded waits for what a scenario expects.
#pragma once

#include "manager/interfaces.h"
#include "platform/codepage.h"
#include "platform/com.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

namespace sentrel::e2e {

// "AlertTrigger <count> <server|(null)> <bStatusBar>" or "ServerHealth <server> <health>".
class RecordingSubscriber final : public IQRXSentrelMgrEvents {
 public:
  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IDispatch && iid != IID_IQRXSentrelMgrEvents) return E_NOINTERFACE;
    *out = static_cast<IQRXSentrelMgrEvents*>(this);
    AddRef();
    return S_OK;
  }
  // Lives in the scenario's fixture; the count only shows what the manager holds.
  STDMETHOD_(ULONG, AddRef)() override { return ++references_; }
  STDMETHOD_(ULONG, Release)() override { return --references_; }

  STDMETHOD(GetTypeInfoCount)(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo** info) override {
    if (info != nullptr) *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Arguments arrive last first, as IDispatch passes them.
  STDMETHOD(Invoke)(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT*, EXCEPINFO*, UINT*) override {
    if (params == nullptr) return E_POINTER;
    const VARIANT* a = params->rgvarg;
    if (id == DISPID_AlertTrigger && params->cArgs == 3 && a[2].vt == VT_I4 && a[1].vt == VT_BSTR &&
        a[0].vt == VT_I4) {
      return AlertTrigger(a[2].lVal, a[1].bstrVal, a[0].lVal);
    }
    if (id == DISPID_ServerHealth && params->cArgs == 2 && a[1].vt == VT_BSTR && a[0].vt == VT_I4) {
      return ServerHealth(a[1].bstrVal, static_cast<SERVER_HEALTH>(a[0].lVal));
    }
    return E_INVALIDARG;
  }

  STDMETHOD(AlertTrigger)(LONG lAlertCount, BSTR bstrServer, LONG bStatusBar) override {
    Add("AlertTrigger " + std::to_string(lAlertCount) + " " + Text(bstrServer) + " " + std::to_string(bStatusBar));
    return S_OK;
  }
  STDMETHOD(ServerHealth)(BSTR bstrServer, SERVER_HEALTH enumServerHealth) override {
    Add("ServerHealth " + Text(bstrServer) + " " + std::to_string(enumServerHealth));
    return S_OK;
  }

  std::vector<std::string> events() {
    std::lock_guard hold(lock_);
    return events_;
  }
  // Waits at most `limit` until `count` events arrived; gives what is there then.
  std::vector<std::string> WaitForEvents(std::size_t count,
                                         std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock hold(lock_);
    changed_.wait_for(hold, limit, [&] { return events_.size() >= count; });
    return events_;
  }
  ULONG references() const { return references_.load(); }

 private:
  static std::string Text(BSTR text) { return text == nullptr ? "(null)" : sentrel::platform::BstrToAnsi(text); }
  void Add(std::string event) {
    std::lock_guard hold(lock_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  std::atomic<ULONG> references_{0};
  std::mutex lock_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
};

}  // namespace sentrel::e2e
