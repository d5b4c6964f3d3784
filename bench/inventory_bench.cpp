// The device-list update and the resource search over buses of 1 to 256 instruments. The
// figure that matters is the time per instrument: it must not grow with the bus.
#include <benchmark/benchmark.h>

#include <array>

#include "bench/bench_library.h"
#include "bench/bench_names.h"

namespace tarvek::bench {
namespace {

// The counter is total instruments over elapsed time, inverted: 1000 iterations on 64 instruments
// in 0.64 s give 64000 per 0.64 s, so 10 µs per instrument.
void setPerInstrument(benchmark::State& state, int64_t instruments) {
    // Inverted rate: seconds per instrument, which the console shows in a readable unit.
    state.counters["per_instrument"] =
        benchmark::Counter(static_cast<double>(state.iterations() * instruments),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_UpdateDeviceList(benchmark::State& state) {
    // The bus size comes from the run's argument, one of kBusSizes.
    const int count = static_cast<int>(state.range(0));
    BenchLibrary bench(instrumentsYaml(count));
    // The check runs before timing, because a bus that lists fewer instruments would make the
    // per-instrument figure meaningless.
    if (!bench.ok() || bench.library().deviceCount() != count) {
        state.SkipWithError("the bus did not list every instrument");
        return;
    }
    for (auto _ : state) {
        if (bench.library().updateDeviceList() != ZT_SUCCESS) {
            state.SkipWithError("the update failed");
            break;
        }
    }
    // Checked once after the loop, so repeated updates that drop instruments still mark the run
    // failed.
    if (bench.library().deviceCount() != count) {
        state.SkipWithError("the update lost instruments");
    }
    setPerInstrument(state, count);
}

// Shared by both searches; each must find every instrument, so the model expression is expected to
// match every entry that instrumentsYaml writes.
void BM_FindRsrc(benchmark::State& state, const char* expression) {
    const int count = static_cast<int>(state.range(0));
    BenchLibrary bench(instrumentsYaml(count));
    if (!bench.ok()) {
        state.SkipWithError("the bus file was not read");
        return;
    }
    // Receives the first resource found; only its 256 bytes are offered to the call.
    std::array<char, 256> first{};
    for (auto _ : state) {
        int32_t list = 0;
        int32_t found = 0;
        const ZtStatus status = bench.library().findRsrc(expression, &list, &found, first.data());
        if (status != ZT_SUCCESS || found != count) {
            state.SkipWithError("the search did not find every instrument");
            break;
        }
        benchmark::DoNotOptimize(first.data());
    }
    setPerInstrument(state, count);
}

void BM_FindAll(benchmark::State& state) {
    BM_FindRsrc(state, "*");
}

void BM_FindModel(benchmark::State& state) {
    BM_FindRsrc(state, "*{Demo}");
}

// One run per bus size, each named after its benchmark with "/<size>" appended, e.g.
// "ZtFindRsrc/all/64".
void busSizes(benchmark::internal::Benchmark* benchmark) {
    for (const int size : kBusSizes) {
        benchmark->Arg(size);
    }
    benchmark->Unit(benchmark::kMicrosecond);
}

}  // namespace

BENCHMARK(BM_UpdateDeviceList)->Name(kUpdateDeviceList)->Apply(busSizes);
BENCHMARK(BM_FindAll)->Name(kFindAll)->Apply(busSizes);
BENCHMARK(BM_FindModel)->Name(kFindModel)->Apply(busSizes);

}  // namespace tarvek::bench
