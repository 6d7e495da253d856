// Helpers for the alert sink's tests: alert VARIANTs, the journal's registry value, a
// sink made through COM, and a manager stand-in that counts its references.
#pragma once

#include "component_environment.h"

#include "components/com/journal_location.h"
#include "manager/components.h"

#include <array>
#include <atomic>
#include <cstring>
#include <string>

namespace sentrel::testing {

using AlertStrings = std::array<std::u16string, kAlertRecordFields>;

// null marks the positions whose element stays a null BSTR.
inline platform::Variant MakeAlert(const AlertStrings& strings, std::initializer_list<int> nullPositions = {}) {
  platform::Variant alert;
  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, kAlertRecordFields);
  {
    platform::SafeArrayData<BSTR> elements(array);
    for (int i = 0; i < kAlertRecordFields; ++i) {
      bool isNull = std::find(nullPositions.begin(), nullPositions.end(), i) != nullPositions.end();
      elements[i] = isNull ? nullptr : SysAllocStringLen(strings[i].data(), static_cast<UINT>(strings[i].size()));
    }
  }
  alert->vt = VT_ARRAY | VT_BSTR;
  alert->parray = array;
  return alert;
}

inline AlertStrings SampleAlert(const std::u16string& community = u"public") {
  AlertStrings s;
  for (int i = 0; i < kAlertRecordFields; ++i) s[i] = u"field " + std::u16string(1, static_cast<char16_t>(u'A' + i));
  s[kAlertVersion] = u"1.0";
  s[kAlertCommunity] = community;
  s[kAlertEnterprise] = u".iso.org.dod.internet.private.enterprises.3183.1.1";
  s[kAlertFirstBindingName] = u".iso.org.dod.internet.private.enterprises.3183.1.1.1";
  s[kAlertSourceAddress] = u"192.0.2.10";
  return s;
}

inline void SetJournalPath(const std::string& path) {
  platform::UniqueHkey key;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, components::kAlertSinkKeyPath, key.put()), ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueExA(key.get(), components::kValueJournalPath, 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(path.c_str()), static_cast<DWORD>(path.size() + 1)),
            ERROR_SUCCESS);
}

// No value at all: the sink keeps its journal beside the registry database.
inline void ClearJournalPath() { RegDeleteTreeA(HKEY_LOCAL_MACHINE, components::kAlertSinkKeyPath); }
// An empty value: no journal.
inline void SwitchJournalOff() { SetJournalPath(""); }

inline platform::ComPtr<IAlertSink> CreateSink() {
  platform::ComPtr<IAlertSink> sink;
  EXPECT_EQ(CoCreateInstance(CLSID_AlertSink, nullptr, CLSCTX_INPROC_SERVER, IID_IAlertSink, sink.put_void()), S_OK);
  return sink;
}

// Stands in for the manager: only its reference count matters to the sink.
class CountingManager final : public IQRXSentrelMgr {
 public:
  std::atomic<int> references{0};

  STDMETHOD(QueryInterface)(REFIID, void** object) override {
    *object = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHOD_(ULONG, AddRef)() override { return static_cast<ULONG>(++references); }
  STDMETHOD_(ULONG, Release)() override { return static_cast<ULONG>(--references); }
  STDMETHOD(GetTypeInfoCount)(UINT*) override { return E_NOTIMPL; }
  STDMETHOD(GetTypeInfo)(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  STDMETHOD(GetIDsOfNames)(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  STDMETHOD(Invoke)(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  STDMETHOD(Init)() override { return S_OK; }
  STDMETHOD(Stop)() override { return S_OK; }
  STDMETHOD(LoadSTDisplay)(LONG) override { return S_OK; }
  STDMETHOD(LoadOptions)(LONG) override { return S_OK; }
};

}  // namespace sentrel::testing
