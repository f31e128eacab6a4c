#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>

#include <unistd.h>

// The console report, plus each benchmark's real time per iteration kept by
// name, so a program can print the ratio of two of them at the end.
class RealTimeReporter final : public benchmark::ConsoleReporter
{
public:
    RealTimeReporter() : ConsoleReporter (isatty (STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration)
                realTimes[run.benchmark_name().substr (0, run.benchmark_name().find ('/'))] = run.GetAdjustedRealTime();
    }

    std::map<std::string, double> realTimes;
};
