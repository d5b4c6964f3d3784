// The summary table after the benchmarks.
#include "bench/summary_reporter.h"

#include <cstdio>

#include "bench/bench_names.h"

namespace tarvek::bench {
namespace {

// The goals the figures are judged by.
constexpr double kOwnCostGoalNs = 1250.0;
// A ratio of memcpy's time to the library's own time for the same bytes, so 0.5 allows the
// library's own cost to take up to twice as long as memcpy.
constexpr double kBandwidthGoal = 0.5;  // of memcpy's
// "Flat": the time per instrument on the largest bus within this factor of the 16-instrument
// one (the 1-instrument bus is dominated by the fixed cost of a call).
constexpr double kFlatGrowthGoal = 1.5;
// The bus size whose time per instrument is the base of the growth figure; if no run of this size
// is recorded, the row shows only "flat" and gives no verdict.
constexpr int kFlatReferenceSize = 16;
// Divides the drain time into a cost per event; the row's own text also says 511, so the two
// change together.
constexpr int kEventsDrained = 511;
// The shared simulated bus against the private one, and a call after 100,000 against the first.
constexpr double kSharedRegisterGoal = 1.2;
constexpr double kSharedRoundTripGoal = 1.5;
constexpr double kSharedInventoryGoal = 1.2;
// Upper bound on the last thousand calls' time per call over the first thousand's.
constexpr double kHistoryGoal = 1.1;

// Any unit outside the four cases falls through and returns the value unchanged.
double toNanoseconds(double value, benchmark::TimeUnit unit) {
    switch (unit) {
        case benchmark::kNanosecond:
            return value;
        case benchmark::kMicrosecond:
            return value * 1e3;
        case benchmark::kMillisecond:
            return value * 1e6;
        case benchmark::kSecond:
            return value * 1e9;
    }
    return value;
}

// Text longer than 63 characters is cut off by snprintf, so patterns stay short.
std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

const char* verdict(bool met) {
    return met ? "met" : "**missed**";
}

}  // namespace

// Prints the console report first, then records each run that had no error, so a figure whose run
// failed is missing and its row is left out.
void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) {
            continue;
        }
        const std::string name = run.run_name.str();
        const std::string function = run.run_name.function_name;
        // CPU time: the machine is shared, and none of these calls waits, so the CPU time is the
        // cost itself without the time other processes took the core away.
        const double ns = toNanoseconds(run.GetAdjustedCPUTime(), run.time_unit);
        // Only the median time aggregate is kept; mean, stddev and other aggregates are ignored.
        if (run.run_type == Run::RT_Aggregate) {
            if (run.aggregate_name == "median" && run.aggregate_unit == benchmark::kTime) {
                // The median overwrites any single repetition already stored under this name.
                nanoseconds_[name] = ns;
                fromMedian_[name] = true;
                for (const auto& [key, value] : run.counters) {
                    counters_[function][key] = value.value;
                }
            }
        } else if (!fromMedian_[name]) {
            nanoseconds_[name] = ns;
            // Counters are keyed by function name, so runs of one function with different
            // arguments overwrite each other and the last one stays.
            for (const auto& [key, value] : run.counters) {
                counters_[function][key] = value.value;
            }
        }
    }
}

