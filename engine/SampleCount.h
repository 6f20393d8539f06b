#pragma once

#include <cmath>
#include <limits>

namespace meridon
{

/** A duration in milliseconds as a sample count: nearest integer, halves away from zero, at
    least 1. lround is undefined for values an int cannot hold, so a nonsense rate still gives a
    usable length. */
inline int samplesForMilliseconds (double sampleRate, double ms) noexcept
{
    const double samples = sampleRate * ms / 1000.0;
    if (! (samples >= 1.0))
        return 1;
    if (samples >= (double) std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    return (int) std::lround (samples);
}

} // namespace meridon
