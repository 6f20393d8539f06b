/*
 * Compares the time this engine's resampler and libsoxr take to convert the same four minutes of
 * stereo noise from 44.1 to 48 kHz. Both functions fetch the shared input before their timed loop,
 * so generating it is not measured. The pair is registered only when TRAVONE_HAVE_REFERENCE_LIBS
 * is set.
 */
#include "BenchMain.h"

#include "engine/PolyphaseResampler.h"
#include "support/TestSignals.h"

#if TRAVONE_HAVE_REFERENCE_LIBS
 #include <soxr.h>
#endif

#include <vector>

namespace
{
constexpr double inRate = 44100.0, outRate = 48000.0;
constexpr int numSamples = 4 * 60 * 44100; // four minutes

// Built on the first call and kept for the rest of the run: 10,584,000 samples per channel.
const juce::AudioBuffer<float>& material()
{
    static const auto noise = travone::test::makeNoise (2, numSamples, 0.5f, 5);
    return noise;
}

void ours (benchmark::State& state)
{
    const auto& input = material();
    for (auto _ : state)
    {
        auto output = meridon::resampleBuffer (input, inRate, outRate, {});
        benchmark::DoNotOptimize (output.getReadPointer (0));
    }
}

#if TRAVONE_HAVE_REFERENCE_LIBS
// The same job through libsoxr's high-quality recipe on one thread: planar float in and out,
// the whole buffer in one call, as the decoder does with ours.
void theirs (benchmark::State& state)
{
    const auto& input = material();
    const auto outLength = (size_t) meridon::resampledLength (numSamples, inRate, outRate);
    // Allocated once outside the loop, with 64 samples to spare beyond the expected length.
    std::vector<float> left (outLength + 64), right (outLength + 64);
    const auto io = soxr_io_spec (SOXR_FLOAT32_S, SOXR_FLOAT32_S);
    const auto quality = soxr_quality_spec (SOXR_HQ, 0);
    const auto runtime = soxr_runtime_spec (1);
    for (auto _ : state)
    {
        const float* in[] = { input.getReadPointer (0), input.getReadPointer (1) };
        float* out[] = { left.data(), right.data() };
        size_t done = 0;
        // The capacity is counted per channel, hence left.size(). A null return means success.
        const auto error = soxr_oneshot (inRate, outRate, 2, in, (size_t) numSamples, nullptr, out, left.size(), &done,
                                         &io, &quality, &runtime);
        if (error != nullptr)
            state.SkipWithError (error);
        benchmark::DoNotOptimize (left.data());
    }
}

const bool registered = [] {
    travone::bench::registerComparison ("resample_vs_soxr_hq", ours, theirs);
    return true;
}();
#endif
} // namespace
