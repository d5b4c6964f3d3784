// The simulated bus with its instruments in shared memory (as every program over the loaded
// library has it) side by side with instruments of one process: a register transaction with
// its completion, a register read that skips its completion wait (also after 100,000 of them),
// a 60,000-byte round trip gathered from continuation packets, the device-list update and the
// resource search on 256 instruments, 64 KiB through loopback, and loading a bus file of 258
// instruments, first and again while the instruments' shared state is there.
#include <benchmark/benchmark.h>
#include <time.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "bench/bench_library.h"
#include "bench/bench_names.h"
#include "library/transactions/attributes.h"
#include "library/transactions/bulk_data.h"
#include "library/transactions/register_transactions.h"
#include "library/transport/transport.h"
#include "platform/clock.h"
#include "simulation/shared_state.h"

namespace tarvek::bench {
namespace {

using transport::simulated::BusSharing;

constexpr int32_t kRegister = 0x0010;
constexpr std::size_t kLoopbackBlock = 64 * 1024;
constexpr int kLoadedInstruments = 258;
constexpr int kInventoryInstruments = 256;
constexpr int32_t kRoundTripBytes = 60000;
constexpr uint8_t kRoundTripClass = 0x0A;
constexpr int kHistoryCalls = 100000;
constexpr int kHistoryWindow = 1000;

const char* const kRegisterEntry = "    registers:\n      \"0x0010\": 0x01020304\n";

// CPU time of this thread, in nanoseconds.
double threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

// A session on the one instrument whose register reads skip the completion wait, so that
// their completion records stay on the instrument; -1, with the benchmark skipped, when it
// cannot be had.
int32_t openSkipping(benchmark::State& state, BenchLibrary& bench) {
    const int32_t handle = bench.ok() ? bench.open(kResource) : -1;
    if (handle < 0 ||
        setAttribute(bench.library(), handle, ZT_ATTR_SKIP_COMPLETION_WAIT, 1) != ZT_SUCCESS) {
        state.SkipWithError("no skipping session on the simulated instrument");
        return -1;
    }
    return handle;
}

bool readSkipping(Library& library, int32_t handle) {
    std::array<uint8_t, 4> value{};
    const ZtStatus status = getRegister(library, handle, kRegister, 0, value.data(),
                                        static_cast<int32_t>(value.size()));
    benchmark::DoNotOptimize(value.data());
    return status == static_cast<ZtStatus>(value.size());
}

void registerTransaction(benchmark::State& state, BusSharing sharing) {
    BenchLibrary bench(instrumentsYaml(1, kRegisterEntry), sharing);
    const int32_t handle = bench.ok() ? bench.open(kResource) : -1;
    if (handle < 0) {
        state.SkipWithError("no session on the simulated instrument");
        return;
    }
    const std::array<uint8_t, 4> value{1, 2, 3, 4};
    for (auto _ : state) {
        if (setRegister(bench.library(), handle, kRegister, 0, value.data(),
                        static_cast<int32_t>(value.size())) < 0) {
            state.SkipWithError("the transaction failed");
            break;
        }
    }
}

void BM_PrivateSetRegister(benchmark::State& state) {
    registerTransaction(state, BusSharing::Private);
}

void BM_SharedSetRegister(benchmark::State& state) {
    registerTransaction(state, BusSharing::Machine);
}

// A register read with ZT_ATTR_SKIP_COMPLETION_WAIT: the vendor request alone, whose completion
// record nobody takes.
void skipCompletionRead(benchmark::State& state, BusSharing sharing) {
    BenchLibrary bench(instrumentsYaml(1, kRegisterEntry), sharing);
    const int32_t handle = openSkipping(state, bench);
    if (handle < 0) {
        return;
    }
    for (auto _ : state) {
        if (!readSkipping(bench.library(), handle)) {
            state.SkipWithError("the read failed");
            break;
        }
    }
}

// 100,000 such reads on a fresh instrument, once: the counters `first_ns` and `last_ns` are the
// mean CPU time of calls 1 to 1,000 and of calls 99,001 to 100,000. Equal when a call does
// not pay for the records that the calls before it left.
void skipCompletionHistory(benchmark::State& state, BusSharing sharing) {
    BenchLibrary bench(instrumentsYaml(1, kRegisterEntry), sharing);
    const int32_t handle = openSkipping(state, bench);
    if (handle < 0) {
        return;
    }
    for (auto _ : state) {
        double firstNs = 0;
        double windowStart = 0;
        for (int call = 0; call < kHistoryCalls; ++call) {
            if (call == 0 || call == kHistoryCalls - kHistoryWindow) {
                windowStart = threadCpuNs();
            }
            if (!readSkipping(bench.library(), handle)) {
                state.SkipWithError("the read failed");
                return;
            }
            if (call == kHistoryWindow - 1) {
                firstNs = (threadCpuNs() - windowStart) / kHistoryWindow;
            }
        }
        state.counters[kHistoryFirstCounter] = firstNs;
        state.counters[kHistoryLastCounter] = (threadCpuNs() - windowStart) / kHistoryWindow;
    }
}

// 60,000 bytes written with ZtWriteData and read back whole with ZtReadData in accumulating
// mode (read mode 1) from the 15 continuation packets of the loopback reply.
void roundTrip(benchmark::State& state, BusSharing sharing) {
    BenchLibrary bench(instrumentsYaml(1, "    bulk_header: 8\n"), sharing);
    const int32_t handle = bench.ok() ? bench.open(kResource) : -1;
    if (handle < 0 || setAttribute(bench.library(), handle, ZT_ATTR_READ_MODE, 1) != ZT_SUCCESS) {
        state.SkipWithError("no accumulating session on the simulated instrument");
        return;
    }
    std::vector<uint8_t> sent(kRoundTripBytes);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        sent[i] = static_cast<uint8_t>(i * 7);
    }
    std::vector<uint8_t> received(kRoundTripBytes);
    for (auto _ : state) {
        if (writeData(bench.library(), handle, kRoundTripClass, sent.data(), kRoundTripBytes) !=
                ZT_SUCCESS ||
            readData(bench.library(), handle, kRoundTripClass, received.data(), kRoundTripBytes) !=
                kRoundTripBytes) {
            state.SkipWithError("the block did not come back whole");
            break;
        }
        benchmark::DoNotOptimize(received.data());
    }
    if (!state.error_occurred() && received != sent) {
        state.SkipWithError("the reply differs from what was sent");
    }
    state.SetBytesProcessed(state.iterations() * kRoundTripBytes);
}

// The device-list update and the search for "*" on 256 instruments; the time per instrument is
// the counter `per_instrument`.
template <typename Call>
void inventory(benchmark::State& state, BusSharing sharing, Call call) {
    BenchLibrary bench(instrumentsYaml(kInventoryInstruments), sharing);
    if (!bench.ok() || bench.library().deviceCount() != kInventoryInstruments) {
        state.SkipWithError("the bus did not list every instrument");
        return;
    }
    for (auto _ : state) {
        if (!call(bench.library())) {
            state.SkipWithError("the call failed");
            break;
        }
    }
    state.counters["per_instrument"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kInventoryInstruments),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

bool updateList(Library& library) {
    return library.updateDeviceList() == ZT_SUCCESS &&
           library.deviceCount() == kInventoryInstruments;
}

bool findAll(Library& library) {
    std::array<char, 256> first{};
    int32_t list = 0;
    int32_t found = 0;
    const bool ok = library.findRsrc("*", &list, &found, first.data()) == ZT_SUCCESS &&
                    found == kInventoryInstruments;
    benchmark::DoNotOptimize(first.data());
    return ok;
}

// One block of 64 KiB written to 0x02 and its reply read from 0x81 in one packet
// (bulk_header 4 carries up to 65535 bytes), through the transport.
void loopback(benchmark::State& state, BusSharing sharing) {
    BenchLibrary bench(instrumentsYaml(1), sharing);
    BenchLibrary::BulkPipes pipes;
    if (!bench.connectBulk(0, pipes)) {
        state.SkipWithError("no direct connection to the simulated instrument");
        return;
    }
    transport::PipeBinding& out = *pipes.out;
    transport::PipeBinding& in = *pipes.in;
    std::vector<uint8_t> block(kLoopbackBlock - 4, 0x5A);
    block[2] = 1;
    block[3] = 0;
    std::vector<uint8_t> reply(kLoopbackBlock);
    for (auto _ : state) {
        auto written = static_cast<uint32_t>(block.size());
        auto length = static_cast<uint32_t>(reply.size());
        if (out.pipeWrite(block.data(), written, 0) != transport::TRANSPORT_SUCCESS ||
            in.pipeRead(reply.data(), length, 0) != transport::TRANSPORT_SUCCESS ||
            length != block.size()) {
            state.SkipWithError("the loopback failed");
            break;
        }
        benchmark::DoNotOptimize(reply.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(block.size()));
}

void BM_PrivateLoopback(benchmark::State& state) {
    loopback(state, BusSharing::Private);
}

void BM_SharedLoopback(benchmark::State& state) {
    loopback(state, BusSharing::Machine);
}

// Loading the bus file of 258 instruments as a process does when the library starts: read the
// file, list the instruments, and use each once (a register read), which attaches it to its
// shared state. The first load finds no shared state and makes it; the second, run with the
// state there, stands for a second process that attaches.
void BM_SharedLoad258(benchmark::State& state) {
    const bool first = state.range(0) == 0;
    const auto folder =
        std::filesystem::temp_directory_path() / ("tarvek-bench-load-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder);
    const auto file = folder / "bus.yaml";
    std::ofstream(file) << instrumentsYaml(kLoadedInstruments, kRegisterEntry);
    const auto clock = platform::systemClock();
    const auto load = [&] {
        transport::simulated::SimulatedBus bus(file, clock, BusSharing::Machine);
        const auto list = bus.buildDeviceInterfaceList();
        for (std::size_t n = 0; n < list->size(); ++n) {
            auto device = bus.createDevice();
            std::array<uint8_t, 4> value{};
            auto length = static_cast<uint32_t>(value.size());
            if (device->open(static_cast<int>(n), list.get()) != transport::TRANSPORT_SUCCESS ||
                device->vendorInRequest({kRegisterRequest, kRegister, 0}, value.data(), length) !=
                    transport::TRANSPORT_SUCCESS) {
                return false;
            }
        }
        return list->size() == kLoadedInstruments;
    };
    for (auto _ : state) {
        if (first) {
            state.PauseTiming();
            transport::simulated::removeSharedObjects(file);
            state.ResumeTiming();
        }
        if (!load()) {
            state.SkipWithError("the bus did not load");
            break;
        }
    }
    transport::simulated::removeSharedObjects(file);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}

}  // namespace

BENCHMARK(BM_PrivateSetRegister)->Name(kPrivateSetRegister)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_SharedSetRegister)->Name(kSharedSetRegister)->Unit(benchmark::kNanosecond);
// Each on the private bus and on the shared one.
BENCHMARK_CAPTURE(skipCompletionRead, private, BusSharing::Private)
    ->Name(kPrivateSkipCompletionRead)
    ->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(skipCompletionRead, shared, BusSharing::Machine)
    ->Name(kSharedSkipCompletionRead)
    ->Unit(benchmark::kNanosecond);
BENCHMARK_CAPTURE(skipCompletionHistory, private, BusSharing::Private)
    ->Name(kPrivateSkipCompletionHistory)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(skipCompletionHistory, shared, BusSharing::Machine)
    ->Name(kSharedSkipCompletionHistory)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(roundTrip, private, BusSharing::Private)
    ->Name(kPrivateRoundTrip)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(roundTrip, shared, BusSharing::Machine)
    ->Name(kSharedRoundTrip)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(inventory, private_update, BusSharing::Private, updateList)
    ->Name(kPrivateUpdateDeviceList)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(inventory, shared_update, BusSharing::Machine, updateList)
    ->Name(kSharedUpdateDeviceList)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(inventory, private_find, BusSharing::Private, findAll)
    ->Name(kPrivateFindAll)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(inventory, shared_find, BusSharing::Machine, findAll)
    ->Name(kSharedFindAll)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PrivateLoopback)->Name(kPrivateLoopback)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SharedLoopback)->Name(kSharedLoopback)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SharedLoad258)
    ->Name(kSharedLoad)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace tarvek::bench
