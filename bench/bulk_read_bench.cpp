// ZtReadData of one large reply gathered from continuation packets, against memcpy of as
// many bytes: how close the reassembly comes to the bandwidth of a plain copy.
#include <benchmark/benchmark.h>

#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/bench_library.h"
#include "bench/bench_names.h"
#include "library/transactions/attributes.h"
#include "library/transactions/bulk_data.h"

namespace tarvek::bench {
namespace {

constexpr uint8_t kClass = 0x0A;
// 16 full packets of 4088 data bytes: the largest reply of whole packets that the 65535-byte
// reassembly buffer holds with the first packet's 8-byte header (64 KiB less 128 bytes).
constexpr uint32_t kPacketHeader = 8;
constexpr uint32_t kSingleHeader = 4;
constexpr uint32_t kBulkPacketSize = 4096;
constexpr auto kPacketData = static_cast<int32_t>(kBulkPacketSize - kPacketHeader);
constexpr int32_t kReplySize = 16 * kPacketData;
constexpr uint16_t kAccumulating = 1;

// A session on an instrument that loops blocks back as continuation packets, reading in
// accumulating mode. -1 when it cannot be had.
int32_t openAccumulating(BenchLibrary& bench) {
    const int32_t handle = bench.ok() ? bench.open(kResource) : -1;
    if (handle < 0 ||
        setAttribute(bench.library(), handle, ZT_ATTR_READ_MODE, kAccumulating) != ZT_SUCCESS) {
        return -1;
    }
    return handle;
}

std::vector<uint8_t> pattern() {
    std::vector<uint8_t> data(kReplySize);
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 7);
    }
    return data;
}

// The reply's packets are thrown away with the timer paused, through a binding of our own
// that is let go before the next call needs the endpoint.
bool discardReply(transport::UsbDevice& device, std::vector<uint8_t>& scratch) {
    std::unique_ptr<transport::PipeBinding> in;
    if (device.bindPipe(transport::BULK_IN_ENDPOINT, in) != transport::TRANSPORT_SUCCESS) {
        return false;
    }
    for (int32_t left = kReplySize; left > 0;) {
        auto length = static_cast<uint32_t>(scratch.size());
        if (in->pipeRead(scratch.data(), length, 0) != transport::TRANSPORT_SUCCESS ||
            length <= kPacketHeader) {
            return false;
        }
        left -= static_cast<int32_t>(length - kPacketHeader);
    }
    return true;
}

void BM_WriteData(benchmark::State& state) {
    BenchLibrary bench(instrumentsYaml(1, "    bulk_header: 8\n"));
    const int32_t handle = openAccumulating(bench);
    std::unique_ptr<transport::UsbDevice> device = bench.ok() ? bench.connectDirect(0) : nullptr;
    if (handle < 0 || device == nullptr) {
        state.SkipWithError("no accumulating session on the simulated instrument");
        return;
    }
    const std::vector<uint8_t> sent = pattern();
    std::vector<uint8_t> scratch(kBulkPacketSize);
    for (auto _ : state) {
        const ZtStatus written =
            writeData(bench.library(), handle, kClass, sent.data(), kReplySize);
        state.PauseTiming();
        const bool discarded = discardReply(*device, scratch);
        state.ResumeTiming();
        if (written != ZT_SUCCESS || !discarded) {
            state.SkipWithError("the block did not go through");
            break;
        }
    }
    state.SetBytesProcessed(state.iterations() * kReplySize);
}

// The write that makes the instrument's reply runs with the timer paused.
void BM_ReadData(benchmark::State& state) {
    BenchLibrary bench(instrumentsYaml(1, "    bulk_header: 8\n"));
    const int32_t handle = openAccumulating(bench);
    if (handle < 0) {
        state.SkipWithError("no accumulating session on the simulated instrument");
        return;
    }
    const std::vector<uint8_t> sent = pattern();
    std::vector<uint8_t> received(kReplySize);
    for (auto _ : state) {
        state.PauseTiming();
        const ZtStatus written =
            writeData(bench.library(), handle, kClass, sent.data(), kReplySize);
        state.ResumeTiming();
        const ZtStatus read =
            readData(bench.library(), handle, kClass, received.data(), kReplySize);
        if (written != ZT_SUCCESS || read != kReplySize) {
            state.SkipWithError("the reply did not come back whole");
            break;
        }
        benchmark::DoNotOptimize(received.data());
    }
    if (!state.error_occurred() && received != sent) {
        state.SkipWithError("the reply differs from what was sent");
    }
    state.SetBytesProcessed(state.iterations() * kReplySize);
}

// The floor that the transport sets: the same packets read straight into one buffer, each
// after the previous one's data, through a binding held for the whole run.
void BM_DirectReadPackets(benchmark::State& state) {
    BenchLibrary bench(instrumentsYaml(1, "    bulk_header: 8\n"));
    BenchLibrary::BulkPipes pipes;
    if (!bench.connectBulk(0, pipes)) {
        state.SkipWithError("no direct connection to the simulated instrument");
        return;
    }
    transport::PipeBinding& out = *pipes.out;
    transport::PipeBinding& in = *pipes.in;
    std::vector<uint8_t> block = pattern();
    const std::array<uint8_t, kSingleHeader> header{0xFF, 0xFF, kClass, 0};
    block.insert(block.begin(), header.begin(), header.end());
    std::vector<uint8_t> received(kReplySize + kBulkPacketSize);
    for (auto _ : state) {
        state.PauseTiming();
        auto written = static_cast<uint32_t>(block.size());
        const bool sent = out.pipeWrite(block.data(), written, 0) == transport::TRANSPORT_SUCCESS;
        state.ResumeTiming();
        std::size_t held = 0;
        while (sent && held < static_cast<std::size_t>(kReplySize)) {
            auto length = static_cast<uint32_t>(kBulkPacketSize);
            if (in.pipeRead(received.data() + held, length, 0) != transport::TRANSPORT_SUCCESS ||
                length <= kPacketHeader) {
                break;
            }
            held += length - kPacketHeader;
        }
        if (held != static_cast<std::size_t>(kReplySize)) {
            state.SkipWithError("the packets did not come back");
            break;
        }
        benchmark::DoNotOptimize(received.data());
    }
    state.SetBytesProcessed(state.iterations() * kReplySize);
}

void BM_Memcpy(benchmark::State& state) {
    const std::vector<uint8_t> source = pattern();
    std::vector<uint8_t> target(kReplySize);
    for (auto _ : state) {
        std::memcpy(target.data(), source.data(), source.size());
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * kReplySize);
}

}  // namespace

BENCHMARK(BM_ReadData)->Name(kReadData)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DirectReadPackets)->Name(kDirectReadPackets)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_WriteData)->Name(kWriteData)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Memcpy)->Name(kMemcpy)->Unit(benchmark::kMicrosecond);

}  // namespace tarvek::bench
