// SPDX-License-Identifier: Zlib
// The benchmarks' console output as Google Benchmark prints it, plus each
// benchmark's best frames per second (its "frames_per_second" counter), kept
// for the summary a benchmark program prints at the end.
#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

// Whether a run ended in an error or was skipped: Google Benchmark 1.8 replaced
// Run::error_occurred by Run::skipped, and either may be the one installed.
template <typename RUN>
auto run_failed(const RUN& run, int) -> decltype(static_cast<int>(run.skipped), true) {
    return static_cast<int>(run.skipped) != 0;
}
template <typename RUN> bool run_failed(const RUN& run, long) {
    return run.error_occurred;
}

// What the summary's figures are kept by.
enum SUMMARY_KEY : int {
    BY_FUNCTION, // the benchmark's function name, its arguments left out
    BY_NAME,     // its whole name, arguments and all
};

class SUMMARY_REPORTER : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> frames_per_second;

    // colours only on a terminal
    explicit SUMMARY_REPORTER(SUMMARY_KEY key)
        : ConsoleReporter(isatty(STDOUT_FILENO) != 0 ? OO_Defaults : OO_Tabular), key_(key) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            const auto counter = run.counters.find("frames_per_second");
            const std::string name =
                key_ == BY_FUNCTION ? run.run_name.function_name : run.benchmark_name();
            // the best of repeated runs: noise only ever slows a run down
            if (!run_failed(run, 0) && run.run_type == Run::RT_Iteration &&
                counter != run.counters.end() && counter->second.value > frames_per_second[name])
                frames_per_second[name] = counter->second.value;
        }
    }

  private:
    SUMMARY_KEY key_;
};
