// Barrier waits of one process while another loops operations that hold the access mutex.
#include "bench/barrier_wait_bench.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <vector>

#include "bench/process_library.h"
#include "library/frame/library.h"
#include "library/transactions/attributes.h"
#include "library/transactions/bulk_data.h"
#include "library/transactions/register_transactions.h"

namespace tarvek::bench {
namespace {

using Clock = std::chrono::steady_clock;
using transport::simulated::BusSharing;

// The one instrument of the bus file written in measureBarrierWait (product 0x0021, serial "1"),
// opened by both processes under the same name.
constexpr const char* kResource = "USB::0x5C1B::0x21::1";
constexpr int32_t kQuietClass = 9;  // never answered: each read holds the mutex to its time-out

// The holder: runs until killed; reports each operation by a byte on `report`.
[[noreturn]] void runHolder(const std::filesystem::path& folder, const std::string& prefix,
                            uint32_t holdMs, int report) {
    // The holder gets a library of its own but the parent's folder and prefix, so both libraries
    // meet the same named access mutex for the instrument.
    auto library = startProcessLibrary(folder, prefix, BusSharing::Private);
    int32_t handle = 0;
    // The time-out is set to holdMs so that each unanswered read below holds the mutex for that
    // long; on failure _exit leaves the forked child without running the parent's exit handlers.
    if (library->openDevice(kResource, &handle) != ZT_SUCCESS ||
        setAttribute(*library, handle, ZT_ATTR_TIMEOUT, static_cast<int32_t>(holdMs)) != 0) {
        _exit(1);
    }
    uint8_t buffer[16];
    for (;;) {
        (void)readData(*library, handle, kQuietClass, buffer, sizeof buffer);
        // One byte per finished read, so the parent can count the holder's operations by counting
        // bytes.
        const char byte = 'o';
        (void)!write(report, &byte, 1);
    }
}

}  // namespace

BarrierWaitFigures measureBarrierWait(uint32_t holdMs, double seconds) {
    BarrierWaitFigures figures;
    figures.holdMs = holdMs;
    // Pid and hold time together keep the folder and mutex names of runs with different holdMs
    // apart, e.g. "4242-50" for pid 4242 at 50 ms.
    const std::string tag = std::to_string(getpid()) + "-" + std::to_string(holdMs);
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("tarvek-bench-barrier-" + tag);
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "bus.yaml") << "instruments:\n  - product: 0x0021\n    serial: \"1\"\n";
    const std::string prefix = "bench-barrier-" + tag + "-";

    int report[2];
    // Without a pipe nothing is forked and the figures return with ok still false.
    if (pipe(report) != 0) {
        return figures;
    }
    const pid_t holder = fork();
    if (holder == 0) {
        close(report[0]);
        runHolder(folder, prefix, holdMs, report[1]);
    }
    // The parent keeps only the read end, so once the holder dies the drain loop below sees end of
    // file instead of blocking.
    close(report[1]);
    {
        // The block ends this library before the holder is killed and the named objects are
        // removed.
        auto library = startProcessLibrary(folder, prefix, BusSharing::Private);
        int32_t handle = 0;
        if (library->openDevice(kResource, &handle) == ZT_SUCCESS &&
            setAttribute(*library, handle, ZT_ATTR_SKIP_COMPLETION_WAIT, 1) == 0) {
            // The holder's first operation has begun before we measure.
            char byte = 0;
            (void)!read(report[0], &byte, 1);
            std::vector<double> waits;
            const auto end = Clock::now() + std::chrono::duration<double>(seconds);
            while (Clock::now() < end) {
                const auto start = Clock::now();
                const ZtStatus status = sendCommand(*library, handle, 0x20);
                waits.push_back(
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
                // A call that came back with ZT_ERROR_TIMEOUT still counts in calls and in the
                // times.
                figures.timeouts += status == ZT_ERROR_TIMEOUT ? 1 : 0;
            }
            figures.calls = static_cast<int>(waits.size());
            // With no call measured, maxMs stays 0 rather than dereferencing an empty range.
            figures.maxMs = waits.empty() ? 0 : *std::max_element(waits.begin(), waits.end());
            figures.p99Ms = percentile(waits, 0.99);
            figures.ok = true;
        }
    }
    // The holder loops until killed; waitpid reaps it, so its last writes are in the pipe before
    // it is drained.
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    char chunk[4096];
    // Each byte is one finished holder operation; the byte read before measuring began is not
    // counted.
    for (ssize_t n; (n = read(report[0], chunk, sizeof chunk)) > 0;) {
        figures.holderOperations += static_cast<int>(n);
    }
    close(report[0]);
    // Both processes' named objects share this prefix, so one call removes them all.
    removeInstrumentObjects(prefix);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    return figures;
}

}  // namespace tarvek::bench
