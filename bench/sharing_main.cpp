// The figures of one instrument shared by several processes: barrier waits while another
// process loops operations, register transactions of two processes on one instrument against
// one alone with the smallest share either got over 100 ms, a writer's register reads and bulk
// writes behind a reader that waits for a reply in another process (each on the shared
// simulated bus and on an emulated usbfs device), and USB requests per operation on an
// emulated usbfs device against bare libusb. Prints a Markdown table against the goals.
//
//   sharing_benchmarks [SECONDS_PER_RUN [ITERATIONS_PER_OPERATION]]
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bench/barrier_wait_bench.h"
#include "bench/shared_instrument_bench.h"
#include "bench/usb_requests_bench.h"

namespace {

// The goals: no barrier time-out while the holder's operations are shorter than the 1000 ms
// access wait, and a wait of at most one holder operation plus this.
constexpr double kBarrierSlackMs = 10.0;
// Two processes on one instrument make at least this share of one process's register
// transactions per second together, and each makes at least this share of them in every
// 100 ms; a writer's register call or bulk write behind a read that waits 3 s for a reply in
// another process ends within this (the read gives way while others wait).
constexpr double kSharedThroughputGoal = 0.8;
constexpr double kSmallestShareGoal = 0.4;
constexpr uint32_t kWaitingReadMs = 3000;
constexpr double kWaitBehindReaderGoalMs = 100.0;

const char* verdict(bool met) {
    return met ? "met" : "**missed**";
}

const char* placeOf(tarvek::bench::SharedBus bus) {
    return bus == tarvek::bench::SharedBus::Simulated ? "shared simulated instrument"
                                                      : "emulated usbfs, claims shared";
}

constexpr tarvek::bench::SharedBus kBuses[] = {tarvek::bench::SharedBus::Simulated,
                                               tarvek::bench::SharedBus::EmulatedUsbfs};

}  // namespace

int main(int argc, char** argv) {
    const bool help = argc == 2 && std::strcmp(argv[1], "--help") == 0;
    char* end = nullptr;
    const double seconds = argc > 1 ? std::strtod(argv[1], &end) : 10.0;
    const bool secondsOk = argc <= 1 || (*end == '\0' && seconds > 0);
    const long iterations = argc > 2 ? std::strtol(argv[2], &end, 10) : 300;
    const bool iterationsOk =
        argc <= 2 || (*end == '\0' && iterations >= tarvek::bench::kUsbRequestRounds);
    if (help || argc > 3 || !secondsOk || !iterationsOk) {
        std::fprintf(help ? stdout : stderr,
                     "usage: sharing_benchmarks [SECONDS_PER_RUN [ITERATIONS_PER_OPERATION]]\n"
                     "SECONDS_PER_RUN: above 0 (default 10); ITERATIONS_PER_OPERATION of the USB "
                     "requests: at least %d (default 300)\n",
                     tarvek::bench::kUsbRequestRounds);
        return help ? 0 : 2;
    }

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
    for (const auto bus : kBuses) {
        for (const int threads : {1, 2}) {
            const tarvek::bench::SharedThroughputFigures f =
                tarvek::bench::measureSharedThroughput(bus, threads, seconds / 2);
            if (!f.ok) {
                std::printf(
                    "| register transactions, two processes of %d threads, %s | did not "
                    "run | | |\n",
                    threads, placeOf(bus));
                continue;
            }
            const double ratio = f.togetherCallsPerSecond / f.aloneCallsPerSecond;
            std::printf(
                "| register transactions per second, two processes of %d thread%s against one, "
                "%s | %.0f against %.0f (ratio %.2f); smallest share in %d ms: %.2f; %d failed "
                "calls | >= %.1f x alone, share >= %.1f, no failure | %s |\n",
                threads, threads == 1 ? "" : "s", placeOf(bus), f.togetherCallsPerSecond,
                f.aloneCallsPerSecond, ratio, tarvek::bench::kFairnessWindowMs, f.smallestShare,
                f.failures, kSharedThroughputGoal, kSmallestShareGoal,
                verdict(ratio >= kSharedThroughputGoal && f.smallestShare >= kSmallestShareGoal &&
                        f.failures == 0));
        }
    }
    for (const auto writer :
         {tarvek::bench::Writer::RegisterRead, tarvek::bench::Writer::BulkWrite}) {
        const char* what = writer == tarvek::bench::Writer::RegisterRead
                               ? "register read"
                               : "bulk write (16 bytes, looped back to the reader)";
        for (const auto bus : kBuses) {
            const tarvek::bench::WaitBehindReaderFigures behind =
                tarvek::bench::measureWaitBehindReader(bus, writer, kWaitingReadMs, seconds);
            if (!behind.ok) {
                std::printf("| %s behind a waiting reader, %s | did not run | | |\n", what,
                            placeOf(bus));
                continue;
            }
            const bool met = behind.timeouts == 0 && behind.failures == 0 &&
                             behind.maxMs <= kWaitBehindReaderGoalMs;
            std::printf(
                "| %s (every 5 ms) while another process loops %u ms reads with nothing to "
                "read, %s | max %.1f ms, p99 %.1f ms, %d time-outs and %d other failures in %d "
                "calls | no failure, max and p99 <= %.0f ms | %s |\n",
                what, kWaitingReadMs, placeOf(bus), behind.maxMs, behind.p99Ms, behind.timeouts,
                behind.failures, behind.calls, kWaitBehindReaderGoalMs, verdict(met));
        }
    }
    if (!tarvek::bench::reportUsbRequests(static_cast<int>(iterations))) {
        return 1;
    }
    return 0;
}
