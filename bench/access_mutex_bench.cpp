// The access mutex as an uncontended register transaction meets it: one wait and one release
// of a named mutex that nobody else wants (with nobody queued, a wait is one try of the mutex).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "bench/bench_names.h"
#include "platform/named_mutex.h"

namespace tarvek::bench {
namespace {

std::unique_ptr<platform::NamedMutex> benchMutex(const char* role) {
    return platform::NamedMutex::openOrCreate("bench-access-" + std::string(role) + "-" +
                                              std::to_string(getpid()));
}

void BM_AccessMutexPass(benchmark::State& state) {
    const auto mutex = benchMutex("pass");
    if (!mutex) {
        state.SkipWithError("no named mutex");
        return;
    }
    for (auto _ : state) {
        if (mutex->wait(1000) != platform::WaitOutcome::Gained) {
            state.SkipWithError("wait failed");
            break;
        }
        mutex->release();
    }
}

BENCHMARK(BM_AccessMutexPass)->Name(kAccessMutexPass)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace tarvek::bench
