/*
 * Steps a position between 0 (mix) and length (reference), deriving both gains from it whenever it
 * changes.
 */
#include "engine/ABCrossfade.h"
#include "engine/SampleCount.h"

#include <cmath>
#include <limits>

namespace meridon
{

void ABCrossfade::prepare (double sampleRate, double ms) noexcept
{
    length = samplesForMilliseconds (sampleRate, ms);
    // A reference target is stored as the length itself, so it must follow a new length: left at
    // 720 of 1440, it would rest at mid-fade.
    target = target > 0 ? length : 0;
    position = target;
    updateGains();
}

std::pair<float, float> ABCrossfade::next() noexcept
{
    if (position != target)
    {
        position += position < target ? 1 : -1;
        updateGains();
    }
    return { mixGain, referenceGain };
}

void ABCrossfade::snapToTarget() noexcept
{
    position = target;
    updateGains();
}

void ABCrossfade::updateGains() noexcept
{
    // The ends are set exactly, as a float cosine of pi / 2 is not quite zero.
    if (position <= 0)
    {
        mixGain = 1.0f;
        referenceGain = 0.0f;
    }
    else if (position >= length)
    {
        mixGain = 0.0f;
        referenceGain = 1.0f;
    }
    else
    {
        const double x = (double) position / (double) length * 3.141592653589793 / 2.0;
        mixGain = (float) std::cos (x);
        referenceGain = (float) std::sin (x);
    }
}

} // namespace meridon
