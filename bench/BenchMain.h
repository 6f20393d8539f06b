#pragma once

#include <benchmark/benchmark.h>

#include <string>

namespace travone::bench
{

/** Registers a pair of benchmarks, ours and the reference doing the same job on the same input.
    After the run, travone-bench prints `ratio <name> <our speed / reference speed>`; both
    functions must process the same amount of work per iteration. */
void registerComparison (const std::string& name, void (*ours) (benchmark::State&), void (*reference) (benchmark::State&));

/** Registers one benchmark whose ratio is seconds of audio processed per second of CPU: the
    function reports the audio seconds per iteration with state.counters["audio_seconds"]. */
void registerRealtime (const std::string& name, void (*fn) (benchmark::State&));

} // namespace travone::bench
