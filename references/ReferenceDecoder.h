#pragma once

#include "references/ReferenceAudio.h"
#include "references/WaveformOverview.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <memory>

namespace meridon
{

/** File to ReferenceAudio: check, read at most two channels, resample to the target rate,
    measure, build the overview. Stateless; decode touches nothing but its arguments. */
namespace ReferenceDecoder
{
    /** Exactly one outcome: audio set (success), error set (failure) or cancelled. */
    struct Result
    {
        std::shared_ptr<const ReferenceAudio> audio;
        juce::String error;
        bool cancelled = false;
    };

    /** Loader thread. Blocking. `cancel` is read between blocks; `progress` (may be null) runs
        0..0.4 while reading, 0.4..0.85 while resampling and is 1 when done. */
    Result decode (const juce::File& file, double targetRate, const std::atomic<bool>& cancel,
                   std::atomic<float>* progress);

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
}

/** Loudness, range, peak and duration of a buffer; sourceSampleRate is 0 and sourceChannels
    the buffer's channel count. Any thread; allocates its meters and one scratch block. */
ReferenceStats measureReference (const juce::AudioBuffer<float>& buffer, double sampleRate);

} // namespace meridon
