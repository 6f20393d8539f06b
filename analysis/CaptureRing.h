#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

namespace meridon::analysis
{

/** A stereo sample ring with one producer (the audio thread) and one consumer (the analysis thread).

    The read index is written only by the consumer and the write index only by the producer, each
    by an atomic store inside juce::AbstractFifo; one slot always stays free, so the ring holds at
    most capacity - 1 frames. Discarding is done by the consumer advancing its own index, never by
    resetting both indices under a running producer. */
class CaptureRing
{
public:
    static constexpr int capacity = 262144;

    CaptureRing();

    /** Audio thread only. Stores as many frames as fit and drops the rest; never waits, allocates or
        locks. Returns the number of frames stored. */
    int push (const float* left, const float* right, int numFrames) noexcept;

    /** Consumer only: frames ready to read. */
    int getNumReady() const noexcept { return fifo.getNumReady(); }

    /** Consumer only: copies up to maxFrames of the oldest frames out and releases them. Returns the
        number of frames copied. */
    int read (float* left, float* right, int maxFrames) noexcept;

    /** Consumer only: releases every frame that is ready. */
    void discardReady() noexcept;

    juce::AbstractFifo fifo { capacity };
    juce::AudioBuffer<float> buffer { 2, capacity };

private:
    // Taken once: AudioBuffer's accessors touch its clear flag, which the two threads would share.
    float* channels[2] {};
};

} // namespace meridon::analysis
