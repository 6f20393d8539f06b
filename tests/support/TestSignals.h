#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace travone::test
{

/** A sine of the given peak amplitude on every channel. */
juce::AudioBuffer<float> makeSine (int numChannels, int numSamples, double sampleRate, double frequency,
                                   float amplitude, double phase = 0.0);

/** Uniform white noise in [-amplitude, amplitude], independent per channel, reproducible by seed. */
juce::AudioBuffer<float> makeNoise (int numChannels, int numSamples, float amplitude, std::uint32_t seed);

/** Broadband stereo material with a moving envelope: a waveform worth looking at, and one place
    where any excerpt of it matches (a cross-correlation has one clear peak). */
juce::AudioBuffer<float> pseudoMusic (int numSamples, std::uint32_t seed);

/** A stereo reference made darker (a one-pole low-pass), folded to mono and driven into a hard
    limit: a mix that differs from it in tonal balance, width and dynamics at once. */
juce::AudioBuffer<float> darkNarrowLimitedMix (const juce::AudioBuffer<float>& reference);

/** True when every sample of both buffers is identical, bit for bit. */
bool bitIdentical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b);

/** Counts samples that are NaN, infinite or subnormal. */
int countNonNormal (const juce::AudioBuffer<float>& buffer);

/** A folder under the build tree for files a test writes (TRAVONE_TEST_TMP, else the system temp). */
juce::File testTempFolder (const juce::String& name);

} // namespace travone::test
