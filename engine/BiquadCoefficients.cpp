/*
 * Evaluates the power response of a second-order section and derives the two K-weighting stages
 * for a given sample rate. The stages are independent of each other; the loudness meter runs the
 * shelf first and feeds its output to the high-pass.
 */
#include "engine/BiquadCoefficients.h"

#include <cmath>
#include <complex>

namespace meridon
{

double BiquadCoefficients::magnitudeSquared (double frequencyHz, double sampleRate) const noexcept
{
    const double w = 2.0 * M_PI * frequencyHz / sampleRate;
    const auto z1 = std::polar (1.0, -w);
    const auto z2 = std::polar (1.0, -2.0 * w);
    const auto ratio = (b0 + b1 * z1 + b2 * z2) / (1.0 + a1 * z1 + a2 * z2);
    return ratio.real() * ratio.real() + ratio.imag() * ratio.imag();
}

// Both stages are bilinear transforms of the analog prototypes behind the 48 kHz table, with the
// prototype constants chosen so that 48 kHz reproduces that table exactly.
BiquadCoefficients kWeightingShelf (double sampleRate) noexcept
{
    // The tangent pre-warps the analog corner for the bilinear transform: at 48 kHz its argument
    // is about 0.1101 and K about 0.1105.
    const double K = std::tan (5284.078578647628 / sampleRate);
    const double Q = 0.7071752369554196;
    const double Vh = std::pow (10.0, 0.19999219269866736);
    const double Vb = std::pow (Vh, 0.4996667741545416);
    const double d = 1.0 + K / Q + K * K;

    BiquadCoefficients c;
    c.b0 = (Vh + Vb * K / Q + K * K) / d;
    c.b1 = 2.0 * (K * K - Vh) / d;
    c.b2 = (Vh - Vb * K / Q + K * K) / d;
    c.a1 = 2.0 * (K * K - 1.0) / d;
    c.a2 = (1.0 - K / Q + K * K) / d;
    return c;
}

BiquadCoefficients kWeightingHighPass (double sampleRate) noexcept
{
    const double K = std::tan (119.8061151453059 / sampleRate);
    const double Q = 0.5003270373238773;
    const double d = 1.0 + K / Q + K * K;

    BiquadCoefficients c;
    // The numerator sums to 0, which blocks DC. It is not divided by d, so the gain at Nyquist
    // equals d, about 1.005 at 48 kHz.
    c.b0 = 1.0;
    c.b1 = -2.0;
    c.b2 = 1.0;
    c.a1 = 2.0 * (K * K - 1.0) / d;
    c.a2 = (1.0 - K / Q + K * K) / d;
    return c;
}

} // namespace meridon
