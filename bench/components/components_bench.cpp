// bench-components: TrapPacketParser, PetDecoder and AlertSink through their interfaces on
// the captured temperature trap, each call paired with the frees its caller owes.
#include "support/allocations_per_op.h"

#include "components/com/alert_json.h"
#include "manager/components.h"
#include "platform/com_library.h"
#include "platform/com_ptr.h"
#include "platform/registry.h"
#include "support/temp_registry.h"
#include "traps/trap_record.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

namespace {

// Marked noreturn so that callers can go on to use what they just checked without an else branch.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench-components: %s\n", what);
  std::exit(1);
}

// The registry, the registered library and the journal path for the whole run.
struct Environment {
  // The registry member is constructed before this body runs, so the registration and the
  // JournalPath write both happen while it exists. Each step that fails ends the program, so a
  // finished Environment has a registered library, a journal path and a datagram that is not
  // empty.
  Environment() {
    sentrel::platform::LoadedLibrary* library = sentrel::platform::LoadServerLibrary(SENTREL_COMPONENTS_PATH);
    if (library == nullptr) Fail("cannot load the component library");
    auto registerServer =
        reinterpret_cast<DllRegisterServerFn>(sentrel::platform::FindLibraryExport(library, "DllRegisterServer"));
    if (registerServer == nullptr || FAILED(registerServer())) Fail("component registration failed");
    journal = registry.directory() + "/alerts.jsonl";
    sentrel::platform::UniqueHkey key;
    // The value is written only if the key was created, since || stops at the first failure. The
    // length is size() + 1 because REG_SZ data includes the terminating null.
    if (RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Brennick\\Maravel\\Console\\AlertSink", key.put()) !=
            ERROR_SUCCESS ||
        RegSetValueExA(key.get(), "JournalPath", 0, REG_SZ, reinterpret_cast<const BYTE*>(journal.c_str()),
                       static_cast<DWORD>(journal.size() + 1)) != ERROR_SUCCESS) {
      Fail("cannot write the journal path");
    }
    std::ifstream file(SENTREL_FIXTURES_DIR "/pet-temperature.bin", std::ios::binary);
    datagram.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (datagram.empty()) Fail("fixture pet-temperature.bin missing");
  }

  // Declared first so that it is constructed before the other members and destroyed after them.
  sentrel::testing::TempRegistry registry;
  std::string journal;
  std::vector<BYTE> datagram;
};

// Built on the first call. main makes that call before the benchmarks start, so none of them times
// the set-up.
Environment& Env() {
  static Environment environment;
  return environment;
}

// Fails on anything but S_OK, so callers use the result unchecked. The iid must be the one for
// Interface: put_void passes an untyped pointer and the compiler cannot catch a mismatch.
template <class Interface>
sentrel::platform::ComPtr<Interface> Create(const CLSID& clsid, const IID& iid) {
  sentrel::platform::ComPtr<Interface> object;
  if (CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, iid, object.put_void()) != S_OK) {
    Fail("CoCreateInstance failed");
  }
  return object;
}

// Runs the parser's two steps: ParsePacket takes the bytes, then GetTrapRecord fills the record.
// The packet points straight into the Environment's datagram. After S_OK the caller owns the
// record's strings and must free them or hand them on.
HRESULT ParseFixture(ITrapPacketParser* parser, TrapRecord* record) {
  PacketRef packet{Env().datagram.data(), static_cast<LONG>(Env().datagram.size())};
  HRESULT hr = parser->ParsePacket(&packet, packet.count);
  if (FAILED(hr)) return hr;
  return parser->GetTrapRecord(record);
}

// Copies just the fields the decoder needs and none of the record's strings, so those can be freed
// while the input is still in use. Each copy length comes from the destination, so the record's
// fields must be at least that long.
PetDecoderInput InputOf(const TrapRecord& record) {
  PetDecoderInput input{};
  input.genericTrap = record.genericTrap;
  std::memcpy(input.specificTrap, record.specificTrap, sizeof input.specificTrap);
  std::memcpy(input.timeStamp, record.timeStamp, sizeof input.timeStamp);
  std::memcpy(input.petData, record.petData, sizeof input.petData);
  return input;
}

// Sets each field to null as it frees it, so the event can be filled again, and a second call does
// no harm because SysFreeString accepts null.
void FreeEvent(DecodedEvent& event) {
  for (BSTR& field : event.fields) SysFreeString(std::exchange(field, nullptr));
}

void BM_ParsePacketGetTrapRecord(benchmark::State& state) {
  auto parser = Create<ITrapPacketParser>(CLSID_TrapPacketParser, IID_ITrapPacketParser);
  TrapRecord record{};
  sentrel::bench::AllocationsPerOp allocations;
  for (auto _ : state) {
    if (ParseFixture(parser.get(), &record) != S_OK) Fail("the fixture does not parse");
    // The next iteration overwrites the same record, so its strings must be freed here or each
    // pass would leak them.
    FreeTrapRecordStrings(record);
  }
  allocations.Report(state);
}
BENCHMARK(BM_ParsePacketGetTrapRecord);

