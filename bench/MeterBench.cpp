/*
 * Compares the speed of the project's loudness meter with libebur128 on integrated loudness and
 * loudness range. The test signal is synthesised once and stored both planar and interleaved,
 * since the two meters take different layouts. Both are fed in equal pieces and report their
 * results as counters, so that a speed gain can be checked against the measured values. The pair
 * is registered when the reference library is available.
 */
#include "BenchMain.h"

#include "engine/LoudnessMeter.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <vector>

#if TRAVONE_HAVE_REFERENCE_LIBS
 #include <ebur128.h>
#endif

namespace
{
constexpr double rate = 48000.0;
constexpr int numFrames = 4 * 60 * 48000;
// The signal is 2812.5 pieces long, so the last call passes 2048 frames; the std::min in both
// loops takes care of that.
constexpr int piece = 4096;

/** Four minutes of stereo material: noise through a band-pass gliding between sections of
    different level, with a few silences; the same for both contenders. */
struct Material
{
    Material()
        : planar (2, numFrames), interleaved ((size_t) numFrames * 2)
    {
        std::uint32_t rng = 0x1234567u;
        const auto uniform = [&rng] {
            rng ^= rng << 13;
            rng ^= rng >> 17;
            rng ^= rng << 5;
            return (double) rng / 4294967296.0;
        };

        // The filter state lives outside the section loop and carries over from one section to the
        // next.
        double s1[2] {}, s2[2] {};
        int i = 0;
        while (i < numFrames)
        {
            // Sections last 1 to 6 seconds, and the last one is cut to fit the buffer.
            const int len = std::min (numFrames - i, (int) ((1.0 + 5.0 * uniform()) * rate));
            // About one section in ten is silent; the others lie between -40 and -8 dB.
            const double gain = uniform() < 0.1 ? 0.0 : std::pow (10.0, (-40.0 + 32.0 * uniform()) / 20.0);
            // Both ends of the glide fall between 100 and 8000 Hz, spread evenly on a logarithmic
            // scale.
            const double f0 = 100.0 * std::pow (80.0, uniform()), f1 = 100.0 * std::pow (80.0, uniform());
            meridon::BiquadCoefficients bp;
            for (int k = 0; k < len; ++k, ++i)
            {
                // Coefficients are renewed every 64 samples to save work; k = 0 matches, so they
                // are set before a section's first sample.
                if (k % 64 == 0)
                {
                    // The glide is geometric: from 100 to 6400 Hz, the halfway point is 100 x
                    // 64^0.5 = 800 Hz.
                    const double w = 2.0 * 3.141592653589793 * f0 * std::pow (f1 / f0, (double) k / len) / rate;
                    // This is a band-pass with a Q of 1 and unity gain at its centre, divided
                    // through by a0 as the recursion below expects.
                    const double alpha = std::sin (w) / 2.0, a0 = 1.0 + alpha;
                    bp = { alpha / a0, 0.0, -alpha / a0, -2.0 * std::cos (w) / a0, (1.0 - alpha) / a0 };
                }
                const double common = uniform() - 0.5;
                for (int c = 0; c < 2; ++c)
                {
                    const double x = c == 0 ? common : 0.6 * common + 0.4 * (uniform() - 0.5);
                    // Transposed direct form II: y needs the old s1, and s1 needs the old s2, so
                    // these three statements must keep their order.
                    const double y = bp.b0 * x + s1[c];
                    s1[c] = bp.b1 * x - bp.a1 * y + s2[c];
                    s2[c] = bp.b2 * x - bp.a2 * y;
                    const auto v = (float) (gain * 4.0 * (y + 0.3 * x));
                    planar.setSample (c, i, v);
                    interleaved[(size_t) (2 * i + c)] = v;
                }
            }
        }
    }

    juce::AudioBuffer<float> planar;
    std::vector<float> interleaved;
};

const Material& material()
{
    static const Material m;
    return m;
}

void oursMeter (benchmark::State& state)
{
    // The first call synthesises the signal, which is why it stands outside the timed loop.
    const auto& m = material();
    meridon::LoudnessMeter meter;
    for (auto _ : state)
    {
        // Preparing is part of the timed work, just as the reference creates and destroys its
        // state in each iteration.
        meter.prepare (rate, 2);
        for (int start = 0; start < numFrames; start += piece)
        {
            const float* ptrs[2] { m.planar.getReadPointer (0, start), m.planar.getReadPointer (1, start) };
            meter.process (ptrs, 2, std::min (piece, numFrames - start));
        }
        // Copies: this library's DoNotOptimize may hand a float back through the wrong register.
        double integrated = meter.integratedLufs, range = meter.loudnessRange;
        benchmark::DoNotOptimize (integrated);
        benchmark::DoNotOptimize (range);
    }
    state.counters["integrated"] = meter.integratedLufs;
    state.counters["range"] = meter.loudnessRange;
}

#if TRAVONE_HAVE_REFERENCE_LIBS
void referenceMeter (benchmark::State& state)
{
    const auto& m = material();
    double integrated = 0.0, range = 0.0;
    for (auto _ : state)
    {
        auto* st = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I | EBUR128_MODE_LRA);
        for (int start = 0; start < numFrames; start += piece)
            ebur128_add_frames_float (st, m.interleaved.data() + (size_t) start * 2, (size_t) std::min (piece, numFrames - start));
        ebur128_loudness_global (st, &integrated);
        ebur128_loudness_range (st, &range);
        benchmark::DoNotOptimize (integrated);
        benchmark::DoNotOptimize (range);
        ebur128_destroy (&st);
    }
    state.counters["integrated"] = integrated;
    state.counters["range"] = range;
}

const bool registered = [] {
    travone::bench::registerComparison ("meter_vs_ebur128", oursMeter, referenceMeter);
    return true;
}();
#endif
} // namespace
