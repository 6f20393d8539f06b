#pragma once

namespace meridon
{

/** Modified Bessel function of the first kind, order 0, by its power series; shapes the Kaiser
    windows of the resampler and the band-solo kernels. */
inline double besselI0 (double x) noexcept
{
    const double h = x * 0.5;
    double sum = 1.0, term = 1.0;
    for (int k = 1; k <= 63; ++k)
    {
        const double r = h / k;
        term *= r * r;
        sum += term;
        if (term < sum * 1e-17)
            break;
    }
    return sum;
}

} // namespace meridon
