// The alert pipeline: a raw datagram or a trap-service record, through the parser and the
// decoder, to the alert sink and then the subscribers. Every string the steps allocate is
// freed on every path.
#include "traps/pipeline.h"

#include "platform/com_ptr.h"
#include "traps/intake_counters.h"

#include <cstring>

namespace {

BSTR CopyOf(BSTR source, bool* ok) {
  if (source == nullptr) return nullptr;
  BSTR copy = SysAllocStringByteLen(reinterpret_cast<const char*>(source), SysStringByteLen(source));
  if (copy == nullptr) *ok = false;
  return copy;
}

// Frees the 18 decoded strings however the pipeline call ends.
class DecodedEventStrings {
 public:
  DecodedEventStrings() { std::memset(&event_, 0, sizeof event_); }
  DecodedEventStrings(const DecodedEventStrings&) = delete;
  DecodedEventStrings& operator=(const DecodedEventStrings&) = delete;
  ~DecodedEventStrings() {
    for (BSTR& s : event_.fields) SysFreeString(std::exchange(s, nullptr));
  }
  DecodedEvent* get() { return &event_; }

 private:
  DecodedEvent event_;
};

// Frees the five strings of a record the parser filled, however the pipeline call ends.
class ParsedRecord {
 public:
  ParsedRecord() { std::memset(&record_, 0, sizeof record_); }
  ParsedRecord(const ParsedRecord&) = delete;
  ParsedRecord& operator=(const ParsedRecord&) = delete;
  ~ParsedRecord() { FreeTrapRecordStrings(record_); }
  TrapRecord* get() { return &record_; }

 private:
  TrapRecord record_;
};

// ReceiveAlert's answer when the sink kept the alert but could not journal it (the sink's
// SENTREL_E_JOURNAL_WRITE, components/com/component_errors.h, which this layer does not see).
constexpr HRESULT kJournalWriteFailed = SENTREL_HR(0x80040303);

PetDecoderInput DecoderInputOf(const TrapRecord& record) {
  PetDecoderInput input{};
  input.genericTrap = record.genericTrap;
  std::memcpy(input.specificTrap, record.specificTrap, sizeof input.specificTrap);
  std::memcpy(input.timeStamp, record.timeStamp, sizeof input.timeStamp);
  std::memcpy(input.petData, record.petData, sizeof input.petData);
  return input;
}

// Counts a datagram the parser refused, by the reason the parser gives when it can say.
void CountMalformed(ITrapPacketParser* parser) {
  using sentrel::traps::kMalformedKinds;
  size_t slot = kMalformedKinds - 1;
  sentrel::platform::ComPtr<ITrapParseDiagnostics> diagnostics;
  LONG kind = 0;
  if (SUCCEEDED(parser->QueryInterface(IID_ITrapParseDiagnostics, diagnostics.put_void())) &&
      SUCCEEDED(diagnostics->GetLastParseError(&kind)) && kind > 0 && static_cast<size_t>(kind) < kMalformedKinds - 1) {
    slot = static_cast<size_t>(kind);
  }
  sentrel::traps::CountOne(sentrel::traps::TheIntakeCounters().malformed[slot]);
}

}  // namespace

bool BuildAlertRecord(DecodedEvent* event, const TrapRecord& record, AlertRecord* alert) {
  bool ok = true;
  alert->fields[kAlertVersion] = CopyOf(record.version, &ok);
  alert->fields[kAlertCommunity] = CopyOf(record.community, &ok);
  alert->fields[kAlertEnterprise] = CopyOf(record.enterprise, &ok);
  alert->fields[kAlertFirstBindingName] = CopyOf(record.firstBindingName, &ok);
  alert->fields[kAlertSourceAddress] = CopyOf(record.sourceAddress, &ok);
  if (!ok) {
    FreeAlertRecord(alert);
    return false;
  }
  // The decoded strings are the pipeline's own and freed right after: they move.
  for (int i = 0; i < kDecodedEventFields; ++i) {
    alert->fields[kAlertFirstDecoded + i] = std::exchange(event->fields[i], nullptr);
  }
  return true;
}

void FreeAlertRecord(AlertRecord* alert) {
  for (BSTR& s : alert->fields) SysFreeString(std::exchange(s, nullptr));
}

