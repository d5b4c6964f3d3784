// The summary table after the benchmarks.
#include "bench/summary_reporter.h"

#include <cstdio>

#include "bench/bench_names.h"

namespace tarvek::bench {
namespace {

// The goals the figures are judged by.
constexpr double kOwnCostGoalNs = 1250.0;
constexpr double kBandwidthGoal = 0.5;  // of memcpy's
// "Flat": the time per instrument on the largest bus within this factor of the 16-instrument
// one (the 1-instrument bus is dominated by the fixed cost of a call).
constexpr double kFlatGrowthGoal = 1.5;
constexpr int kFlatReferenceSize = 16;
constexpr int kEventsDrained = 511;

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

std::string format(const char* pattern, double value) {
    char text[64];
    std::snprintf(text, sizeof text, pattern, value);
    return text;
}

const char* verdict(bool met) {
    return met ? "met" : "**missed**";
}

}  // namespace

void SummaryReporter::ReportRuns(const std::vector<Run>& runs) {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) {
            continue;
        }
        const std::string name = run.run_name.str();
        // CPU time: the machine is shared, and none of these calls waits, so the CPU time is the
        // cost itself without the time other processes took the core away.
        const double ns = toNanoseconds(run.GetAdjustedCPUTime(), run.time_unit);
        if (run.run_type == Run::RT_Aggregate) {
            if (run.aggregate_name == "median" && run.aggregate_unit == benchmark::kTime) {
                nanoseconds_[name] = ns;
                fromMedian_[name] = true;
            }
        } else if (!fromMedian_[name]) {
            nanoseconds_[name] = ns;
        }
    }
}

std::optional<double> SummaryReporter::nanoseconds(const std::string& name) const {
    const auto found = nanoseconds_.find(name);
    if (found == nanoseconds_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void SummaryReporter::printSummary(std::ostream& out) const {
    out << "\n| Figure | Measured | Goal | Verdict |\n|---|---|---|---|\n";
    printRegisterRow(out, kSetRegister, kDirectSetRegister);
    printRegisterRow(out, kGetRegister, kDirectGetRegister);
    printReadRows(out);
    for (const char* family : {kUpdateDeviceList, kFindAll, kFindModel}) {
        printPerInstrumentRow(out, family);
    }
    printDrainRow(out);
    out << "\nCPU time per call; the median of the repetitions when there were several.\n";
}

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
    if (!floor) {
        return;
    }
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
    if (reference && largest) {
        const double growth = *largest / *reference;
        out << " (largest/16: " << format("%.2f", growth)
            << ") | flat (<= " << format("%.1f", kFlatGrowthGoal) << "x from 16 up) | "
            << verdict(growth <= kFlatGrowthGoal) << " |\n";
    } else {
        out << " | flat | |\n";
    }
}

void SummaryReporter::printDrainRow(std::ostream& out) const {
    const auto ns = nanoseconds(kHandleEventDrain);
    if (!ns) {
        return;
    }
    out << "| ZtHandleEvent draining 511 events | " << format("%.0f us", *ns / 1e3) << " ("
        << format("%.0f ns", *ns / kEventsDrained) << " per event) | (noted) | |\n";
}

}  // namespace tarvek::bench
