#include "engine/BandSoloFilter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <ostream>
#include <vector>

using meridon::BandSoloFilter;

namespace
{
// Magnitude of the kernel's response at f Hz, by a direct DFT sum.
double magnitudeAt (const std::vector<float>& taps, double f, double fs)
{
    const double w = 2.0 * M_PI * f / fs;
    std::complex<double> sum = 0.0;
    for (size_t j = 0; j < taps.size(); ++j)
        sum += (double) taps[j] * std::polar (1.0, -w * (double) j);
    return std::abs (sum);
}

struct LengthCase
{
    double rate;
    int taps;
    int latency;
};

std::ostream& operator<< (std::ostream& os, const LengthCase& c) { return os << c.rate << " Hz"; }

class BandSoloLengths : public ::testing::TestWithParam<LengthCase>
{
};
} // namespace

TEST_P (BandSoloLengths, KernelLengthAndLatencyFollowTheRate)
{
    const auto c = GetParam();
    EXPECT_EQ (BandSoloFilter::firLengthFor (c.rate), c.taps);

    BandSoloFilter filter;
    filter.requestedMode = 1;
    filter.prepare (c.rate, 512, 2, -1);
    EXPECT_EQ (filter.firLength.load(), c.taps);
    EXPECT_EQ (filter.firLength / 2, c.latency);
    EXPECT_EQ (filter.currentMode, 1);
    EXPECT_EQ (filter.getModeFadeLength(), (int) std::lround (c.rate * 0.005));
}

INSTANTIATE_TEST_SUITE_P (Rates, BandSoloLengths,
                          ::testing::Values (LengthCase { 44100.0, 3763, 1881 }, LengthCase { 48000.0, 4095, 2047 },
                                             LengthCase { 96000.0, 8189, 4094 }, LengthCase { 192000.0, 16379, 8189 }));

TEST (BandSoloKernel, BeforePrepareTheDefaultsHold)
{
    BandSoloFilter filter;
    EXPECT_EQ (filter.firLength.load(), 4097);
    EXPECT_EQ (filter.getModeFadeLength(), 256);
    EXPECT_EQ (filter.currentMode, 0);
    EXPECT_EQ (filter.getLoadedBand(), -2);
}

// The band edges are the -6.02 dB points of each kernel (half amplitude, so neighbouring bands
// sum flat in linear phase), the pass band is unity and an octave outside the band is deep in
// the stop band.
TEST (BandSoloKernel, ResponseHasHalfGainAtTheEdgesUnityInsideAndStopOutside)
{
    const double stopBand = std::pow (10.0, -55.0 / 20.0);

    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        const int length = BandSoloFilter::firLengthFor (fs);
        for (int band = 0; band < 4; ++band)
        {
            SCOPED_TRACE (testing::Message() << "fs " << fs << " band " << band);
            const auto taps = BandSoloFilter::designBandKernel (band, fs, length);
            ASSERT_EQ ((int) taps.size(), length);

            const double lo = band == 0 ? 0.0 : meridon::kBandEdges[(size_t) band];
            const double hi = band == 3 ? 0.0 : meridon::kBandEdges[(size_t) band + 1];

            for (const double edge : { lo, hi })
            {
                if (edge > 0.0)
                {
                    EXPECT_NEAR (20.0 * std::log10 (magnitudeAt (taps, edge, fs)), -6.02, 0.1) << "edge " << edge;
                }
            }

            // Inside: the geometric middle, and for the open-ended bands DC or 15 kHz.
            const double inside = band == 0 ? 0.0 : band == 3 ? 15000.0 : std::sqrt (lo * hi);
            EXPECT_NEAR (magnitudeAt (taps, inside, fs), 1.0, 0.002) << "at " << inside;

            if (lo > 0.0)
            {
                EXPECT_LT (magnitudeAt (taps, lo / 2.0, fs), stopBand) << "below";
                EXPECT_LT (magnitudeAt (taps, 0.0, fs), stopBand) << "DC";
            }
            if (hi > 0.0)
            {
                EXPECT_LT (magnitudeAt (taps, hi * 2.0, fs), stopBand) << "above";
            }
        }
    }
}

TEST (BandSoloKernel, KernelsAreSymmetric)
{
    for (int band = -1; band < 4; ++band)
    {
        const auto taps = BandSoloFilter::designBandKernel (band, 48000.0, 4095);
        for (size_t j = 0; j < taps.size() / 2; ++j)
            ASSERT_EQ (taps[j], taps[taps.size() - 1 - j]) << "band " << band << " tap " << j;
    }
}

// Linear phase: the four bands add up to a pure delay of half the kernel, which is also what
// band -1 (band solo off) plays.
TEST (BandSoloKernel, FourBandsSumToTheDelayedUnitImpulse)
{
    for (const double fs : { 44100.0, 48000.0, 192000.0 })
    {
        const int length = BandSoloFilter::firLengthFor (fs);
        const int m = length / 2;

        std::vector<double> sum ((size_t) length, 0.0);
        for (int band = 0; band < 4; ++band)
        {
            const auto taps = BandSoloFilter::designBandKernel (band, fs, length);
            for (int j = 0; j < length; ++j)
                sum[(size_t) j] += taps[(size_t) j];
        }

        const auto pass = BandSoloFilter::designBandKernel (-1, fs, length);
        for (int j = 0; j < length; ++j)
        {
            const double impulse = j == m ? 1.0 : 0.0;
            ASSERT_NEAR (sum[(size_t) j], impulse, 1e-6) << "fs " << fs << " tap " << j;
            ASSERT_EQ (pass[(size_t) j], (float) impulse) << "fs " << fs << " tap " << j;
        }
    }
}

// Bands outside -1..3 (the timer passes the parameter's band unclamped) are clamped, never read
// past the edge table.
TEST (BandSoloKernel, OutOfRangeBandsAreClamped)
{
    EXPECT_EQ (BandSoloFilter::designBandKernel (7, 48000.0, 4095), BandSoloFilter::designBandKernel (3, 48000.0, 4095));
    EXPECT_EQ (BandSoloFilter::designBandKernel (-5, 48000.0, 4095), BandSoloFilter::designBandKernel (-1, 48000.0, 4095));
    EXPECT_EQ (BandSoloFilter::designBandKernel (0, 48000.0, 1).size(), 1u);
}