HRESULT MoveAlertIntoVariant(AlertRecord* alert, VARIANT* out) {
  VariantInit(out);
  SAFEARRAYBOUND bound{kAlertRecordFields, 0};
  SAFEARRAY* array = SafeArrayCreate(VT_BSTR, 1, &bound);
  RETURN_HR_IF(E_OUTOFMEMORY, array == nullptr);
  void* data = nullptr;
  if (FAILED(SafeArrayAccessData(array, &data))) {
    SafeArrayDestroy(array);
    return E_OUTOFMEMORY;
  }
  auto* elements = static_cast<BSTR*>(data);
  for (int i = 0; i < kAlertRecordFields; ++i) elements[i] = std::exchange(alert->fields[i], nullptr);
  SafeArrayUnaccessData(array);
  out->vt = VT_ARRAY | VT_BSTR;
  out->parray = array;
  return S_OK;
}

TrapPipeline::TrapPipeline(const PipelineView& view)
    : parser_(view.parser),
      decoder_(view.decoder),
      sink_(view.sink),
      statusNotify_(view.statusNotify),
      whenQRXMon_(view.whenQRXMon),
      launchQRX_(view.launchQRX),
      journalBatch_(view.journalBatch),
      fanOuts_(view.fanOuts) {}

HRESULT TrapPipeline::ProcessDatagram(const BYTE* bytes, LONG count) {
  ITrapPacketParser* parser = parser_.load();
  if (parser == nullptr || decoder_.load() == nullptr) return S_FALSE;
  PacketRef packet{bytes, count};
  if (const HRESULT parsed = parser->ParsePacket(&packet, count); FAILED(parsed)) {
    CountMalformed(parser);
    return parsed;
  }
  ParsedRecord record;
  const HRESULT hr = parser->GetTrapRecord(record.get());
  if (FAILED(hr)) {
    // The parser did not fill the record: nothing of it is ours to free.
    std::memset(record.get(), 0, sizeof(TrapRecord));
    return hr;
  }
  return DeliverAlert(*record.get());
}

HRESULT TrapPipeline::ProcessTrap(const TrapRecord* record) {
  if (record == nullptr) return E_POINTER;
  if (decoder_.load() == nullptr) return S_FALSE;
  return DeliverAlert(*record);
}

void TrapPipeline::BeginBatch() {
  if (inBatch_) return;
  inBatch_ = true;
  // The batch's events wait for its journal write.
  fanOuts_.BeginEventBatch();
  if (IAlertJournalBatch* batch = journalBatch_.load()) batch->BeginJournalBatch();
}

void TrapPipeline::EndBatch() {
  if (!inBatch_) return;
  inBatch_ = false;
  // The events of the batch's alerts go out only once the journal holds those alerts.
  if (IAlertJournalBatch* batch = journalBatch_.load()) batch->CommitJournalBatch();
  fanOuts_.EndEventBatch();
}

HRESULT TrapPipeline::DeliverAlert(const TrapRecord& record) {
  IPetDecoder* decoder = decoder_.load();
  RETURN_IF_FAILED(decoder->DecodePet(DecoderInputOf(record)));
  DecodedEventStrings decoded;
  RETURN_IF_FAILED(decoder->GetDecodedEvent(decoded.get()));

  AlertRecord alert;
  RETURN_HR_IF(E_OUTOFMEMORY, !BuildAlertRecord(decoded.get(), record, &alert));
  sentrel::platform::Variant alertVariant;
  if (FAILED(MoveAlertIntoVariant(&alert, alertVariant.get()))) {
    FreeAlertRecord(&alert);
    return E_OUTOFMEMORY;
  }
  auto& counters = sentrel::traps::TheIntakeCounters();
  sentrel::traps::CountOne(counters.trapsAccepted);
  if (IAlertSink* sink = sink_.load()) {
    // The result changes nothing here; it only shows in the counters.
    const HRESULT received = sink->ReceiveAlert(*alertVariant.get());
    if (SUCCEEDED(received) || received == kJournalWriteFailed) sentrel::traps::CountOne(counters.alertsToSink);
    if (received == kJournalWriteFailed) sentrel::traps::CountOne(counters.journalWriteFailures);
  }
  // The sink copied what it keeps: the array and its 23 strings go now.
  alertVariant.Clear();

  if (statusNotify_.load() != 0) FireAlertTrigger(1, record.sourceAddress);
  if (whenQRXMon_.load() != 0 || launchQRX_.load() != 0) FireServerHealth(record.sourceAddress, SERVER_UNKNOWN);
  return S_OK;
}
