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
    // The shared simulated bus against the private one.
    void printSharedRows(std::ostream& out) const;
    void printSharedRow(std::ostream& out, const char* what, const char* privateName,
                        const char* sharedName, double goal) const;
    void printHistoryRow(std::ostream& out, const char* name) const;
    // Counter `counter` of the run whose function is `function` (names without their
    // "/iterations:N" and such), if it ran without error.
    std::optional<double> counter(const std::string& function, const std::string& counter) const;

    // By run name; a median over repetitions replaces the single runs.
    std::map<std::string, double> nanoseconds_;
    std::map<std::string, bool> fromMedian_;
    // By function name, then counter name; also a median when there were repetitions.
    std::map<std::string, std::map<std::string, double>> counters_;
};

}  // namespace tarvek::bench
