#include "engine/AlignmentCapture.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace meridon
{

bool AlignmentCapture::arm (double rate)
{
    disarm();

    const double length = std::isfinite (rate) && rate > 0.0 ? std::floor (rate * captureSeconds) : 0.0;
    if (length < 1.0 || length > (double) std::numeric_limits<int>::max())
        return false;

    // No writer can be running now (disarm waited), so the storage and the audio thread's own
    // fields may be reset; the armed store below publishes them.
    samples.assign ((size_t) length, 0.0f);
    writePosition.store (0);
    startPosition = nextHostPosition = capturedStart = 0;
    sampleRate = rate;
    state.store ((int) CaptureState::armed);
    return true;
}

void AlignmentCapture::disarm() noexcept
{
    state.store ((int) CaptureState::idle);
    while (writerActive.load())
        std::this_thread::yield();
}

bool AlignmentCapture::takeExcerpt (std::vector<float>& excerpt, std::int64_t& excerptStart)
{
    if (! isFull())
        return false;

    // Nothing writes while full: the audio thread records only when armed or capturing.
    excerpt = samples;
    excerptStart = capturedStart;
    disarm();
    return true;
}

float AlignmentCapture::fillFraction() const noexcept
{
    if (samples.empty())
        return 0.0f;
    return (float) ((double) writePosition.load (std::memory_order_relaxed) / (double) samples.size());
}

void AlignmentCapture::capture (const juce::AudioBuffer<float>& block, int numChannels, bool syncMode, bool hostPlaying,
                                bool hostPositionValid, std::int64_t hostPosition) noexcept
{
    numChannels = std::min (numChannels, block.getNumChannels());
    if (! syncMode || ! hostPlaying || ! hostPositionValid || numChannels < 1)
        return;

    writerActive.store (true);
    int observed = state.load();
    if (observed != (int) CaptureState::armed && observed != (int) CaptureState::capturing)
    {
        writerActive.store (false);
        return;
    }

    const int blockLength = block.getNumSamples();
    const int size = (int) samples.size();
    int start = writePosition.load (std::memory_order_relaxed);

    if (observed == (int) CaptureState::armed || hostPosition != nextHostPosition)
    {
        // From the state read above only: a cancel or restart made since then wins.
        if (! state.compare_exchange_strong (observed, (int) CaptureState::capturing))
        {
            writerActive.store (false);
            return;
        }
        observed = (int) CaptureState::capturing;
        startPosition = hostPosition;
        start = 0;
    }

    const int n = std::max (0, std::min (size - start, blockLength));
    const float* left = block.getReadPointer (0);
    const float* right = block.getReadPointer (numChannels > 1 ? 1 : 0);
    float* dest = samples.data() + start;
    for (int i = 0; i < n; ++i)
    {
        // One NaN or infinity would make every correlation of the search NaN; as silence it
        // costs the match nothing.
        const float v = (left[i] + right[i]) * 0.5f;
        dest[i] = std::isfinite (v) ? v : 0.0f;
    }

    // A host position near the end of the 64-bit range must not overflow: saturated, the next
    // block starts a new run, as after any jump.
    if (__builtin_add_overflow (hostPosition, (std::int64_t) blockLength, &nextHostPosition))
        nextHostPosition = std::numeric_limits<std::int64_t>::max();
    writePosition.store (start + n, std::memory_order_relaxed);

    if (start + n >= size)
    {
        capturedStart = startPosition;
        state.compare_exchange_strong (observed, (int) CaptureState::full);
    }

    writerActive.store (false);
}

} // namespace meridon
