#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>

namespace meridon
{

struct WaveformOverview;

/** Largest sample magnitude a reference may hold (+24 dBFS). Decoded audio beyond it is not a
    real file, and the audio path never sends a reference sample beyond it to the host. */
constexpr float maxReferencePeak = 16.0f;

/** Measurements of one decoded reference. Loudness fields hold minus infinity until measured. */
struct ReferenceStats
{
    float integratedLufs = -std::numeric_limits<float>::infinity();
    float integratedLufsMono = -std::numeric_limits<float>::infinity();
    float loudnessRange = 0.0f;
    float peak = 0.0f;
    double durationSeconds = 0.0;
    double sourceSampleRate = 0.0;
    int sourceChannels = 0;
};

/** One decoded reference at the library's rate. Filled completely by the decoder and never
    changed afterwards, so the audio thread can read it through a raw pointer without a lock. */
struct ReferenceAudio
{
    ReferenceAudio() = default;
    ReferenceAudio (const ReferenceAudio&) = delete;
    ReferenceAudio& operator= (const ReferenceAudio&) = delete;

    juce::AudioBuffer<float> buffer;
    double sampleRate = 0.0;
    ReferenceStats stats;
    std::shared_ptr<const WaveformOverview> overview;

    /** Unique for the life of the process: the audio thread tells references apart by this, since
        a freed reference's address may be reused by the next one. */
    const std::uint64_t serial = makeSerial();

private:
    static std::uint64_t makeSerial() noexcept
    {
        static std::atomic<std::uint64_t> counter { 0 };
        return counter.fetch_add (1, std::memory_order_relaxed) + 1;
    }
};

} // namespace meridon
