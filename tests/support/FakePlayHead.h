#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>

namespace travone::test
{

/** A host play head under a test's control: playing or stopped, time in samples, in seconds or
    none, or no position at all. */
struct FakePlayHead : juce::AudioPlayHead
{
    enum class Time { samples, seconds, none };

    bool present = true;
    bool playing = false;
    Time time = Time::samples;
    std::int64_t samples = 0;
    double seconds = 0.0;

    juce::Optional<PositionInfo> getPosition() const override
    {
        if (! present)
            return {};
        PositionInfo info;
        info.setIsPlaying (playing);
        if (time == Time::samples)
            info.setTimeInSamples (samples);
        else if (time == Time::seconds)
            info.setTimeInSeconds (seconds);
        return info;
    }
};

} // namespace travone::test
