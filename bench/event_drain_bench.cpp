// ZtHandleEvent handing out a full queue: 511 distinct records arrive in one interrupt
// transfer with the first call, and the following calls hand out what is queued.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>

#include "bench/bench_library.h"
#include "bench/bench_names.h"
#include "library/transactions/event_handling.h"
#include "library/transactions/event_queue.h"
#include "library/transactions/register_transactions.h"

namespace tarvek::bench {
namespace {

constexpr int kEvents = static_cast<int>(EventQueue::kCapacity);
constexpr int32_t kCompletionEventId = 0x67FF;

// The first pass finds the records pending from the bus file; they are the completion
// records of commands 1..511, so that later passes can have the instrument queue the same
// records again.
std::string fullQueueBus() {
    std::ostringstream events;
    events << "    events:\n";
    for (int k = 1; k <= kEvents; ++k) {
        events << "      - {id: " << kCompletionEventId << ", value: 1, qualifier: " << k << "}\n";
    }
    return instrumentsYaml(1, events.str());
}

bool refill(transport::UsbDevice& device) {
    for (int k = 1; k <= kEvents; ++k) {
        uint32_t length = 0;
        if (device.vendorOutRequest({kRegisterRequest, static_cast<uint16_t>(k), 0}, nullptr,
                                    length) != transport::TRANSPORT_SUCCESS) {
            return false;
        }
    }
    return true;
}

void BM_HandleEventDrain(benchmark::State& state) {
    BenchLibrary bench(fullQueueBus());
    const int32_t handle = bench.ok() ? bench.open(kResource) : -1;
    std::unique_ptr<transport::UsbDevice> device = bench.ok() ? bench.connectDirect(0) : nullptr;
    if (handle < 0 || device == nullptr) {
        state.SkipWithError("no session on the simulated instrument");
        return;
    }
    bool first = true;
    for (auto _ : state) {
        if (!first) {
            state.PauseTiming();
            const bool refilled = refill(*device);
            state.ResumeTiming();
            if (!refilled) {
                state.SkipWithError("the instrument did not take the commands");
                break;
            }
        }
        first = false;
        int handedOut = 0;
        for (int k = 0; k < kEvents; ++k) {
            int32_t eventId = 0;
            int32_t lParam = 0;
            int32_t wParam = 0;
            const ZtStatus status =
                handleEvent(bench.library(), handle, &eventId, &lParam, &wParam);
            // The first call reports the overflow of a queue it just filled, with an event.
            handedOut +=
                status != ZT_ERROR_QUEUE_EMPTY && eventId == kCompletionEventId && wParam == k + 1;
        }
        if (handedOut != kEvents) {
            state.SkipWithError("the queue did not hand out its 511 events in order");
            break;
        }
    }
    state.counters["per_event"] =
        benchmark::Counter(static_cast<double>(state.iterations() * kEvents),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

BENCHMARK(BM_HandleEventDrain)->Name(kHandleEventDrain)->Unit(benchmark::kMicrosecond);

}  // namespace tarvek::bench
