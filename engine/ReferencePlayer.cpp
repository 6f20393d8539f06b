/*
 * Plays a reference recording into caller-supplied output channels, with gain ramps for starting
 * and stopping and crossfades wherever the play position jumps. render cuts each block into pieces
 * that end at the loop end, the end of the crossfade or the end of the block, so a single set of
 * rules holds within a piece. Each piece is read at position, blended with the audio still running
 * on from fadeFrom, then scaled by the gain ramp. Seeks and loop wraps only change this shared
 * state; the next rendered samples carry out the fade. Both gain and fadeRemaining count in
 * samples of fadeLength, which is why prepare resets them.
 */
#include "engine/ReferencePlayer.h"
#include "engine/SampleCount.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace meridon
{

namespace
{
constexpr auto maxPosition = std::numeric_limits<std::int64_t>::max();

// A Sync position follows the host and may sit anywhere in int64: stop at the end instead of
// wrapping around (that far out everything reads as zeros anyway).
std::int64_t advanced (std::int64_t position, std::int64_t by) noexcept
{
    // Subtracting from the maximum cannot overflow while by is not negative, which holds for the
    // callers here.
    return position > maxPosition - by ? maxPosition : position + by;
}
} // namespace

void ReferencePlayer::prepare (double sampleRate, double ms) noexcept
{
    fadeLength = samplesForMilliseconds (sampleRate, ms);
    clear();
    // gain runs from 0 to fadeLength, so a raised target has to move to the new length's full
    // value; clear leaves the target alone.
    gainTarget = gainTarget > 0 ? fadeLength : 0;
}

void ReferencePlayer::setReference (const ReferenceAudio* newReference) noexcept
{
    // The old pointer may already be dangling: compare serials, never dereference it.
    const auto newSerial = newReference != nullptr ? newReference->serial : 0;
    // Null and a reference whose serial is 0 compare equal by serial, hence the second test. On a
    // match only the pointer is refreshed, so playback continues at its position and gain.
    if (newSerial == referenceSerial && (newReference == nullptr) == (reference == nullptr))
    {
        reference = newReference;
        return;
    }

    reference = newReference;
    referenceSerial = newSerial;
    position = fadeFrom = 0;
    // A gain of 0 makes a new reference ramp up from silence, with no crossfade out of the old
    // one.
    fadeRemaining = gain = 0;
}

void ReferencePlayer::clear() noexcept
{
    reference = nullptr;
    referenceSerial = 0;
    position = fadeFrom = 0;
    fadeRemaining = gain = 0;
}

void ReferencePlayer::setLoop (std::int64_t start, std::int64_t end) noexcept
{
    if (start < end && start >= 0)
    {
        loopStart = start;
        loopEnd = end;
    }
    else
    {
        // An empty range stands for no loop; render then wraps over the whole reference.
        loopStart = loopEnd = 0;
    }
}

void ReferencePlayer::seek (std::int64_t newPosition) noexcept
{
    if (newPosition == position)
        return;

    // A crossfade is only needed when something is audible. At zero gain the position can simply
    // move.
    if (gain != 0)
    {
        fadeFrom = position;
        fadeRemaining = fadeLength;
    }
    else
    {
        fadeRemaining = 0;
    }
    position = newPosition;
}

void ReferencePlayer::jumpTo (std::int64_t newPosition) noexcept
{
    fadeFrom = position;
    fadeRemaining = fadeLength;
    position = newPosition;
}

void ReferencePlayer::readBlock (std::int64_t fromPosition, float* const* out, int numChannels, int numSamples) const noexcept
{
    if (numSamples <= 0)
        return;

    const auto& buffer = reference->buffer;
    const int refChannels = buffer.getNumChannels();
    const std::int64_t length = refChannels > 0 ? buffer.getNumSamples() : 0;

    // Written without negating or adding to fromPosition, which may be any int64.
    const int lead = fromPosition >= 0 ? 0 : (fromPosition <= -(std::int64_t) numSamples ? numSamples : (int) -fromPosition);
    const std::int64_t start = std::max<std::int64_t> (fromPosition, 0);
    // Bounded by numSamples, so the cast to int is exact. Reading 8 samples from -3 in a reference
    // of 4 gives lead 3, start 0, copy 4 and tail 1.
    const int copy = (int) std::min<std::int64_t> (numSamples - lead, std::max<std::int64_t> (length - start, 0));
    const int tail = numSamples - lead - copy;

    for (int c = 0; c < numChannels; ++c)
    {
        float* dest = out[c];
        if (lead > 0)
            juce::FloatVectorOperations::clear (dest, lead);

        if (copy > 0)
        {
            if (numChannels == 1 && refChannels >= 2)
            {
                juce::FloatVectorOperations::copy (dest + lead, buffer.getReadPointer (0, (int) start), copy);
                juce::FloatVectorOperations::add (dest + lead, buffer.getReadPointer (1, (int) start), copy);
                juce::FloatVectorOperations::multiply (dest + lead, 0.5f, copy);
            }
            else
            {
                // A reference with fewer channels than the output repeats its last one, so mono
                // feeds both sides.
                const int source = std::min (c, refChannels - 1);
                juce::FloatVectorOperations::copy (dest + lead, buffer.getReadPointer (source, (int) start), copy);
            }
        }

        if (tail > 0)
            juce::FloatVectorOperations::clear (dest + lead + copy, tail);
    }
}

// Follows the same channel mapping and mono averaging as readBlock, and returns zero outside the
// reference, so both sides of a crossfade match in level and layout.
float ReferencePlayer::sampleAt (std::int64_t fromPosition, int channel, int numChannels) const noexcept
{
    const auto& buffer = reference->buffer;
    const int refChannels = buffer.getNumChannels();
    if (refChannels <= 0 || fromPosition < 0 || fromPosition >= buffer.getNumSamples())
        return 0.0f;

    const int index = (int) fromPosition;
    if (numChannels == 1 && refChannels >= 2)
        return (buffer.getSample (0, index) + buffer.getSample (1, index)) * 0.5f;

    return buffer.getSample (std::min (channel, refChannels - 1), index);
}

void ReferencePlayer::render (float* const* out, int numChannels, int numSamples) noexcept
{
    if (numChannels <= 0 || numSamples <= 0)
        return;

    if (reference == nullptr)
    {
        for (int c = 0; c < numChannels; ++c)
            juce::FloatVectorOperations::clear (out[c], numSamples);
        return;
    }

    const int refChannels = reference->buffer.getNumChannels();
    const std::int64_t length = refChannels > 0 ? reference->buffer.getNumSamples() : 0;

    // At most two outputs by contract; a pointer array on the stack keeps this allocation-free.
    constexpr int maxOutputs = 2;
    jassert (numChannels <= maxOutputs);
    for (int c = maxOutputs; c < numChannels; ++c)
        juce::FloatVectorOperations::clear (out[c], numSamples);
    numChannels = std::min (numChannels, maxOutputs);
    float* piece[maxOutputs] = {};

    int t = 0;
    while (t < numSamples)
    {
        for (int c = 0; c < numChannels; ++c)
            piece[c] = out[c] + t;
        int u = numSamples - t;

        // Fully silent with no ramp pending: the position stays where it is.
        if (gain == 0 && gainTarget == 0)
        {
            for (int c = 0; c < numChannels; ++c)
                juce::FloatVectorOperations::clear (piece[c], u);
            return;
        }

        if (length == 0)
        {
            for (int c = 0; c < numChannels; ++c)
                juce::FloatVectorOperations::clear (piece[c], u);
            position = advanced (position, u);
            return;
        }

        if (loopAllowed)
        {
            // A loop starting beyond the reference is ignored, and one ending beyond it is cut
            // short: 100..500 in 300 samples plays 100..300.
            const bool loopInForce = loopStart < loopEnd && loopStart < length;
            const std::int64_t end = loopInForce ? std::min (loopEnd, length) : length;
            if (position >= end || position < 0)
            {
                // The target lies below end, so the next pass renders at least one sample and the
                // while loop cannot stall.
                jumpTo (loopInForce ? loopStart : 0);
                continue;
            }
            u = (int) std::min<std::int64_t> (u, end - position);
        }

        if (fadeRemaining > 0)
            u = std::min (u, fadeRemaining);

        readBlock (position, piece, numChannels, u);

        if (fadeRemaining > 0)
        {
            // Continues the fade across pieces and blocks. With fadeLength 4, a is 1 at the start
            // and the fourth sample gets 4/4 of a quarter turn: the new audio at full level, the
            // old at practically zero. The squares of the sine and cosine gains sum to 1, keeping
            // the power even for unrelated material.
            const int a = fadeLength - fadeRemaining + 1;
            for (int k = 0; k < u; ++k)
            {
                const float x = (float) (a + k) / (float) fadeLength * 1.5707964f;
                const float inGain = std::sin (x), outGain = std::cos (x);
                const auto from = advanced (fadeFrom, k);
                for (int c = 0; c < numChannels; ++c)
                    piece[c][k] = inGain * piece[c][k] + outGain * sampleAt (from, c, numChannels);
            }
            fadeFrom = advanced (fadeFrom, u);
            fadeRemaining -= u;
        }

        if (gain != gainTarget)
        {
            for (int k = 0; k < u; ++k)
            {
                // Stepping before use makes a ramp up begin at 1/fadeLength and end at exactly 1,
                // and a ramp down end at exactly 0. Once the target is reached, the rest of the
                // piece keeps that gain.
                if (gain != gainTarget)
                    gain += gain < gainTarget ? 1 : -1;
                const float g = (float) gain / (float) fadeLength;
                for (int c = 0; c < numChannels; ++c)
                    piece[c][k] *= g;
            }
        }

        position = advanced (position, u);
        t += u;
    }
}

} // namespace meridon
