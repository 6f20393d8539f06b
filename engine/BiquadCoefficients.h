#pragma once

namespace meridon
{

/** A second-order section H(z) = (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
    The default is a pass-through. Plain data: safe to copy on any thread. */
struct BiquadCoefficients
{
    double b0 = 1.0;
    double b1 = 0.0;
    double b2 = 0.0;
    double a1 = 0.0;
    double a2 = 0.0;

    /** |H(e^jw)|^2 at frequencyHz, with w = 2 pi frequencyHz / sampleRate, by complex division. */
    double magnitudeSquared (double frequencyHz, double sampleRate) const noexcept;
};

/** The K-weighting pre-filter's high shelf (stage 1) at the given rate. At 48 kHz it equals the
    published coefficient table; at other rates it is derived from the same analog prototype. */
BiquadCoefficients kWeightingShelf (double sampleRate) noexcept;

/** The K-weighting filter's high-pass (stage 2) at the given rate; its numerator is 1, -2, 1. */
BiquadCoefficients kWeightingHighPass (double sampleRate) noexcept;

} // namespace meridon
