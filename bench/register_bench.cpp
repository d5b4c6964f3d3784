// Register round trips: ZtSetRegister and ZtGetRegister with their completion event, against
// the bare transport calls the same work needs (one vendor request, one read of the interrupt
// pipe that brings the completion record). The difference is the library's own cost.
#include <benchmark/benchmark.h>

#include <array>
#include <memory>

#include "bench/bench_library.h"
#include "bench/bench_names.h"
#include "library/transactions/register_transactions.h"
#include "library/transport/transport.h"

namespace tarvek::bench {
namespace {

constexpr int32_t kRegister = 0x0010;
constexpr std::size_t kInterruptBufferSize = 4090;

std::string registerBus() {
    return instrumentsYaml(1, "    registers:\n      \"0x0010\": 0x01020304\n");
}

// Runs `transaction` once per iteration; a status below 0 ends the benchmark.
template <typename Transaction>
void runLibrary(benchmark::State& state, Transaction transaction) {
    BenchLibrary bench(registerBus());
    const int32_t handle = bench.ok() ? bench.open(kResource) : -1;
    if (handle < 0) {
        state.SkipWithError("no session on the simulated instrument");
        return;
    }
    for (auto _ : state) {
        const ZtStatus status = transaction(bench.library(), handle);
        if (status < 0) {
            state.SkipWithError("the transaction failed");
            break;
        }
    }
}

void BM_ZtSetRegister(benchmark::State& state) {
    const std::array<uint8_t, 4> value{1, 2, 3, 4};
    runLibrary(state, [&](Library& library, int32_t handle) {
        return setRegister(library, handle, kRegister, 0, value.data(),
                           static_cast<int32_t>(value.size()));
    });
}

void BM_ZtGetRegister(benchmark::State& state) {
    std::array<uint8_t, 4> value{};
    runLibrary(state, [&](Library& library, int32_t handle) {
        const ZtStatus status = getRegister(library, handle, kRegister, 0, value.data(),
                                            static_cast<int32_t>(value.size()));
        benchmark::DoNotOptimize(value.data());
        return status;
    });
}

// The baseline: the vendor request, then one read of endpoint 0x83 on a binding held for the
// whole run, as a program that drove the transport itself would do it.
template <typename Request>
void runDirect(benchmark::State& state, Request request) {
    BenchLibrary bench(registerBus());
    std::unique_ptr<transport::UsbDevice> device = bench.ok() ? bench.connectDirect(0) : nullptr;
    std::unique_ptr<transport::PipeBinding> interrupt;
    if (device == nullptr || device->bindPipe(transport::INTERRUPT_IN_ENDPOINT, interrupt) !=
                                 transport::TRANSPORT_SUCCESS) {
        state.SkipWithError("no direct connection to the simulated instrument");
        return;
    }
    std::array<uint8_t, kInterruptBufferSize> records{};
    for (auto _ : state) {
        transport::TransportStatus status = request(*device);
        uint32_t length = static_cast<uint32_t>(records.size());
        if (status == transport::TRANSPORT_SUCCESS) {
            status = interrupt->pipeRead(records.data(), length, transport::NO_TIMEOUT);
        }
        if (status != transport::TRANSPORT_SUCCESS || length == 0) {
            state.SkipWithError("the direct transfer failed");
            break;
        }
        benchmark::DoNotOptimize(records.data());
    }
}

void BM_DirectSetRegister(benchmark::State& state) {
    const std::array<uint8_t, 4> value{1, 2, 3, 4};
    runDirect(state, [&](transport::UsbDevice& device) {
        uint32_t length = static_cast<uint32_t>(value.size());
        return device.vendorOutRequest({kRegisterRequest, kRegister, 0}, value.data(), length);
    });
}

void BM_DirectGetRegister(benchmark::State& state) {
    std::array<uint8_t, 4> value{};
    runDirect(state, [&](transport::UsbDevice& device) {
        uint32_t length = static_cast<uint32_t>(value.size());
        const transport::TransportStatus status =
            device.vendorInRequest({kRegisterRequest, kRegister, 0}, value.data(), length);
        benchmark::DoNotOptimize(value.data());
        return status;
    });
}

// Not a baseline but a breakdown: the bare transfers plus what every poll of the library
// does to the pipe (bind, reset, unbind), to show how much of the own cost that is.
void BM_DirectSetRegisterRebinding(benchmark::State& state) {
    BenchLibrary bench(registerBus());
    std::unique_ptr<transport::UsbDevice> device = bench.ok() ? bench.connectDirect(0) : nullptr;
    if (device == nullptr) {
        state.SkipWithError("no direct connection to the simulated instrument");
        return;
    }
    const std::array<uint8_t, 4> value{1, 2, 3, 4};
    std::array<uint8_t, kInterruptBufferSize> records{};
    for (auto _ : state) {
        uint32_t written = static_cast<uint32_t>(value.size());
        transport::TransportStatus status =
            device->vendorOutRequest({kRegisterRequest, kRegister, 0}, value.data(), written);
        std::unique_ptr<transport::PipeBinding> interrupt;
        if (status == transport::TRANSPORT_SUCCESS) {
            status = device->bindPipe(transport::INTERRUPT_IN_ENDPOINT, interrupt);
        }
        if (status == transport::TRANSPORT_SUCCESS) {
            status = interrupt->resetPipe();
        }
        uint32_t length = static_cast<uint32_t>(records.size());
        if (status == transport::TRANSPORT_SUCCESS) {
            status = interrupt->pipeRead(records.data(), length, transport::NO_TIMEOUT);
        }
        if (status != transport::TRANSPORT_SUCCESS || length == 0) {
            state.SkipWithError("the direct transfer failed");
            break;
        }
        benchmark::DoNotOptimize(records.data());
    }
}

}  // namespace

BENCHMARK(BM_ZtSetRegister)->Name(kSetRegister)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_DirectSetRegister)->Name(kDirectSetRegister)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_ZtGetRegister)->Name(kGetRegister)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_DirectGetRegister)->Name(kDirectGetRegister)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_DirectSetRegisterRebinding)
    ->Name(kDirectSetRegisterRebinding)
    ->Unit(benchmark::kNanosecond);

}  // namespace tarvek::bench
