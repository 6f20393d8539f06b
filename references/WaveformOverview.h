#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace meridon
{

/** Peak and RMS per 256-sample bin over all channels of one decoded buffer. Immutable once
    built and shared between the decoded audio, the library entry and the waveform view. */
struct WaveformOverview
{
    static constexpr int samplesPerBin = 256;

    double sampleRate = 0.0;
    std::int64_t numSamples = 0;
    std::vector<float> peak;   // largest |x| of the bin over all channels
    std::vector<float> rms;    // RMS over every sample of every channel in the bin

    /** Any thread; shares nothing. The last bin holds the remaining 1 to 256 samples. When
        `cancel` is given and set, it stops early and the overview is incomplete. */
    static WaveformOverview build (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                   const std::atomic<bool>* cancel = nullptr);
};

} // namespace meridon
