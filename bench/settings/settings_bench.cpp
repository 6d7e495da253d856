// Cost of one settings read and one settings write (open the key, one query or set, close)
// against a registry database in a temporary directory.
#include "settings/settings_store.h"

#include "platform/registry.h"
#include "tests/support/temp_registry.h"

#include <benchmark/benchmark.h>

namespace {

void ReadNumberSetting(benchmark::State& state) {
  sentrel::testing::TempRegistry registry;
  SettingsStore store;
  store.WriteStatusNotify(1);
  for (auto _ : state) {
    LONG value = 0;
    store.ReadStatusNotify(value);
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(ReadNumberSetting);

void ReadTextSetting(benchmark::State& state) {
  sentrel::testing::TempRegistry registry;
  SettingsStore store;
  store.WriteValue(kValueSentrelHome, "C:\\Program Files\\Sentrel");
  char home[kTextBufferSize];
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.ReadSentrelHome(home));
  }
}
BENCHMARK(ReadTextSetting);

void WriteNumberSetting(benchmark::State& state) {
  sentrel::testing::TempRegistry registry;
  SettingsStore store;
  LONG next = 0;
  for (auto _ : state) {
    store.WriteStatusNotify(next++ & 1);
  }
}
BENCHMARK(WriteNumberSetting);

void WriteTextSetting(benchmark::State& state) {
  sentrel::testing::TempRegistry registry;
  SettingsStore store;
  for (auto _ : state) {
    benchmark::DoNotOptimize(store.WriteJavaVM("C:\\jre\\bin\\javaw"));
  }
}
BENCHMARK(WriteTextSetting);

}  // namespace

BENCHMARK_MAIN();