// Returns nothing for a name that never ran or only erred.
std::optional<double> SummaryReporter::nanoseconds(const std::string& name) const {
    const auto found = nanoseconds_.find(name);
    if (found == nanoseconds_.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Looks up the function first, then the counter within it; a miss at either level returns nothing.
std::optional<double> SummaryReporter::counter(const std::string& function,
                                               const std::string& name) const {
    const auto run = counters_.find(function);
    if (run == counters_.end()) {
        return std::nullopt;
    }
    const auto found = run->second.find(name);
    if (found == run->second.end()) {
        return std::nullopt;
    }
    return found->second;
}

// Each row printer returns without output when one of its figures is missing, so filtered-out
// benchmarks leave gaps rather than empty rows.
void SummaryReporter::printSummary(std::ostream& out) const {
    out << "\n| Figure | Measured | Goal | Verdict |\n|---|---|---|---|\n";
    printRegisterRow(out, kSetRegister, kDirectSetRegister);
    printRegisterRow(out, kGetRegister, kDirectGetRegister);
    printReadRows(out);
    for (const char* family : {kUpdateDeviceList, kFindAll, kFindModel}) {
        printPerInstrumentRow(out, family);
    }
    printDrainRow(out);
    printSharedRows(out);
    out << "\nCPU time per call; the median of the repetitions when there were several.\n";
}

// Own cost is library time minus bare-transfer time: for example 2000 against 900 ns gives 1100 ns
// and a ratio of 2.22, which meets the 1250 ns goal.
void SummaryReporter::printRegisterRow(std::ostream& out, const char* library,
                                       const char* direct) const {
    const auto ours = nanoseconds(library);
    const auto bare = nanoseconds(direct);
    if (!ours || !bare) {
        return;
    }
    const double own = *ours - *bare;
    out << "| " << library << ": own cost per transaction | " << format("%.0f ns", own) << " ("
        << format("%.0f", *ours) << " against " << format("%.0f", *bare)
        << " ns of bare transfers, ratio " << format("%.2f", *ours / *bare) << ") | < "
        << format("%.0f", kOwnCostGoalNs) << " ns | " << verdict(own < kOwnCostGoalNs) << " |\n";
}

// Both runs move the same bytes, so memcpy time over read time is the bandwidth ratio.
void SummaryReporter::printReadRows(std::ostream& out) const {
    const auto read = nanoseconds(kReadData);
    const auto copy = nanoseconds(kMemcpy);
    if (!read || !copy) {
        return;
    }
    out << "| ZtReadData, accumulating, whole call: bandwidth against memcpy | "
        << format("%.2f", *copy / *read) << " (" << format("%.1f", *read / 1e3) << " us against "
        << format("%.2f", *copy / 1e3) << " us for the same bytes) | (noted) | |\n";
    // The simulated transport's own copying and bookkeeping are no cost of the library: its
    // share is taken out, and what remains is set against memcpy.
    const auto floor = nanoseconds(kDirectReadPackets);
    // Without the transport's run, the own-cost row is not printed, and neither is the write row
    // after it.
    if (!floor) {
        return;
    }
    // For example, a 40 us read with a 15 us transport floor and a 12 us memcpy gives an own cost
    // of 25 us and a ratio of 0.48, which is missed.
    const double own = *read - *floor;
    const double ratio = *copy / own;
    out << "| ZtReadData, accumulating, own cost: bandwidth against memcpy | "
        << format("%.2f", ratio) << " (" << format("%.1f", own / 1e3) << " us of its own; "
        << format("%.1f", *floor / 1e3) << " us are the transport's, " << kDirectReadPackets
        << ") | >= " << format("%.2f", kBandwidthGoal) << " | " << verdict(ratio >= kBandwidthGoal)
        << " |\n";
    if (const auto write = nanoseconds(kWriteData)) {
        out << "| " << kWriteData << " of the same block | " << format("%.1f us", *write / 1e3)
            << " | (noted) | |\n";
    }
}

// Walks kBusSizes in their order, dividing each total by its instrument count; "largest" ends as
// the last size in that order that ran. For example, 32,000 ns at 16 instruments (2.00 us each)
// and 640,000 ns at 256 (2.50 us each) give a growth of 1.25, which is met.
void SummaryReporter::printPerInstrumentRow(std::ostream& out, const char* family) const {
    std::string cells;
    std::optional<double> reference;
    std::optional<double> largest;
    for (const int size : kBusSizes) {
        const auto ns = nanoseconds(std::string(family) + "/" + std::to_string(size));
        if (!ns) {
            continue;
        }
        const double perInstrument = *ns / size;
        cells += (cells.empty() ? "" : ", ") + std::to_string(size) + ": " +
                 format("%.2f us", perInstrument / 1e3);
        if (size == kFlatReferenceSize) {
            reference = perInstrument;
        }
        largest = perInstrument;
    }
    if (cells.empty()) {
        return;
    }
    out << "| " << family << ": time per instrument | " << cells;
    // Both figures are needed for a verdict; with one missing, the row still lists the sizes that
    // ran.
    if (reference && largest) {
        const double growth = *largest / *reference;
        out << " (largest/16: " << format("%.2f", growth)
            << ") | flat (<= " << format("%.1f", kFlatGrowthGoal) << "x from 16 up) | "
            << verdict(growth <= kFlatGrowthGoal) << " |\n";
    } else {
        out << " | flat | |\n";
    }
}

// Prints both the whole drain and the share of each of the 511 events.
void SummaryReporter::printDrainRow(std::ostream& out) const {
    const auto ns = nanoseconds(kHandleEventDrain);
    if (!ns) {
        return;
    }
    out << "| ZtHandleEvent draining 511 events | " << format("%.0f us", *ns / 1e3) << " ("
        << format("%.0f ns", *ns / kEventsDrained) << " per event) | (noted) | |\n";
}

// The last two rows compare late calls with early ones using counters, not run times.
void SummaryReporter::printSharedRows(std::ostream& out) const {
    printSharedRow(out, "register transaction with completion", kPrivateSetRegister,
                   kSharedSetRegister, kSharedRegisterGoal);
    printSharedRow(out, "register read skipping its completion wait", kPrivateSkipCompletionRead,
                   kSharedSkipCompletionRead, kSharedRegisterGoal);
    printSharedRow(out, "60,000 B accumulating write and read", kPrivateRoundTrip, kSharedRoundTrip,
                   kSharedRoundTripGoal);
    printSharedRow(out, "ZtUpdateDeviceList on 256 instruments", kPrivateUpdateDeviceList,
                   kSharedUpdateDeviceList, kSharedInventoryGoal);
    printSharedRow(out, "ZtFindRsrc(\"*\") on 256 instruments", kPrivateFindAll, kSharedFindAll,
                   kSharedInventoryGoal);
    printHistoryRow(out, kPrivateSkipCompletionHistory);
    printHistoryRow(out, kSharedSkipCompletionHistory);
}

void SummaryReporter::printSharedRow(std::ostream& out, const char* what, const char* privateName,
                                     const char* sharedName, double goal) const {
    const auto own = nanoseconds(privateName);
    const auto shared = nanoseconds(sharedName);
    if (!own || !shared) {
        return;
    }
    const double ratio = *shared / *own;
    out << "| Simulated bus, " << what << ": shared against private | " << format("%.2f", ratio)
        << " (" << format("%.0f", *shared) << " against " << format("%.0f", *own)
        << " ns) | <= " << format("%.1f", goal) << " | " << verdict(ratio <= goal) << " |\n";
}

// Reads the first and last counters of the function `name`; for example, 1050 against 1000 ns per
// call gives 1.05, which meets the 1.1 goal.
void SummaryReporter::printHistoryRow(std::ostream& out, const char* name) const {
    const auto first = counter(name, kHistoryFirstCounter);
    const auto last = counter(name, kHistoryLastCounter);
    if (!first || !last) {
        return;
    }
    const double ratio = *last / *first;
    out << "| " << name << ": calls 99,001-100,000 against 1-1,000 | " << format("%.2f", ratio)
        << " (" << format("%.0f", *last) << " against " << format("%.0f", *first)
        << " ns per call) | <= " << format("%.1f", kHistoryGoal) << " | "
        << verdict(ratio <= kHistoryGoal) << " |\n";
}

}  // namespace tarvek::bench
