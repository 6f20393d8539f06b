/*
 * Makes repeatable audio buffers for tests, compares and checks buffers, and provides a folder for
 * files. The signals depend only on their arguments: noise comes from a seeded generator, and the
 * music-like signal is that noise smoothed and given a moving level. The degraded mix is computed
 * from a reference buffer that the caller supplies.
 */
#include "support/TestSignals.h"

#include <cmath>
#include <random>

namespace travone::test
{

juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double sampleRate, double frequency,
                                   float amplitude, double phase)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);
    // Radians per sample: 1000 Hz at 48000 Hz gives about 0.131, a cycle of 48 samples.
    // Multiplying by the index avoids the rounding drift of a running sum.
    const double w = 2.0 * juce::MathConstants<double>::pi * frequency / sampleRate;
    for (int i = 0; i < numSamples; ++i)
    {
        const auto v = static_cast<float> (amplitude * std::sin (phase + w * i));
        for (int c = 0; c < numChannels; ++c)
            b.setSample (c, i, v);
    }
    return b;
}

juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, float amplitude, std::uint32_t seed)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    // One generator fills channel 0 completely before channel 1, so a different length also
    // changes what channel 1 receives.
    for (int c = 0; c < numChannels; ++c)
        for (int i = 0; i < numSamples; ++i)
            b.setSample (c, i, dist (rng));
    return b;
}

juce::AudioBuffer<float> darkNarrowLimitedMix (const juce::AudioBuffer<float>& reference)
{
    juce::AudioBuffer<float> mix (2, reference.getNumSamples());
    float lp = 0.0f;
    for (int i = 0; i < mix.getNumSamples(); ++i)
    {
        // Reads channels 0 and 1, so the reference needs at least two.
        const float mono = 0.5f * (reference.getSample (0, i) + reference.getSample (1, i));
        // Moves 8 % of the way to the input: a step to 1.0 gives 0.08, then 0.1536.
        lp += 0.08f * (mono - lp);
        // After the gain of 6, any level beyond about 0.0083 is clipped to 0.05.
        const float limited = juce::jlimit (-0.05f, 0.05f, lp * 6.0f);
        mix.setSample (0, i, limited);
        mix.setSample (1, i, limited);
    }
    return mix;
}

juce::AudioBuffer<float> pseudoMusic (int numSamples, std::uint32_t seed)
{
    auto b = makeNoise (2, numSamples, 0.5f, seed);
    float lp = 0.0f;
    for (int i = 0; i < numSamples; ++i)
    {
        // Swings between 0.3 and 1.0, repeating about every 24,166 samples.
        const float env = 0.3f + 0.7f * (float) std::abs (std::sin (i * 0.00013));
        for (int c = 0; c < 2; ++c)
        {
            // The state passes from left to right within each sample, so the two channels come out
            // correlated.
            lp = 0.7f * lp + 0.3f * b.getSample (c, i);
            b.setSample (c, i, env * lp);
        }
    }
    return b;
}

bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
        return false;
    // Comparing bytes tells 0.0 from -0.0 and accepts NaNs with equal bits, unlike ==.
    for (int c = 0; c < a.getNumChannels(); ++c)
        if (std::memcmp (a.getReadPointer (c), b.getReadPointer (c), sizeof (float) * (size_t) a.getNumSamples()) != 0)
            return false;
    return true;
}

int countNonNormal (const juce::AudioBuffer<float>& buffer)
{
    int n = 0;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
        {
            const auto v = buffer.getSample (c, i);
            // Zero is not subnormal, so silence counts as normal here.
            if (! std::isfinite (v) || std::fpclassify (v) == FP_SUBNORMAL)
                ++n;
        }
    return n;
}

juce::File testTempFolder (const juce::String& name)
{
    const auto env = juce::SystemStats::getEnvironmentVariable ("TRAVONE_TEST_TMP", {});
    auto base = env.isNotEmpty() ? juce::File (env) : juce::File::getSpecialLocation (juce::File::tempDirectory);
    auto dir = base.getChildFile (name);
    // An existing folder keeps its contents, so files from an earlier run may still be there.
    dir.createDirectory();
    return dir;
}

} // namespace travone::test
