// Stand-ins for the trap parser, PET decoder and alert sink under their real class
// identifiers, for the manager tests: each can be told to fail its creation or a call, and
// records what it was given. Registered in a temporary registry by the tests.
#include "tests/manager/fake/fake_control.h"

#include "manager/components.h"
#include "platform/com_ptr.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

// Answers DllGetClassObject with one of three static factories, and each factory builds a fake
// whose calls return results read from the shared FakeControl. A test sets those results and reads
// back counts, log entries and alert copies through the same object, whose address
// SentrelFakeComponents hands out. The data path is a packet byte kept by ParsePacket, a record
// filled by GetTrapRecord, event strings from GetDecodedEvent, and finally a string array that
// ReceiveAlert copies under the control's lock.
#define SENTREL_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

FakeControl control;

// Holds the reference count and the identity shared by the fakes. QueryInterface knows IUnknown
// and the one interface kIid, and both give the same pointer.
template <class I, const IID& kIid>
class FakeComponent : public I {
 public:
  FakeComponent() { ++control.live; }
  // Virtual because Release deletes through this base: FakeSink's destructor must run to give back
  // its manager reference.
  virtual ~FakeComponent() { --control.live; }
  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != kIid) return E_NOINTERFACE;
    *out = static_cast<I*>(this);
    this->AddRef();
    return S_OK;
  }
  STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
  STDMETHOD_(ULONG, Release)() override {
    // Kept in a local because refs_ is gone once the object has deleted itself.
    const ULONG n = --refs_;
    if (n == 0) {
      delete this;
      // Thrown after the delete, so live has already gone down and the caller sees a fault from a
      // component that is nevertheless destroyed. The flag is in the global control, which
      // outlives the object.
      if (control.releaseThrows.load()) throw std::runtime_error("release fault");
    }
    return n;
  }

 private:
  std::atomic<ULONG> refs_{1};
};

// Widens one char to one UTF-16 unit, which suits the ASCII literals used here. The new BSTR
// belongs to whoever receives it.
BSTR Text(const char* s) {
  std::u16string wide(s, s + std::strlen(s));
  return SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
}

class FakeParser final : public FakeComponent<ITrapPacketParser, IID_ITrapPacketParser> {
 public:
  STDMETHOD(ParsePacket)(PacketRef* packet, LONG count) override {
    // Counted before the argument check, so a refused packet still shows up in parseCalls and
    // lastParseCount.
    ++control.parseCalls;
    control.lastParseCount = count;
    if (packet == nullptr || packet->count != count) return E_INVALIDARG;
    // Keeps the first byte for the next GetTrapRecord. An empty packet gives 0 without touching
    // bytes.
    lastByte_ = count > 0 ? packet->bytes[0] : 0;
    return control.parsePacket.load();
  }
  STDMETHOD(GetTrapRecord)(TrapRecord* record) override {
    const HRESULT hr = control.getTrapRecord.load();
    if (FAILED(hr)) return hr;
    // Clears the record without freeing anything, so the caller must pass one that owns no
    // strings. On a configured failure the record is left untouched.
    std::memset(record, 0, sizeof *record);
    if (!control.nullRecordStrings.load()) {
      record->version = Text("1.0");
      record->community = Text("public");
      record->enterprise = Text(".iso.org.dod.internet.private.enterprises.3183.1.1");
      record->sourceAddress = Text("10.1.2.3");
      record->firstBindingName = Text(".iso.org.dod.internet.private.enterprises.3183.1.1.1");
    }
    record->genericTrap = 6;
    // Carries the packet's first byte into the record: a datagram starting with 0x30 gives 0x30
    // here.
    record->specificTrap[3] = lastByte_;
    record->petData[0] = 0xAB;
    return S_OK;
  }

 private:
  BYTE lastByte_ = 0;
};

