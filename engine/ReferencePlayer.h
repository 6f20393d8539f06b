#pragma once

#include "references/ReferenceAudio.h"

#include <cstdint>

namespace meridon
{

/** Renders the active reference from a 64-bit sample position: wraps at the loop or file end in
    Free playback, crossfades whenever the read position jumps and ramps its gain when playback
    starts or stops, so that nothing clicks.

    Audio thread only (and prepare while audio is stopped). It holds the reference by raw pointer
    and never owns it: the hand-over keeps the reference alive while the audio thread announces it
    in use. The processor writes gainTarget (fadeLength = play, 0 = pause) and loopAllowed (true in
    Free, false in Sync playback) directly. */
class ReferencePlayer
{
public:
    /** fadeLength = max(1, round(sampleRate * ms / 1000)); forgets the reference; keeps play/pause. */
    void prepare (double sampleRate, double ms) noexcept;

    /** A different reference (told apart by its serial, since a freed reference's address may be
        reused) restarts at sample 0 and fades in; the same one changes nothing. */
    void setReference (const ReferenceAudio* newReference) noexcept;

    void clear() noexcept;

    /** (start, end) when 0 <= start < end, otherwise no loop. */
    void setLoop (std::int64_t start, std::int64_t end) noexcept;

    /** Moves the read position; crossfades from the old one unless the player is silent. */
    void seek (std::int64_t newPosition) noexcept;

    /** Moves the read position, always crossfading from the old one. */
    void jumpTo (std::int64_t newPosition) noexcept;

    /** Fills numSamples samples of numChannels (1 or 2) outputs. */
    void render (float* const* out, int numChannels, int numSamples) noexcept;

    /** Reads a run without fades: zeros outside the reference; a stereo reference folds to
        (L + R) / 2 on one output, a mono reference feeds every output. */
    void readBlock (std::int64_t fromPosition, float* const* out, int numChannels, int numSamples) const noexcept;

    /** One sample by the same rules as readBlock. */
    float sampleAt (std::int64_t fromPosition, int channel, int numChannels) const noexcept;

    const ReferenceAudio* reference = nullptr; // not owned; null = none
    int fadeLength = 240;                      // samples of a jump crossfade and of a gain ramp
    std::int64_t position = 0;                 // next reference sample to play
    std::int64_t fadeFrom = 0;                 // where the outgoing read stands during a jump crossfade
    int fadeRemaining = 0;                     // samples of the jump crossfade still to play
    int gain = 0;                              // current gain times fadeLength
    int gainTarget = 240;                      // fadeLength = playing, 0 = paused
    std::int64_t loopStart = 0;                // first sample of the loop
    std::int64_t loopEnd = 0;                  // sample after the loop
    bool loopAllowed = true;                   // wrap at the loop or file end (Free playback)

    std::uint64_t referenceSerial = 0;         // serial of reference; 0 = none
};

} // namespace meridon
