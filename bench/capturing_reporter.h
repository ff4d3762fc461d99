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

}  // namespace kr::bench
