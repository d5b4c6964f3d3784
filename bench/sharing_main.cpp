// The figures of one instrument shared by several processes: barrier waits while another
// process loops operations, register transactions of two processes on one instrument of the
// shared simulated bus against one alone, a writer's waits behind a reader that waits for a
// reply in another process, and USB requests per operation on an emulated usbfs device
// against bare libusb. Prints a Markdown table against the goals.
//
//   sharing_benchmarks [SECONDS_PER_RUN [ITERATIONS_PER_OPERATION]]
#include <cstdio>
#include <cstdlib>

#include "bench/barrier_wait_bench.h"
#include "bench/shared_instrument_bench.h"
#include "bench/usb_requests_bench.h"

namespace {

// The goals: no barrier time-out while the holder's operations are shorter than the 1000 ms
// access wait, and a wait of at most one holder operation plus this.
constexpr double kBarrierSlackMs = 10.0;
// Two processes on one instrument make at least this share of one process's register
// transactions per second together; a writer's register call behind a read that waits 3 s
// for a reply in another process ends within this (the read gives way while others wait).
constexpr double kSharedThroughputGoal = 0.8;
constexpr uint32_t kWaitingReadMs = 3000;
constexpr double kWaitBehindReaderGoalMs = 100.0;

const char* verdict(bool met) {
    return met ? "met" : "**missed**";
}

}  // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10.0;
    const int iterations = argc > 2 ? std::atoi(argv[2]) : 300;

    std::printf("| Figure | Measured | Goal | Verdict |\n|---|---|---|---|\n");
    for (const uint32_t holdMs : {5u, 300u}) {
        const tarvek::bench::BarrierWaitFigures f =
            tarvek::bench::measureBarrierWait(holdMs, seconds);
        if (!f.ok) {
            std::printf("| barrier wait, holder of %u ms | did not run | | |\n", holdMs);
            continue;
        }
        const bool met = f.timeouts == 0 && f.maxMs <= holdMs + kBarrierSlackMs;
        std::printf(
            "| barrier wait while another process loops %u ms holds | max %.1f ms, p99 %.1f ms, "
            "%d time-outs in %d calls (%d holder operations) | no time-out, max <= %.0f ms | "
            "%s |\n",
            holdMs, f.maxMs, f.p99Ms, f.timeouts, f.calls, f.holderOperations,
            holdMs + kBarrierSlackMs, verdict(met));
    }
    const tarvek::bench::SharedThroughputFigures throughput =
        tarvek::bench::measureSharedThroughput(seconds / 2);
    if (throughput.ok) {
        const double ratio = throughput.togetherCallsPerSecond / throughput.aloneCallsPerSecond;
        std::printf(
            "| register transactions per second, two processes on one shared simulated "
            "instrument against one alone | %.0f against %.0f (ratio %.2f), %d failed calls | "
            ">= %.1f x alone, no failure | %s |\n",
            throughput.togetherCallsPerSecond, throughput.aloneCallsPerSecond, ratio,
            throughput.failures, kSharedThroughputGoal,
            verdict(ratio >= kSharedThroughputGoal && throughput.failures == 0));
    } else {
        std::printf("| register transactions, two processes | did not run | | |\n");
    }
    for (const auto bus :
         {tarvek::bench::SharedBus::Simulated, tarvek::bench::SharedBus::EmulatedUsbfs}) {
        const char* where = bus == tarvek::bench::SharedBus::Simulated
                                ? "shared simulated instrument"
                                : "emulated usbfs, claims shared";
        const tarvek::bench::WaitBehindReaderFigures behind =
            tarvek::bench::measureWaitBehindReader(bus, kWaitingReadMs, seconds);
        if (!behind.ok) {
            std::printf("| register read behind a waiting reader, %s | did not run | | |\n", where);
            continue;
        }
        const bool met =
            behind.timeouts == 0 && behind.failures == 0 && behind.maxMs <= kWaitBehindReaderGoalMs;
        std::printf(
            "| register read while another process loops %u ms reads with nothing to read, %s | "
            "max %.1f ms, p99 %.1f ms, %d time-outs and %d other failures in %d calls | no "
            "failure, max and p99 <= %.0f ms | %s |\n",
            kWaitingReadMs, where, behind.maxMs, behind.p99Ms, behind.timeouts, behind.failures,
            behind.calls, kWaitBehindReaderGoalMs, verdict(met));
    }
    if (!tarvek::bench::reportUsbRequests(iterations)) {
        return 1;
    }
    return 0;
}
