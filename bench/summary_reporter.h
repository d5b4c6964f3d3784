// The console report of Google Benchmark, followed by a table that sets the figures against
// their goals: own cost per register transaction, read bandwidth against memcpy, time per
// instrument as the bus grows.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarvek::bench {

class SummaryReporter final : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override;

    // Prints the table (Markdown) of what was run; figures whose benchmarks were filtered out
    // are left out.
    void printSummary(std::ostream& out) const;

  private:
    // Nanoseconds per iteration of the run named `name`, if it ran without error.
    std::optional<double> nanoseconds(const std::string& name) const;

    void printRegisterRow(std::ostream& out, const char* library, const char* direct) const;
    void printReadRows(std::ostream& out) const;
    void printPerInstrumentRow(std::ostream& out, const char* family) const;
    void printDrainRow(std::ostream& out) const;

    // By run name; a median over repetitions replaces the single runs.
    std::map<std::string, double> nanoseconds_;
    std::map<std::string, bool> fromMedian_;
};

}  // namespace tarvek::bench
