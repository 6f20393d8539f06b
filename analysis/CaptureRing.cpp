/*
 * Moves stereo frames from a writing thread to a reading thread through a circular buffer.
 * juce::AbstractFifo hands out the index ranges; push and read copy the samples first and only
 * then move their own index, so neither side touches frames that the other still owns. A request
 * that crosses the end of the buffer comes back as two ranges.
 */
#include "analysis/CaptureRing.h"

#include <algorithm>

namespace meridon::analysis
{

CaptureRing::CaptureRing()
{
    buffer.clear();
    channels[0] = buffer.getWritePointer (0);
    channels[1] = buffer.getWritePointer (1);
}

int CaptureRing::push (const float* left, const float* right, int numFrames) noexcept
{
    if (numFrames <= 0)
        return 0;

    int start1, size1, start2, size2;
    // With the write index at 262140 and enough free space, 10 frames split into 4 at the end and
    // 6 from slot 0.
    fifo.prepareToWrite (numFrames, start1, size1, start2, size2);
    const int total = size1 + size2;
    if (total <= 0)
        return 0;

    std::copy (left, left + size1, channels[0] + start1);
    std::copy (right, right + size1, channels[1] + start1);
    std::copy (left + size1, left + total, channels[0] + start2);
    std::copy (right + size1, right + total, channels[1] + start2);

    fifo.finishedWrite (total);
    return total;
}

int CaptureRing::read (float* left, float* right, int maxFrames) noexcept
{
    if (maxFrames <= 0)
        return 0;

    int start1, size1, start2, size2;
    fifo.prepareToRead (maxFrames, start1, size1, start2, size2);
    const int total = size1 + size2;
    if (total <= 0)
        return 0;

    std::copy (channels[0] + start1, channels[0] + start1 + size1, left);
    std::copy (channels[1] + start1, channels[1] + start1 + size1, right);
    std::copy (channels[0] + start2, channels[0] + start2 + size2, left + size1);
    std::copy (channels[1] + start2, channels[1] + start2 + size2, right + size1);

    fifo.finishedRead (total);
    return total;
}

void CaptureRing::discardReady() noexcept
{
    fifo.finishedRead (fifo.getNumReady());
}

} // namespace meridon::analysis