class FakeDecoder final : public FakeComponent<IPetDecoder, IID_IPetDecoder> {
 public:
  STDMETHOD(GetFieldNames)(VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(DecodePet)(PetDecoderInput input) override {
    ++control.decodeCalls;
    control.lastGenericTrap = input.genericTrap;
    lastPet_ = input.petData[0];
    return control.decodePet.load();
  }
  STDMETHOD(GetDecodedEvent)(DecodedEvent* event) override {
    const HRESULT hr = control.getDecodedEvent.load();
    if (FAILED(hr)) return hr;
    for (int i = 0; i < kDecodedEventFields; ++i) {
      // Field 7 is null on purpose, so that tests can follow a null through the pipeline; the
      // others read decoded0, decoded1 and so on. The receiver owns the strings.
      event->fields[i] = i == 7 ? nullptr : Text(("decoded" + std::to_string(i)).c_str());
    }
    return S_OK;
  }

 private:
  BYTE lastPet_ = 0;
};

class FakeSink final : public FakeComponent<IAlertSink, IID_IAlertSink> {
 public:
  ~FakeSink() override {
    // The exchange empties the slot before the release, so the reference is given back at most
    // once.
    if (IQRXSentrelMgr* m = control.manager.exchange(nullptr)) m->Release();
  }
  STDMETHOD(GetAlertCount)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(GetAlert)(LONG, VARIANT*) override { return E_NOTIMPL; }
  STDMETHOD(GetAlertsPending)(LONG*) override { return E_NOTIMPL; }
  STDMETHOD(GetJournalPath)(BSTR*) override { return E_NOTIMPL; }
  STDMETHOD(ReceiveAlert)(VARIANT alert) override {
    ++control.alerts;
    std::lock_guard g(control.lock);
    control.lastAlertType = alert.vt;
    // Pushed directly because the lock is already held; Record would lock the same non-recursive
    // mutex again.
    control.log.push_back("ReceiveAlert");
    if (alert.vt != (VT_ARRAY | VT_BSTR)) return E_INVALIDARG;
    SafeArrayGetLBound(alert.parray, 1, &control.lastAlertLowerBound);
    control.lastAlertElements = alert.parray->rgsabound[0].cElements;
    sentrel::platform::SafeArrayData<BSTR> data(alert.parray);
    std::vector<std::u16string> fields;
    std::vector<bool> nulls;
    for (ULONG i = 0; i < control.lastAlertElements; ++i) {
      // Null and empty strings both end up as empty text in fields, so the nulls are kept beside
      // them at the same index.
      nulls.push_back(data[i] == nullptr);
      fields.emplace_back(data[i] == nullptr ? u"" : std::u16string(data[i], SysStringLen(data[i])));
    }
    control.alertFields.push_back(std::move(fields));
    control.alertNulls.push_back(std::move(nulls));
    return S_OK;
  }
  STDMETHOD(ShowOptions)(LONG bShow) override {
    control.Record("ShowOptions " + std::to_string(bShow));
    return control.showOptions.load();
  }
  STDMETHOD(SetManager)(IQRXSentrelMgr* manager) override {
    control.Record("SetManager");
    // No AddRef here: the sink takes over a reference the caller has already counted. A manager
    // set earlier is released when it is replaced.
    if (IQRXSentrelMgr* old = control.manager.exchange(manager)) old->Release();
    return S_OK;
  }
  STDMETHOD(SetAlertsPending)(LONG pending) override {
    control.Record("SetAlertsPending " + std::to_string(pending));
    return S_OK;
  }
  STDMETHOD(ShowAlertDisplay)(LONG bShow) override {
    control.Record("ShowAlertDisplay " + std::to_string(bShow));
    return control.showAlertDisplay.load();
  }
};

template <class T>
class Factory final : public IClassFactory {
 public:
  // Keeps a reference to the atomic, not its value, so a result the test stores later applies to
  // the next CreateInstance.
  explicit Factory(std::atomic<HRESULT>& result) : result_(result) {}
  STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid != IID_IUnknown && iid != IID_IClassFactory) return E_NOINTERFACE;
    *out = static_cast<IClassFactory*>(this);
    return S_OK;
  }
  // The factories are static objects, so the counts are constants and nothing is ever deleted.
  // That is also why QueryInterface adds no reference.
  STDMETHOD_(ULONG, AddRef)() override { return 2; }
  STDMETHOD_(ULONG, Release)() override { return 1; }
  STDMETHOD(CreateInstance)(IUnknown* outer, REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    const HRESULT hr = result_.load();
    if (FAILED(hr)) return hr;
    auto* object = new T;
    const HRESULT qi = object->QueryInterface(iid, out);
    // The Release below drops the creation reference. After a successful query the count goes 2 to
    // 1; after a refused one it reaches 0 and deletes the object, so the fault is switched off
    // meanwhile and creation cannot throw.
    const bool throws = control.releaseThrows.exchange(false);
    object->Release();
    control.releaseThrows = throws;
    return qi;
  }
  STDMETHOD(LockServer)(BOOL) override { return S_OK; }

 private:
  std::atomic<HRESULT>& result_;
};

// Defined after control in the same source file, so the atomics they refer to are already
// constructed.
Factory<FakeParser> parserFactory(control.createParser);
Factory<FakeDecoder> decoderFactory(control.createDecoder);
Factory<FakeSink> sinkFactory(control.createSink);

}  // namespace

// C linkage keeps the export name unmangled, which the fixture needs to find it by its plain text.
SENTREL_EXPORT FakeControl* SentrelFakeComponents() { return &control; }

SENTREL_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (clsid == CLSID_TrapPacketParser) return parserFactory.QueryInterface(iid, out);
  if (clsid == CLSID_PetDecoder) return decoderFactory.QueryInterface(iid, out);
  if (clsid == CLSID_AlertSink) return sinkFactory.QueryInterface(iid, out);
  return CLASS_E_CLASSNOTAVAILABLE;
}
