// The simulated bus with its instruments in shared memory (as every program over the loaded
// library has it) side by side with instruments of one process: a register transaction with
// its completion, 64 KiB through loopback, and loading a bus file of 258 instruments, first
// and again while the instruments' shared state is there.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "bench/bench_library.h"
#include "bench/bench_names.h"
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

void registerTransaction(benchmark::State& state, BusSharing sharing) {
    BenchLibrary bench(instrumentsYaml(1, "    registers:\n      \"0x0010\": 0x01020304\n"),
                       sharing);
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
    std::ofstream(file) << instrumentsYaml(kLoadedInstruments,
                                           "    registers:\n      \"0x0010\": 0x01020304\n");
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
BENCHMARK(BM_PrivateLoopback)->Name(kPrivateLoopback)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SharedLoopback)->Name(kSharedLoopback)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SharedLoad258)
    ->Name(kSharedLoad)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace tarvek::bench
