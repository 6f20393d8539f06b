#include "BenchMain.h"

#include "analysis/AnalysisEngine.h"
#include "support/TestSignals.h"

#include <memory>

namespace
{
constexpr double rate = 48000.0;
constexpr int seconds = 1;

/** The analysis thread's cost of one second of stereo 48 kHz audio on both sides: the rings are
    filled as the audio thread would, then one pass drains, analyses and publishes. */
void analysisPass (benchmark::State& state)
{
    auto engine = std::make_unique<meridon::analysis::AnalysisEngine>();
    engine->requestedSampleRate = rate;
    engine->processPending();

    const auto mix = travone::test::makeNoise (2, (int) rate * seconds, 0.3f, 1);
    const auto reference = travone::test::makeSine (2, (int) rate * seconds, rate, 440.0, 0.5f);

    for (auto _ : state)
    {
        engine->mix.capture.push (mix.getReadPointer (0), mix.getReadPointer (1), mix.getNumSamples());
        engine->reference.capture.push (reference.getReadPointer (0), reference.getReadPointer (1), reference.getNumSamples());
        benchmark::DoNotOptimize (engine->processPending());
    }
    state.counters["audio_seconds"] = seconds;
}

/** One side's spectrum analyser alone, for seeing where the time goes. */
void spectrumOnly (benchmark::State& state)
{
    auto analyser = std::make_unique<meridon::analysis::SpectrumAnalyser>();
    analyser->prepare (rate);
    const auto audio = travone::test::makeNoise (2, (int) rate * seconds, 0.3f, 2);
    for (auto _ : state)
    {
        analyser->push (audio.getReadPointer (0), audio.getReadPointer (1), audio.getNumSamples());
        benchmark::ClobberMemory();
    }
    state.counters["audio_seconds"] = seconds;
}

/** One side's loudness tracker alone. */
void loudnessOnly (benchmark::State& state)
{
    auto tracker = std::make_unique<meridon::analysis::LoudnessTracker>();
    tracker->prepare (rate);
    const auto audio = travone::test::makeNoise (2, (int) rate * seconds, 0.3f, 3);
    for (auto _ : state)
    {
        tracker->process (audio.getReadPointer (0), audio.getReadPointer (1), audio.getNumSamples());
        benchmark::ClobberMemory();
    }
    state.counters["audio_seconds"] = seconds;
}

const bool registered = [] {
    travone::bench::registerRealtime ("analysis_realtime", analysisPass);
    travone::bench::registerRealtime ("analysis_spectrum_side_realtime", spectrumOnly);
    travone::bench::registerRealtime ("analysis_loudness_side_realtime", loudnessOnly);
    return true;
}();
} // namespace
