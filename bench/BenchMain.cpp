/*
 * Runs the registered benchmarks and prints a ratio line for each one whose measurements are
 * present. The register functions hand a prefixed name to the library and keep the bare name in a
 * registry, the reporter stores times and counters under the full names during the run, and main
 * joins the two by rebuilding those names. A prefix changed in one place must therefore change in
 * the other, or the ratio line silently disappears.
 */
#include "BenchMain.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <vector>

namespace travone::bench
{
namespace
{
struct Registry
{
    std::vector<std::string> comparisons;
    std::vector<std::string> realtimes;
};

// A function-local static is built on first call, so static initialisers in other source files can
// register before this file's own globals exist.
Registry& registry()
{
    static Registry r;
    return r;
}

// Collects the CPU time per iteration of every run, keyed by benchmark name.
class RatioReporter : public benchmark::ConsoleReporter
{
public:
    void ReportRuns (const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns (runs);
        for (const auto& run : runs)
        {
            // Aggregate rows such as mean or median are left out. With repetitions, each plain run
            // overwrites the one before, so the last one counts.
            if (run.run_type != Run::RT_Iteration || run.iterations == 0)
                continue;
            const auto name = run.benchmark_name();
            // The adjusted time is per iteration in the run's own unit, and the scale turns it
            // into nanoseconds: 2.5 ms gives 2.5 x 1e-9 x 1e6 = 0.0025 s.
            cpuPerIteration[name] = run.GetAdjustedCPUTime() * 1e-9 * timeUnitScale (run.time_unit);
            const auto it = run.counters.find ("audio_seconds");
            if (it != run.counters.end())
                audioSeconds[name] = it->second.value;
            const auto worst = run.counters.find ("worst_block_seconds");
            if (worst != run.counters.end())
                worstBlock[name] = worst->second.value;
        }
    }

    std::map<std::string, double> cpuPerIteration, audioSeconds, worstBlock;

private:
    static double timeUnitScale (benchmark::TimeUnit unit)
    {
        switch (unit)
        {
            case benchmark::kSecond: return 1e9;
            case benchmark::kMillisecond: return 1e6;
            case benchmark::kMicrosecond: return 1e3;
            case benchmark::kNanosecond: return 1.0;
        }
        return 1.0;
    }
};
} // namespace

void registerComparison (const std::string& name, void (*ours) (benchmark::State&), void (*reference) (benchmark::State&))
{
    // MeasureProcessCPUTime counts the CPU time of all threads in the process and appends
    // "/process_time" to the name, which main has to include in its lookup.
    benchmark::RegisterBenchmark (("ours/" + name).c_str(), ours)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime();
    benchmark::RegisterBenchmark (("reference/" + name).c_str(), reference)->Unit (benchmark::kMillisecond)->MeasureProcessCPUTime();
    registry().comparisons.push_back (name);
}

void registerRealtime (const std::string& name, void (*fn) (benchmark::State&))
{
    // The calling thread's CPU time: what the audio thread would spend. Background threads of the
    // object under test (the analysis thread of a processor) are not part of that cost.
    benchmark::RegisterBenchmark (("realtime/" + name).c_str(), fn)->Unit (benchmark::kMicrosecond);
    registry().realtimes.push_back (name);
}

void reportWorstBlock (benchmark::State& state, const std::function<void()>& block, int phases, int repetitions)
{
    using clock = std::chrono::steady_clock;
    // At least one slot exists even for phases of 0, because the maximum below needs an element.
    std::vector<double> fastest ((size_t) std::max (1, phases), std::numeric_limits<double>::max());
    // Each repetition walks one full cycle, so a slot meets the same position every time: with 4
    // phases, calls 0, 4 and 8 all land in slot 0.
    for (int r = 0; r < repetitions; ++r)
        for (auto& f : fastest)
        {
            const auto start = clock::now();
            block();
            f = std::min (f, std::chrono::duration<double> (clock::now() - start).count());
        }
    state.counters["worst_block_seconds"] = *std::max_element (fastest.begin(), fastest.end());
}

} // namespace travone::bench

int main (int argc, char** argv)
{
    using namespace travone::bench;
    benchmark::Initialize (&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    for (const auto& name : registry().comparisons)
    {
        // A command-line filter can leave either half out, and then no ratio is printed. With ours
        // at 20 ms and the reference at 30 ms the line reads 1.500.
        const auto ours = reporter.cpuPerIteration.find ("ours/" + name + "/process_time");
        const auto ref = reporter.cpuPerIteration.find ("reference/" + name + "/process_time");
        if (ours != reporter.cpuPerIteration.end() && ref != reporter.cpuPerIteration.end() && ours->second > 0)
            std::printf ("ratio %s %.3f\n", name.c_str(), ref->second / ours->second);
    }
    for (const auto& name : registry().realtimes)
    {
        const auto key = "realtime/" + name;
        const auto cpu = reporter.cpuPerIteration.find (key);
        const auto audio = reporter.audioSeconds.find (key);
        // One second of audio per iteration at 0.002 s of CPU prints 500.0.
        if (cpu != reporter.cpuPerIteration.end() && audio != reporter.audioSeconds.end() && cpu->second > 0)
            std::printf ("ratio %s %.1f\n", name.c_str(), audio->second / cpu->second);
        const auto worst = reporter.worstBlock.find (key);
        if (worst != reporter.worstBlock.end() && audio != reporter.audioSeconds.end() && worst->second > 0)
            std::printf ("ratio %s_worst %.1f\n", name.c_str(), audio->second / worst->second);
    }
    benchmark::Shutdown();
    return 0;
}
