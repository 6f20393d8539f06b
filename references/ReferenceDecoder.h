#pragma once

#include "references/ReferenceAudio.h"
#include "references/WaveformOverview.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace meridon
{

/** File to ReferenceAudio: check, read at most two channels, resample to the target rate,
    measure, build the overview. Stateless; decode touches nothing but its arguments. */
/** Sample memory held by the decodes of one loader, so that decodes in flight count against
    the library's budget like the audio it keeps. Shared by the loader's jobs; any thread. */
class DecodeMemory
{
public:
    /** A decode that holds nothing yet (`alreadyHeld` 0) waits while others hold memory and
        adding `bytes` would take the total over the limit; a decode alone, or one growing what
        it already holds, goes ahead. False when cancel was set while waiting. */
    bool reserve (std::int64_t bytes, std::int64_t alreadyHeld, const std::atomic<bool>& cancel);
    void release (std::int64_t bytes) noexcept;

    std::int64_t bytesInFlight() const noexcept { return inFlight.load(); }

    std::atomic<std::int64_t> limit { 1610612736 };

private:
    std::atomic<std::int64_t> inFlight { 0 };
};

namespace ReferenceDecoder
{
    /** Exactly one outcome: audio set (success), error set (failure) or cancelled. */
    struct Result
    {
        std::shared_ptr<const ReferenceAudio> audio;
        juce::String error;
        bool cancelled = false;
    };

    /** Loader thread. Blocking. `cancel` is read while opening, between blocks, while
        resampling, measuring and building the overview, so a cancelled decode ends promptly;
        `progress` (may be null) runs 0..0.4 while reading, 0.4..0.85 while resampling and is 1
        when done. `memory` (may be null) is charged with the sample buffers while they are built. */
    Result decode (const juce::File& file, double targetRate, const std::atomic<bool>& cancel,
                   std::atomic<float>* progress, DecodeMemory* memory = nullptr);

    /** The file has one of the accepted extensions (any letter case). */
    bool isSupported (const juce::File& file);

    /** "*.wav;*.wave;..." for file choosers. */
    juce::String getWildcardFilter();

    /** A manager with the framework's basic formats registered. */
    std::unique_ptr<juce::AudioFormatManager> createFormatManager();

    /** True only for a regular file (or a link to one): a FIFO or a device would block or never
        end when read, so it counts as no file at all. */
    bool isRegularFile (const juce::File& file);

    /** Longest accepted file, in seconds. */
    constexpr double maxDurationSeconds = 1800.0;

    /** More channels than any real file has; such a header is refused before anything is read. */
    constexpr unsigned int maxChannels = 64;
}

/** Loudness, range, peak and duration of a buffer; sourceSampleRate is 0 and sourceChannels
    the buffer's channel count. Any thread; allocates its meters and one scratch block. When
    `cancel` is given and set, it stops early and its readings mean nothing. */
ReferenceStats measureReference (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                 const std::atomic<bool>* cancel = nullptr);

} // namespace meridon
