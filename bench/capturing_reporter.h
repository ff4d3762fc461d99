#pragma once
// The console reporter that also keeps each benchmark's times, for the ratios a benchmark
// program prints after its runs.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kr::bench {

class CapturingReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> realTime, cpuTime;  // per benchmark, in its time unit
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            if (r.run_type != Run::RT_Iteration) continue;
            realTime[r.benchmark_name()] = r.GetAdjustedRealTime();
            cpuTime[r.benchmark_name()] = r.GetAdjustedCPUTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

// Runs the benchmarks the command line selects through `reporter`; false (nothing run) when the
// command line holds an argument the library does not know.
inline bool RunBenchmarks(int& argc, char** argv, CapturingReporter& reporter) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return false;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    return true;
}

}  // namespace kr::bench