void BM_DecodePetGetDecodedEvent(benchmark::State& state) {
  auto parser = Create<ITrapPacketParser>(CLSID_TrapPacketParser, IID_ITrapPacketParser);
  auto decoder = Create<IPetDecoder>(CLSID_PetDecoder, IID_IPetDecoder);
  TrapRecord record{};
  if (ParseFixture(parser.get(), &record) != S_OK) Fail("the fixture does not parse");
  const PetDecoderInput input = InputOf(record);
  // The parse is done once, outside the timing. The input holds no strings, so freeing them here
  // leaves it intact for the loop.
  FreeTrapRecordStrings(record);
  DecodedEvent event{};
  sentrel::bench::AllocationsPerOp allocations;
  for (auto _ : state) {
    // The order matters: the event is fetched only after DecodePet has returned S_OK.
    if (decoder->DecodePet(input) != S_OK || decoder->GetDecodedEvent(&event) != S_OK) Fail("decoding failed");
    FreeEvent(event);
  }
  allocations.Report(state);
}
BENCHMARK(BM_DecodePetGetDecodedEvent);

// The alert the pipeline would hand the sink for the fixture: the record's five strings,
// then the 18 decoded ones.
sentrel::platform::Variant FixtureAlert() {
  auto parser = Create<ITrapPacketParser>(CLSID_TrapPacketParser, IID_ITrapPacketParser);
  auto decoder = Create<IPetDecoder>(CLSID_PetDecoder, IID_IPetDecoder);
  TrapRecord record{};
  DecodedEvent event{};
  if (ParseFixture(parser.get(), &record) != S_OK || decoder->DecodePet(InputOf(record)) != S_OK ||
      decoder->GetDecodedEvent(&event) != S_OK) {
    Fail("the fixture does not decode");
  }
  sentrel::platform::SafeArray array(SafeArrayCreateVector(VT_BSTR, 0, kAlertRecordFields));
  if (!array) Fail("no memory");
  {
    // The inner braces end this accessor before the array is released to the variant below.
    sentrel::platform::SafeArrayData<BSTR> elements(array.get());
    // Each exchange moves a string into the array and leaves null behind, so the string has one
    // owner and is not freed twice.
    elements[kAlertVersion] = std::exchange(record.version, nullptr);
    elements[kAlertCommunity] = std::exchange(record.community, nullptr);
    elements[kAlertEnterprise] = std::exchange(record.enterprise, nullptr);
    elements[kAlertFirstBindingName] = std::exchange(record.firstBindingName, nullptr);
    elements[kAlertSourceAddress] = std::exchange(record.sourceAddress, nullptr);
    for (int i = 0; i < kDecodedEventFields; ++i) elements[kAlertFirstDecoded + i] = std::exchange(event.fields[i], nullptr);
  }
  sentrel::platform::Variant alert;
  // The type tag must match what parray holds, and release() gives up the array so that only the
  // variant destroys it.
  alert.get()->vt = VT_ARRAY | VT_BSTR;
  alert.get()->parray = array.release();
  return alert;
}

void BM_ReceiveAlert(benchmark::State& state) {
  auto sink = Create<IAlertSink>(CLSID_AlertSink, IID_IAlertSink);
  // Built once and passed to each call, so neither parsing nor decoding is in the figures.
  sentrel::platform::Variant alert = FixtureAlert();
  // A full memory of recent alerts first (it holds 1000), so the figures are the steady state.
  for (int i = 0; i < 1000; ++i) {
    if (sink->ReceiveAlert(*alert.get()) != S_OK) Fail("ReceiveAlert failed");
  }
  sentrel::bench::AllocationsPerOp allocations;
  for (auto _ : state) {
    if (sink->ReceiveAlert(*alert.get()) != S_OK) Fail("ReceiveAlert failed");
  }
  allocations.Report(state);
}
BENCHMARK(BM_ReceiveAlert);

// The journal line alone, without the write: the sink's own share of ReceiveAlert.
void BM_PutAlertLine(benchmark::State& state) {
  sentrel::platform::Variant alert = FixtureAlert();
  sentrel::platform::SafeArrayData<BSTR> elements(alert.get()->parray);
  BSTR fields[kAlertRecordFields];
  // These are borrowed pointers, not copies: the alert keeps the strings and must outlive the
  // loop.
  for (int i = 0; i < kAlertRecordFields; ++i) fields[i] = elements[i];
  const auto texts = sentrel::components::AlertTextsOf(fields);
  // Sized once to the bound for these texts, so the loop writes each line over the last one
  // without growing the buffer.
  std::string buffer(sentrel::components::AlertLineBound(texts), '\0');
  // One fixed time for the whole loop keeps the clock read out of the figures and gives each
  // iteration the same line to write.
  const auto now = std::chrono::system_clock::now();
  sentrel::bench::AllocationsPerOp allocations;
  for (auto _ : state) {
    char* end = sentrel::components::PutAlertLine(buffer.data(), now, texts);
    benchmark::DoNotOptimize(end);
    // DoNotOptimize covers only the end pointer. This makes the compiler treat the characters in
    // the buffer as read, so the writes stay.
    benchmark::ClobberMemory();
  }
  allocations.Report(state);
}
BENCHMARK(BM_PutAlertLine);

}  // namespace

// Written out in place of BENCHMARK_MAIN so that Env() comes first and a broken set-up ends the
// program before any benchmark runs.
int main(int argc, char** argv) {
  Env();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
