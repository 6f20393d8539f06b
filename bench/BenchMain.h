#pragma once

#include <benchmark/benchmark.h>

#include <functional>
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

/** The worst single block of a real-time benchmark, for `ratio <name>_worst` (audio seconds of one
    iteration over the worst block's seconds). Runs block phases x repetitions times after the timed
    loop and keeps, for each position in the cycle of phases blocks, the fastest of its runs; the
    result is the slowest position. A block whose work is due at that position every cycle (a large
    partition's transform) shows; a preemption of this shared machine at one run does not. */
void reportWorstBlock (benchmark::State& state, const std::function<void()>& block, int phases, int repetitions = 24);

} // namespace travone::bench
