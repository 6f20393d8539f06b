/*
 * Times the search for a 15-second mono excerpt inside a long synthetic stereo reference and
 * checks that the reported offset is the exact cut position. Each case builds its reference,
 * averages a stretch of it to mono and times the search alone. Memory is sampled on both sides of
 * the timed loop, and the cases register themselves during static initialisation, before main runs
 * them.
 */
#include "BenchMain.h"

#include "engine/Aligner.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int excerptLength = 15 * 48000;

/** Broadband stereo material: noise through a one-pole low-pass whose corner and level change
    every few hundred milliseconds, so the spectrum and envelope move like music. */
juce::AudioBuffer<float> makeReference (int numFrames)
{
    juce::AudioBuffer<float> b (2, numFrames);
    std::uint32_t rng = 0x2468aceu;
    const auto uniform = [&rng] {
        rng ^= rng << 13;
        rng ^= rng >> 17;
        rng ^= rng << 5;
        return (float) rng / 4294967296.0f;
    };

    float state[2] {};
    float coefficient = 0.5f, gain = 0.3f;
    for (int i = 0; i < numFrames; ++i)
    {
        // 12000 frames are 250 ms at 48 kHz. Frame 0 matches too, so the starting coefficient and
        // gain are replaced before the first sample.
        if (i % 12000 == 0)
        {
            coefficient = 0.05f + 0.9f * uniform();
            gain = 0.05f + 0.5f * uniform();
        }
        const float common = uniform() - 0.5f;
        for (int c = 0; c < 2; ++c)
        {
            // The right channel shares 70 % of the left's noise, so the mono average differs from
            // either channel.
            const float x = c == 0 ? common : 0.7f * common + 0.3f * (uniform() - 0.5f);
            state[c] += coefficient * (x - state[c]);
            b.setSample (c, i, gain * state[c]);
        }
    }
    return b;
}

/** Kilobytes from a line of /proc/self/status ("VmHWM", "VmRSS"); 0 where unavailable. */
double statusKilobytes (const std::string& key)
{
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (key + ":", 0) == 0)
            return std::stod (line.substr (key.size() + 1));
    return 0.0;
}

/** Lets VmHWM restart from the current resident size (Linux 4.0 and later). */
bool resetPeak()
{
    std::ofstream clear ("/proc/self/clear_refs");
    clear << "5";
    return (bool) clear;
}

template <int Minutes>
void align (benchmark::State& state)
{
    const int numFrames = Minutes * 60 * 48000;
    const auto reference = makeReference (numFrames);
    // For 4 minutes this is 11520000 / 3 + 12345 = 3852345, which leaves ample room for the 720000
    // frames of the excerpt.
    const std::int64_t start = numFrames / 3 + 12345;
    std::vector<float> excerpt ((size_t) excerptLength);
    for (int i = 0; i < excerptLength; ++i)
        excerpt[(size_t) i] = (reference.getSample (0, (int) start + i) + reference.getSample (1, (int) start + i)) * 0.5f;

    // Read once the reference and the excerpt are filled, so that their pages belong to the
    // baseline and not to the search.
    const double residentBefore = statusKilobytes ("VmRSS");
    const bool peakReset = resetPeak();
    bool found = true;

    for (auto _ : state)
    {
        const auto r = meridon::Aligner::findExcerpt (reference, excerpt.data(), excerptLength, rate, nullptr);
        found = found && r.ok && r.offset == start;
        benchmark::DoNotOptimize (r);
    }

    const double referenceMB = (double) numFrames * 2.0 * sizeof (float) / 1048576.0;
    state.counters["audio_seconds"] = numFrames / rate;
    state.counters["reference_MB"] = referenceMB;
    // Without the restart, VmHWM could still hold the peak of an earlier case, so the counter is
    // left out.
    if (peakReset)
        state.counters["peak_MB_above_inputs"] = (statusKilobytes ("VmHWM") - residentBefore) / 1024.0;
    if (! found)
        state.SkipWithError ("the excerpt was not found at its position");
}

const bool registered = [] {
    travone::bench::registerRealtime ("align_4min", align<4>);
    travone::bench::registerRealtime ("align_30min", align<30>);
    return true;
}();
} // namespace
