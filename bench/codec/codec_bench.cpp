// bench-codec: the trap parser, the PET decoder (each in its copying and its in-place form)
// and OidToText on the captured temperature trap.
#include "support/allocations_per_op.h"

#include "components/codec/pet_decoder.h"
#include "components/codec/snmp_trap.h"
#include "platform/oid_text.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {

// Reads the fixture on the first call and returns the same vector from then on, so spans taken
// over it stay valid for the whole run.
const std::vector<uint8_t>& Datagram() {
  static const std::vector<uint8_t> bytes = [] {
    std::ifstream file(SENTREL_FIXTURES_DIR "/pet-temperature.bin", std::ios::binary);
    std::vector<uint8_t> read{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    // A file that could not be opened also reads as zero bytes, so this one check covers a missing
    // and an empty fixture.
    if (read.empty()) {
      std::fprintf(stderr, "bench-codec: fixture pet-temperature.bin missing\n");
      std::exit(1);
    }
    return read;
  }();
  return bytes;
}

// Parses the fixture once for the benchmarks that start from a finished trap. A trap without
// bindings ends the program here, because the PET benchmarks call bindings.front() unchecked.
const SnmpTrap& ParsedTrap() {
  static const SnmpTrap trap = [] {
    auto parsed = ParseSnmpTrap(Datagram());
    if (!parsed || parsed->bindings.empty()) {
      std::fprintf(stderr, "bench-codec: the fixture does not parse\n");
      std::exit(1);
    }
    return std::move(parsed).value();
  }();
  return trap;
}

void BM_ParseSnmpTrap(benchmark::State& state) {
  // Fetched before the loop, so the first call's file read is not part of the timed work.
  const std::span<const uint8_t> datagram = Datagram();
  sentrel::bench::AllocationsPerOp allocations;
  for (auto _ : state) {
    auto parsed = ParseSnmpTrap(datagram);
    // Without this the compiler could drop a parse whose result nothing reads.
    benchmark::DoNotOptimize(parsed);
  }
  allocations.Report(state);
}
BENCHMARK(BM_ParseSnmpTrap);

// What the parser component calls: no copies, no heap.
void BM_ParseSnmpTrapView(benchmark::State& state) {
  const std::span<const uint8_t> datagram = Datagram();
  // The view and the error are reused by each iteration, so constructing them is outside the timed
  // loop.
  SnmpTrapView view;
  CodecError error;
  sentrel::bench::AllocationsPerOp allocations;
  for (auto _ : state) {
    bool ok = ParseSnmpTrapView(datagram, view, error);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(view);
  }
  allocations.Report(state);
}
BENCHMARK(BM_ParseSnmpTrapView);

void BM_DecodePet(benchmark::State& state) {
  const SnmpTrap& trap = ParsedTrap();
  // The decoder gets a block of fixed size. A shorter binding value leaves zeros at the end, and a
  // longer one is cut at kPetDataBytes.
  std::array<uint8_t, kPetDataBytes> pet{};
  const auto& value = trap.bindings.front().value;
  std::copy_n(value.begin(), std::min(value.size(), pet.size()), pet.begin());
  sentrel::bench::AllocationsPerOp allocations;
  for (auto _ : state) {
    auto decoded = DecodePet(trap.genericTrap, trap.specificTrap, trap.timeStamp, pet);
    benchmark::DoNotOptimize(decoded);
  }
  allocations.Report(state);
}
BENCHMARK(BM_DecodePet);

// What the decoder component calls: texts in place, no heap.
void BM_DecodePetTexts(benchmark::State& state) {
  const SnmpTrap& trap = ParsedTrap();
  std::array<uint8_t, kPetDataBytes> pet{};
  const auto& value = trap.bindings.front().value;
  std::copy_n(value.begin(), std::min(value.size(), pet.size()), pet.begin());
  // As with the trap view, one output object serves the whole loop and is filled again by each
  // call.
  PetTexts texts;
  CodecError error;
  sentrel::bench::AllocationsPerOp allocations;
  for (auto _ : state) {
    bool ok = DecodePetTexts(trap.genericTrap, trap.specificTrap, trap.timeStamp, pet, texts, error);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(texts);
  }
  allocations.Report(state);
}
BENCHMARK(BM_DecodePetTexts);

void BM_OidToText(benchmark::State& state) {
  const SnmpTrap& trap = ParsedTrap();
  sentrel::bench::AllocationsPerOp allocations;
  for (auto _ : state) {
    // The text is built and destroyed in each iteration, so the timing includes releasing it.
    auto text = OidToText(trap.enterprise);
    benchmark::DoNotOptimize(text);
  }
  allocations.Report(state);
}
BENCHMARK(BM_OidToText);

}  // namespace

BENCHMARK_MAIN();
