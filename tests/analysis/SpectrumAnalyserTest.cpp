/*
 * Checks a spectrum analyser against values obtained by other means: closed-form filter gains, a
 * direct DFT, plain scans over the bins and hand-made sums. Samples enter through push, which cuts
 * them into half-overlapping frames; a frame that passes the silence gate adds its bin powers to a
 * running average and to a smoothed live state. The snapshot calls then turn either state into
 * levels relative to the K-weighted total, plus stereo figures per band. prepare has to come first
 * because it sizes the window and tables, while reset empties the sums and keeps those sizes. The
 * tests read the analyser's fields directly, so they depend on its frame timing and layout.
 */
#include "analysis/SpectrumAnalyser.h"

#include "support/RealtimeGuard.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

using namespace meridon::analysis;

namespace
{
constexpr double pi = 3.14159265358979323846;

// Gives a newly built analyser on every call, so sums and partly filled frames from one case
// cannot leak into the next.
std::unique_ptr<SpectrumAnalyser> preparedAnalyser (double rate)
{
    auto a = std::make_unique<SpectrumAnalyser>();
    a->prepare (rate);
    return a;
}

// Pushes the buffer in pieces, the last one shorter if need be. The default of 1000 does not
// divide a power-of-two frame, so frames have to be completed across push calls. A mono buffer
// supplies channel 0 to both inputs.
void feed (SpectrumAnalyser& a, const juce::AudioBuffer<float>& b, int piece = 1000)
{
    const int ch1 = b.getNumChannels() > 1 ? 1 : 0;
    for (int start = 0; start < b.getNumSamples(); start += piece)
    {
        const int n = std::min (piece, b.getNumSamples() - start);
        a.push (b.getReadPointer (0, start), b.getReadPointer (ch1, start), n);
    }
}

/** |H(e^jw)|^2 of a biquad, evaluated with real arithmetic (independent of the complex division). */
double biquadPowerGain (double b0, double b1, double b2, double a1, double a2, double f, double rate)
{
    const double w = 2.0 * pi * f / rate;
    // On the unit circle z^-1 is cos w - j sin w, which splits numerator and denominator into the
    // real and imaginary sums below. The leading denominator coefficient is taken as 1, so
    // coefficients must be passed in normalised form.
    const double nRe = b0 + b1 * std::cos (w) + b2 * std::cos (2.0 * w);
    const double nIm = -(b1 * std::sin (w) + b2 * std::sin (2.0 * w));
    const double dRe = 1.0 + a1 * std::cos (w) + a2 * std::cos (2.0 * w);
    const double dIm = -(a1 * std::sin (w) + a2 * std::sin (2.0 * w));
    return (nRe * nRe + nIm * nIm) / (dRe * dRe + dIm * dIm);
}

// The two filters run in series, so their power gains multiply. The result is a power ratio, not
// an amplitude, and goes to decibels with a factor of 10.
double kWeightPower (double f, double rate)
{
    const auto s = meridon::kWeightingShelf (rate);
    const auto h = meridon::kWeightingHighPass (rate);
    return biquadPowerGain (s.b0, s.b1, s.b2, s.a1, s.a2, f, rate) * biquadPowerGain (h.b0, h.b1, h.b2, h.a1, h.a2, f, rate);
}

/** Sines in every tonal band plus a little noise, different on the two channels. */
juce::AudioBuffer<float> richSignal (int numSamples, double rate, std::uint32_t seed = 7)
{
    // The noise puts some power between the tones, so bands and display points without a tone
    // still have a level to compare. A fixed seed makes the signal repeatable.
    auto b = travone::test::makeNoise (2, numSamples, 0.02f, seed);
    const struct { double f, aL, aR; } tones[] { { 40, 0.2, 0.1 }, { 110, 0.25, 0.2 }, { 330, 0.1, 0.15 }, { 1000, 0.2, 0.2 },
                                                  { 3100, 0.05, 0.08 }, { 7000, 0.03, 0.02 }, { 12500, 0.01, 0.02 } };
    for (int i = 0; i < numSamples; ++i)
        for (const auto& t : tones)
        {
            // A tone at or above half the rate would fold back: 12500 Hz sampled at 22050 Hz would
            // show up at 9550 Hz, in the wrong place for its band.
            if (t.f >= rate * 0.5)
                continue;
            const double ph = 2.0 * pi * t.f * i / rate;
            b.addSample (0, i, (float) (t.aL * std::sin (ph)));
            // The phase offset of 0.7 rad, along with unequal amplitudes, keeps the channels from
            // being scaled copies of each other, so the left-right cross terms are put to use.
            b.addSample (1, i, (float) (t.aR * std::sin (ph + 0.7)));
        }
    return b;
}
} // namespace

//==============================================================================
TEST (SpectrumAnalyserSizes, PerRate)
{
    struct Case { double rate; int order; };
    // The pairs around 24576 and 49152 sit on the switching points: 24576 / 4096 is exactly 6 Hz
    // and still gets order 12, while 24577 is just over and moves to 13. The order stops at 15, so
    // 384000 Hz has bins of about 11.7 Hz.
    const std::vector<Case> cases { { 8000, 12 }, { 22050, 12 }, { 24576, 12 }, { 24577, 13 }, { 32000, 13 }, { 44100, 13 },
                                    { 48000, 13 }, { 49152, 13 }, { 88200, 14 }, { 96000, 14 }, { 176400, 15 },
                                    { 192000, 15 }, { 384000, 15 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        EXPECT_EQ (fftOrderFor (c.rate), c.order);

        auto a = preparedAnalyser (c.rate);
        const int n = 1 << c.order;
        EXPECT_EQ (a->order, c.order);
        EXPECT_EQ (a->size, n);
        EXPECT_EQ (a->hop, n / 2);
        EXPECT_EQ (a->bins, n / 2 + 1);
        EXPECT_FLOAT_EQ (a->binWidth, (float) (c.rate / n));
        // One hop lasts n / 2 / rate seconds and the smoothing has a time constant of 1.5 s. At 48
        // kHz the hop is 4096 / 48000 = 0.0853 s, which gives 1 - exp(-0.0569) = 0.0553.
        EXPECT_NEAR (a->liveCoeff, 1.0 - std::exp (-(n / 2 / c.rate) / 1.5), 1e-12);
        EXPECT_EQ ((int) a->window.size(), n);
        EXPECT_EQ ((int) a->binWeight.size(), n / 2 + 1);
        EXPECT_EQ ((int) a->average.bins.size(), n / 2 + 1);
        // Order 15 is left out because it is the upper limit and may have wider bins, as at 384
        // kHz.
        if (c.order < 15)
        {
            EXPECT_LE (c.rate / n, 6.0);   // the smallest size whose bins are at most 6 Hz wide
        }
        // Half the size must be too coarse, or a smaller order would have done. Order 12 is left
        // out because it is the lower limit: at 8 kHz even 2048 points would give 3.9 Hz bins.
        if (c.order > 12)
        {
            EXPECT_GT (c.rate / (n / 2), 6.0);
        }

        // Periodic Hann: zero at the start, one at the middle, symmetric about it.
        EXPECT_EQ (a->window[0], 0.0f);
        EXPECT_NEAR (a->window[(size_t) n / 2], 1.0f, 1e-6f);
        EXPECT_NEAR (a->window[1], a->window[(size_t) n - 1], 1e-6f);
    }

    EXPECT_NEAR (preparedAnalyser (44100)->binWidth, 5.3833f, 1e-4f);
    EXPECT_NEAR (preparedAnalyser (48000)->liveCoeff, 0.0553, 1e-4);   // about 5.5 % per 85 ms hop
}

TEST (SpectrumAnalyserTables, KWeightingPerBin)
{
    // The 48 kHz coefficient table of the loudness standard, evaluated independently.
    const auto table48k = [] (double f) {
        // These coefficients hold at 48 kHz alone, since a digital filter's response scales with
        // its rate. That is why the comparison with this table is limited to that rate further
        // down.
        return biquadPowerGain (1.53512485958697, -2.69169618940638, 1.19839281085285, -1.69065929318241, 0.73248077421585, f, 48000.0)
               * biquadPowerGain (1.0, -2.0, 1.0, -1.99004745483398, 0.99007225036621, f, 48000.0);
    };

    for (const double rate : { 44100.0, 48000.0, 96000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        auto a = preparedAnalyser (rate);
        EXPECT_EQ (a->binWeight[0], 0.0f);   // the high-pass removes DC

        for (const double f : { 20.0, 40.0, 100.0, 1000.0, 4000.0, 10000.0, 19000.0 })
        {
            // The weight is tabulated at bin centres, so the expected value has to be taken there
            // and not at f. At 48 kHz, 1000 Hz is 170.67 bins, which rounds to bin 171 at 1001.95
            // Hz.
            const int k = (int) std::lround (f / a->binWidth);
            const double binF = (double) a->binWidth * k;
            // The tolerance is a fraction of the expected value, because the weights run from a
            // small fraction at 20 Hz to about 2.5 at 10 kHz and one absolute limit would not suit
            // both.
            EXPECT_NEAR (a->binWeight[(size_t) k], kWeightPower (binF, rate), 1e-6 * kWeightPower (binF, rate)) << f;
            if (rate == 48000.0)
            {
                EXPECT_NEAR (a->binWeight[(size_t) k], table48k (binF), 1e-6 * table48k (binF)) << f;
            }
        }

        // Analytic anchors of the curve: about +0.69 dB at 1 kHz (the standard's -0.691 offset
        // undoes it), the shelf's +4 dB plateau, and a steep cut in the lowest octave.
        const auto db = [&] (double f) { return 10.0 * std::log10 (a->binWeight[(size_t) std::lround (f / a->binWidth)]); };
        EXPECT_NEAR (db (1000.0), 0.69, 0.05);
        EXPECT_NEAR (db (10000.0), 4.0, 0.3);
        EXPECT_LT (db (20.0), -10.0);
    }
}

TEST (SpectrumAnalyserTables, StereoBandOfEachBin)
{
    auto a = preparedAnalyser (48000);   // 5.859375 Hz bins
    struct Case { int bin; int band; };
    // Each edge is tested by two neighbouring bins. Bin 25 lies at 146.5 Hz and bin 26 at 152.3
    // Hz, for instance, so the change from band 0 to band 1 must fall between them. A band of -1
    // marks a bin that counts towards no stereo band.
    for (const auto& c : std::vector<Case> { { 0, -1 }, { 3, -1 }, { 4, 0 }, { 25, 0 }, { 26, 1 }, { 170, 1 }, { 171, 2 },
                                             { 853, 2 }, { 854, 3 }, { 3413, 3 }, { 3414, -1 }, { 4096, -1 } })
        EXPECT_EQ (a->binStereoBand[(size_t) c.bin], c.band) << c.bin << " at " << c.bin * a->binWidth << " Hz";
}

TEST (SpectrumAnalyserTables, DisplayAndTonalBinRanges)
{
    for (const double rate : { 16000.0, 32000.0, 44100.0, 48000.0, 96000.0 })
    {
        SCOPED_TRACE (rate);
        auto a = preparedAnalyser (rate);
        const double bw = a->binWidth;
        const double nyquist = rate * 0.5;

        // Works out the expected range by brute force, so it shares no rounding or index
        // arithmetic with the tables under test.
        const auto check = [&] (const BinRange& r, double lo, double hi, const char* what) {
            SCOPED_TRACE (what);
            // The upper edge is cut at half the rate. When lo itself lies above that, as for a 10
            // kHz edge at a rate of 16 kHz, the width becomes zero instead of negative.
            const double hiC = std::min (hi, nyquist);
            ASSERT_LE (r.first, r.last);
            EXPECT_GE (r.first, 1);
            EXPECT_LE (r.last, a->bins - 1);
            EXPECT_NEAR (r.widthHz, std::max (hiC - lo, 0.0), 1e-3 * std::max (1.0, hi - lo));

            // Scan the bins for those whose frequency lies in [lo, hiC).
            int first = -1, last = -1;
            // The scan starts at bin 1, so DC belongs to no range. The lower edge is inclusive and
            // the upper one exclusive, which keeps a bin on a shared edge from being counted in
            // two adjoining bands.
            for (int k = 1; k < a->bins; ++k)
                if (k * bw >= lo && k * bw < hiC)
                {
                    if (first < 0)
                        first = k;
                    last = k;
                }

            if (first > 0)
            {
                EXPECT_EQ (r.first, first);
                EXPECT_EQ (r.last, last);
            }
            else
            {
                // An empty range falls back to the bin nearest the geometric centre of its edges.
                // A band from 10 kHz at a rate of 16 kHz gives sqrt(10000 * 8000) = 8944 Hz, or
                // bin 2290, and the clamp brings that to the last bin, 2048. A range is thus never
                // empty, and averaging over it never divides by zero.
                const int nearest = std::clamp ((int) std::lround (std::sqrt (lo * hiC) / bw), 1, a->bins - 1);
                EXPECT_EQ (r.first, nearest);
                EXPECT_EQ (r.last, nearest);
            }
        };

        for (int j = 0; j < kNumDisplayPoints; ++j)
        {
            // The points are spaced evenly on a logarithmic axis: j = 0 gives 20 Hz and j = 239
            // gives 20 kHz.
            const double f = 20.0 * std::pow (1000.0, j / 239.0);
            // A display point covers a third of an octave, a sixth to either side of its centre.
            // Neighbouring points are much closer than that, so their ranges overlap.
            check (a->displayRanges[(size_t) j], f * std::pow (2.0, -1.0 / 6.0), f * std::pow (2.0, 1.0 / 6.0), "display");
        }
        for (size_t t = 0; t < kTonalBands.size(); ++t)
            check (a->tonalRanges[t], kTonalBands[t].loHz, kTonalBands[t].hiHz, kTonalBands[t].name);
    }

    // The lowest display point at 48 kHz holds no bin frequency: the bin nearest 20 Hz stands for it.
    auto a = preparedAnalyser (48000);
    EXPECT_EQ (a->displayRanges[0].first, 3);
    EXPECT_EQ (a->displayRanges[0].last, 3);
    EXPECT_NEAR (a->displayRanges[0].widthHz, 20.0 * (std::pow (2.0, 1.0 / 6.0) - std::pow (2.0, -1.0 / 6.0)), 1e-3);

    // At 32 kHz "air" keeps 10 kHz up to half the rate.
    auto b = preparedAnalyser (32000);
    EXPECT_FLOAT_EQ (b->tonalRanges[6].widthHz, 6000.0f);
    // Bins are 32000 / 8192 = 3.90625 Hz wide, so 10 kHz falls exactly on bin 2560 and is
    // included. Bin 4096 lies exactly at half the rate and is excluded, which makes 4095 the last.
    EXPECT_EQ (b->tonalRanges[6].first, 2560);
    EXPECT_EQ (b->tonalRanges[6].last, 4095);
}

//==============================================================================
namespace
{
class SpectrumAgainstNaiveDft : public ::testing::TestWithParam<double>
{
};
} // namespace

TEST_P (SpectrumAgainstNaiveDft, DisplayAndTonalLevels)
{
    const double rate = GetParam();
    auto a = preparedAnalyser (rate);
    const int n = a->size;
    const int frames = 3;
    // The first frame needs n samples and each further one a hop, so this length yields exactly
    // three frames with nothing left over. At 48 kHz that is 8192 + 2 * 4096 = 16384 samples.
    const auto signal = richSignal (n + (frames - 1) * a->hop, rate);
    feed (*a, signal, 777);
    ASSERT_EQ (a->framesAnalysed, (std::uint64_t) frames);

    // Independent spectrum: periodic Hann in double and a direct DFT of every frame.
    std::vector<double> cosTable ((size_t) n), sinTable ((size_t) n), window ((size_t) n);
    for (int i = 0; i < n; ++i)
    {
        // One turn is tabulated in n steps, because the angle 2 pi i k / n depends only on i k
        // modulo n. The DFT below then needs no trigonometric call in its innermost loop, which
        // runs about 100 million times at 48 kHz.
        cosTable[(size_t) i] = std::cos (2.0 * pi * i / n);
        sinTable[(size_t) i] = std::sin (2.0 * pi * i / n);
        window[(size_t) i] = 0.5 - 0.5 * std::cos (2.0 * pi * i / n);
    }

    const int bins = n / 2 + 1;
    std::vector<double> power ((size_t) bins, 0.0);
    std::vector<double> xl ((size_t) n), xr ((size_t) n);
    for (int f = 0; f < frames; ++f)
    {
        for (int i = 0; i < n; ++i)
        {
            xl[(size_t) i] = signal.getSample (0, f * a->hop + i) * window[(size_t) i];
            xr[(size_t) i] = signal.getSample (1, f * a->hop + i) * window[(size_t) i];
        }
        for (int k = 0; k < bins; ++k)
        {
            double lre = 0, lim = 0, rre = 0, rim = 0;
            size_t idx = 0;
            for (int i = 0; i < n; ++i)
            {
                lre += xl[(size_t) i] * cosTable[idx];
                lim -= xl[(size_t) i] * sinTable[idx];
                rre += xr[(size_t) i] * cosTable[idx];
                rim -= xr[(size_t) i] * sinTable[idx];
                // Steps the table index by k, so it equals i k mod n without forming the product.
                // With n = 8 and k = 3 it goes 0, 3, 6, 1, 4.
                idx = (idx + (size_t) k) % (size_t) n;
            }
            // A bin's power is the mean of the two channels, summed over the frames. No scaling by
            // frame count or window is needed, because the levels are ratios in which such factors
            // cancel.
            power[(size_t) k] += 0.5 * (lre * lre + lim * lim + rre * rre + rim * rim);
        }
    }

    double total = 0.0;
    for (int k = 0; k < bins; ++k)
        total += kWeightPower ((double) a->binWidth * k, rate) * power[(size_t) k];

    // A level is the mean bin power in the range times the range's width in bins, divided by the
    // K-weighted total; the band's own power is not weighted. Using the width makes up for ranges
    // that do not fill whole bins: the first display point at 48 kHz has a single bin but is 4.63
    // Hz wide, so that bin counts 4.63 / 5.86 = 0.79 times.
    const auto expectedLevel = [&] (const BinRange& r) {
        double sum = 0.0;
        for (int k = r.first; k <= r.last; ++k)
            sum += power[(size_t) k];
        const double v = sum / (r.last - r.first + 1) * r.widthHz / a->binWidth;
        return 10.0 * std::log10 (v / total);
    };

    SpectrumSnapshot s;
    a->makeSnapshot (s, a->average, true);
    ASSERT_TRUE (s.valid);

    int compared = 0;
    for (int j = 0; j < kNumDisplayPoints; ++j)
    {
        // A point whose centre is at or above half the rate has no level, even where its lower
        // edge still reaches below that limit.
        if (SpectrumAnalyser::displayFrequency (j) >= rate * 0.5)
        {
            EXPECT_EQ (s.display[(size_t) j], -std::numeric_limits<float>::infinity()) << j;
            continue;
        }
        EXPECT_NEAR (s.display[(size_t) j], expectedLevel (a->displayRanges[(size_t) j]), 0.01) << "display point " << j;
        ++compared;
    }
    // Guards against a loop that skips nearly everything and passes without testing. At 22050 Hz
    // the points below 11025 Hz number 219.
    EXPECT_GT (compared, 200);

    for (size_t t = 0; t < kTonalBands.size(); ++t)
        EXPECT_NEAR (s.tonal[t], expectedLevel (a->tonalRanges[t]), 0.01) << kTonalBands[t].name;
}

// The two rates use different frame sizes, 4096 and 8192 samples, and at the lower one part of the
// display lies above half the rate.
INSTANTIATE_TEST_SUITE_P (Rates, SpectrumAgainstNaiveDft, ::testing::Values (22050.0, 48000.0));

//==============================================================================
TEST (SpectrumAnalyserLevels, SineLandsInItsTonalBand)
{
    struct Case { double rate; double frequency; int band; };
    const std::vector<Case> cases { { 48000, 110, 1 }, { 48000, 1000, 3 }, { 48000, 3000, 4 }, { 44100, 7000, 5 },
                                    { 48000, 15000, 6 }, { 96000, 350, 2 }, { 44100, 1000, 3 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.frequency);
        SCOPED_TRACE (c.rate);
        auto a = preparedAnalyser (c.rate);
        feed (*a, travone::test::makeSine (2, (int) c.rate * 2, c.rate, c.frequency, 0.5f));

        SpectrumSnapshot s;
        a->makeSnapshot (s, a->average, a->framesAnalysed > 0);
        ASSERT_TRUE (s.valid);

        // All of the power sits in one band, so its share of the K-weighted total is the inverse
        // of the K-weighting at the sine's frequency.
        EXPECT_NEAR (s.tonal[(size_t) c.band], -10.0 * std::log10 (kWeightPower (c.frequency, c.rate)), 0.1);
        for (int t = 0; t < kNumTonalBands; ++t)
            if (t != c.band)
            {
                // Bands without the tone hold just window leakage and rounding residue, so they
                // are held to a margin below the tone's band and not to a fixed level.
                EXPECT_LT (s.tonal[(size_t) t], s.tonal[(size_t) c.band] - 40.0f) << kTonalBands[(size_t) t].name;
            }
    }
}

TEST (SpectrumAnalyserLevels, ScaleInvariance)
{
    const auto signal = richSignal (48000 * 3, 48000);
    auto base = preparedAnalyser (48000);
    feed (*base, signal);
    SpectrumSnapshot baseAverage, baseLive;
    base->makeSnapshots (baseAverage, baseLive);
    ASSERT_TRUE (baseAverage.valid);

    // Gain multiplies the band powers and the K-weighted total alike, so it cancels from the
    // ratios. The quietest gain must still pass the silence gate, or the validity assertion below
    // fails.
    for (const float gain : { 0.02f, 0.5f, 4.0f, 100.0f })
    {
        SCOPED_TRACE (gain);
        auto scaled = signal;
        scaled.applyGain (gain);
        auto a = preparedAnalyser (48000);
        feed (*a, scaled);

        SpectrumSnapshot average, live;
        a->makeSnapshots (average, live);
        for (const auto* pair : { &average, &live })
        {
            // The loop runs over addresses, so comparing the pointer tells which reference
            // snapshot belongs to this one.
            const auto& ref = pair == &average ? baseAverage : baseLive;
            ASSERT_TRUE (pair->valid);
            for (int j = 0; j < kNumDisplayPoints; ++j)
                if (std::isfinite (ref.display[(size_t) j]))
                {
                    EXPECT_NEAR (pair->display[(size_t) j], ref.display[(size_t) j], 1e-3) << j;
                }
            for (int t = 0; t < kNumTonalBands; ++t)
                EXPECT_NEAR (pair->tonal[(size_t) t], ref.tonal[(size_t) t], 1e-3) << t;
            for (int b = 0; b < kNumStereoBands; ++b)
            {
                EXPECT_NEAR (pair->stereo[(size_t) b].sideRatio, ref.stereo[(size_t) b].sideRatio, 1e-5);
                EXPECT_NEAR (pair->stereo[(size_t) b].correlation, ref.stereo[(size_t) b].correlation, 1e-5);
            }
        }
    }
}

TEST (SpectrumAnalyserLevels, ThirtyTwoKilohertzAndWhollyAboveHalfTheRate)
{
    for (const double rate : { 32000.0, 16000.0 })
    {
        SCOPED_TRACE (rate);
        auto a = preparedAnalyser (rate);
        feed (*a, travone::test::makeNoise (2, (int) rate * 2, 0.3f, 3));
        SpectrumSnapshot s;
        a->makeSnapshot (s, a->average, true);
        ASSERT_TRUE (s.valid);

        for (int j = 0; j < kNumDisplayPoints; ++j)
            EXPECT_EQ (std::isfinite (s.display[(size_t) j]), SpectrumAnalyser::displayFrequency (j) < rate * 0.5) << j;

        // "air" at 32 kHz spans 10 to 16 kHz; at 16 kHz it lies wholly above half the rate.
        EXPECT_EQ (std::isfinite (s.tonal[6]), rate == 32000.0);
        // Band 5 takes in 7 kHz, which is below half of either rate, so some of it always remains.
        EXPECT_TRUE (std::isfinite (s.tonal[5]));
    }
}

//==============================================================================
namespace
{
struct StereoCase
{
    const char* what;
    float leftGain, rightGain;   // of a shared noise
    float independentRight;      // of a second, independent noise added to the right
    // With channel powers ll and rr and cross power lr, the expected values fit sideRatio = (ll +
    // rr - 2 lr) / (2 (ll + rr)) and correlation = lr / sqrt(ll rr). For the right at half level,
    // ll = 1, rr = 0.25 and lr = 0.5, which gives 0.25 / 2.5 = 0.1 and 0.5 / 0.5 = 1.
    float sideRatio, correlation, tolerance;
};

class SpectrumStereoStatistics : public ::testing::TestWithParam<StereoCase>
{
};
} // namespace

TEST_P (SpectrumStereoStatistics, EveryBandAverageAndLive)
{
    const auto& c = GetParam();
    const int n = 48000 * 4;
    // The two noises use different seeds. With equal seeds the second would repeat the first, and
    // the case of independent channels would turn into identical ones.
    const auto shared = travone::test::makeNoise (1, n, 0.3f, 11);
    const auto other = travone::test::makeNoise (1, n, 0.3f, 12);
    juce::AudioBuffer<float> b (2, n);
    for (int i = 0; i < n; ++i)
    {
        b.setSample (0, i, c.leftGain * shared.getSample (0, i));
        b.setSample (1, i, c.rightGain * shared.getSample (0, i) + c.independentRight * other.getSample (0, i));
    }

    auto a = preparedAnalyser (48000);
    feed (*a, b);
    SpectrumSnapshot average, live;
    a->makeSnapshots (average, live);

    for (const auto* s : { &average, &live })
    {
        SCOPED_TRACE (s == &average ? "average" : "live");
        ASSERT_TRUE (s->valid);
        for (int band = 0; band < kNumStereoBands; ++band)
        {
            EXPECT_NEAR (s->stereo[(size_t) band].sideRatio, c.sideRatio, c.tolerance) << kStereoBandNames[(size_t) band];
            EXPECT_NEAR (s->stereo[(size_t) band].correlation, c.correlation, c.tolerance) << kStereoBandNames[(size_t) band];
        }
    }
}

// The first five cases are fixed ratios of one noise and hold almost to rounding. Independent
// noises cancel only on average, and the lowest band has just 22 bins (4 to 25) while the live
// view leans on recent frames, so that case needs the wide tolerance.
INSTANTIATE_TEST_SUITE_P (
    Cases, SpectrumStereoStatistics,
    ::testing::Values (StereoCase { "identical", 1.0f, 1.0f, 0.0f, 0.0f, 1.0f, 1e-6f },
                       StereoCase { "inverted", 1.0f, -1.0f, 0.0f, 1.0f, -1.0f, 1e-6f },
                       StereoCase { "left only", 1.0f, 0.0f, 0.0f, 0.5f, 0.0f, 1e-6f },
                       StereoCase { "right only", 0.0f, 1.0f, 0.0f, 0.5f, 0.0f, 1e-6f },
                       StereoCase { "right at half level", 1.0f, 0.5f, 0.0f, 0.1f, 1.0f, 1e-5f },
                       StereoCase { "independent channels", 1.0f, 0.0f, 1.0f, 0.5f, 0.0f, 0.12f }));

TEST (SpectrumStereoStatisticsDefaults, SilenceAndBandsWithoutPower)
{
    auto a = preparedAnalyser (48000);
    juce::AudioBuffer<float> silence (2, 48000 * 2);
    silence.clear();
    feed (*a, silence);
    EXPECT_EQ (a->framesAnalysed, 0u);
    EXPECT_FALSE (a->liveValid);

    SpectrumSnapshot average, live;
    a->makeSnapshots (average, live);
    for (const auto* s : { &average, &live })
    {
        EXPECT_FALSE (s->valid);
        for (const auto& band : s->stereo)
        {
            // A band without power reports the figures of a mono signal, no side and full
            // correlation, which avoids a division of zero by zero.
            EXPECT_EQ (band.sideRatio, 0.0f);
            EXPECT_EQ (band.correlation, 1.0f);
        }
        for (const float v : s->display)
            EXPECT_EQ (v, -std::numeric_limits<float>::infinity());
    }

    // A hand-made accumulation: power everywhere except stereo band 3, and band 2 on the left only.
    SpectrumAccumulator acc;
    acc.bins.assign ((size_t) a->bins, 1.0);
    // Band 1 is a right channel at half amplitude: (4 + 1 - 2 * 2) / (2 * 5) = 0.1 and 2 / sqrt(4
    // * 1) = 1. Band 2 has power on one side alone, where the correlation's denominator is zero
    // and 0 is expected. Band 3 has none at all and takes the defaults of 0 and 1.
    acc.ll = { 4.0, 4.0, 4.0, 0.0 };
    acc.rr = { 4.0, 1.0, 0.0, 0.0 };
    acc.lr = { 4.0, 2.0, 0.0, 0.0 };
    SpectrumSnapshot s;
    a->makeSnapshot (s, acc, true);
    ASSERT_TRUE (s.valid);
    EXPECT_FLOAT_EQ (s.stereo[0].sideRatio, 0.0f);
    EXPECT_FLOAT_EQ (s.stereo[0].correlation, 1.0f);
    EXPECT_FLOAT_EQ (s.stereo[1].sideRatio, 0.1f);
    EXPECT_FLOAT_EQ (s.stereo[1].correlation, 1.0f);
    EXPECT_FLOAT_EQ (s.stereo[2].sideRatio, 0.5f);
    EXPECT_FLOAT_EQ (s.stereo[2].correlation, 0.0f);
    EXPECT_EQ (s.stereo[3].sideRatio, 0.0f);
    EXPECT_EQ (s.stereo[3].correlation, 1.0f);

    // No K-weighted power (only the DC bin, which the weighting removes): invalid.
    SpectrumAccumulator dcOnly;
    dcOnly.bins.assign ((size_t) a->bins, 0.0);
    dcOnly.bins[0] = 1.0;
    // The flag says there is data, yet a weighted total of zero must still make the snapshot
    // invalid. s still holds finite levels from the call before, so this also shows that old
    // values are overwritten.
    a->makeSnapshot (s, dcOnly, true);
    EXPECT_FALSE (s.valid);
    EXPECT_EQ (s.tonal[3], -std::numeric_limits<float>::infinity());
}

//==============================================================================
TEST (SpectrumAnalyserGate, MeanSquareThreshold)
{
    // A constant on the left only: the frame's mean square over both channels is c^2 / 2.
    const double threshold = std::sqrt (2.0 * SpectrumAnalyser::silenceThreshold);
    struct Case { double factor; std::uint64_t frames; };
    for (const auto& c : std::vector<Case> { { 0.999, 0 }, { 1.001, 1 }, { 0.5, 0 }, { 2.0, 1 } })
    {
        auto a = preparedAnalyser (48000);
        std::vector<float> left ((size_t) a->size, (float) (threshold * c.factor)), right ((size_t) a->size, 0.0f);
        a->push (left.data(), right.data(), a->size);
        EXPECT_EQ (a->framesAnalysed, c.frames) << c.factor;
        EXPECT_EQ (a->liveValid, c.frames > 0) << c.factor;
    }
}

TEST (SpectrumAnalyserGate, SilentFramesLeaveTheAccumulationsAlone)
{
    auto a = preparedAnalyser (48000);
    const int n = a->size;
    const auto tone = richSignal (n, 48000);
    feed (*a, tone);
    juce::AudioBuffer<float> silence (2, n);
    silence.clear();
    feed (*a, silence);
    // The frame starting half-way through the signal still holds it; the next ones are silent.
    ASSERT_EQ (a->framesAnalysed, 2u);

    // These are copies, taken so that the later state can be compared with them. The comparison is
    // exact: a silent frame must not even make the live values decay.
    const auto average = a->average.bins;
    const auto live = a->live.bins;
    const auto ll = a->live.ll;
    feed (*a, silence);
    feed (*a, silence);
    EXPECT_EQ (a->framesAnalysed, 2u);
    EXPECT_EQ (a->average.bins, average);
    EXPECT_EQ (a->live.bins, live);
    EXPECT_EQ (a->live.ll, ll);
}

//==============================================================================
TEST (SpectrumAnalyserAccumulation, AverageSumsAndLiveSmooths)
{
    const double rate = 48000;
    auto probe = preparedAnalyser (rate);
    const int n = probe->size, hop = probe->hop;
    // The length gives exactly two frames, the second beginning one hop in.
    auto signal = richSignal (n + hop, rate);
    // Make the second frame clearly different: louder highs in its last half.
    for (int i = n; i < n + hop; ++i)
        signal.addSample (0, i, (float) (0.3 * std::sin (2.0 * pi * 9000.0 * i / rate)));

    // Each frame on its own.
    auto first = preparedAnalyser (rate);
    first->push (signal.getReadPointer (0), signal.getReadPointer (1), n);
    auto second = preparedAnalyser (rate);
    // Starting one hop in gives this analyser the same samples as the second frame of the
    // continuous run, so its sums are that frame's contribution alone.
    second->push (signal.getReadPointer (0, hop), signal.getReadPointer (1, hop), n);
    ASSERT_EQ (first->framesAnalysed, 1u);
    ASSERT_EQ (second->framesAnalysed, 1u);

    // The first frame after a reset sets the live values outright.
    EXPECT_EQ (first->live.bins, first->average.bins);
    EXPECT_EQ (first->live.lr, first->average.lr);
    SpectrumSnapshot average, live;
    first->makeSnapshots (average, live);
    EXPECT_TRUE (average.valid);
    EXPECT_TRUE (live.valid);

    auto both = preparedAnalyser (rate);
    feed (*both, signal, 333);
    ASSERT_EQ (both->framesAnalysed, 2u);

    const double d = both->liveCoeff;
    for (int k = 0; k < both->bins; ++k)
    {
        const double p1 = first->average.bins[(size_t) k], p2 = second->average.bins[(size_t) k];
        // The absolute 1e-12 is there for bins with almost no power, where a purely relative limit
        // would shrink towards zero.
        EXPECT_NEAR (both->average.bins[(size_t) k], p1 + p2, 1e-9 * (p1 + p2) + 1e-12) << k;
        // Live moves from the old value towards the new one by the share d. With p1 = 1, p2 = 3
        // and d = 0.0553 it becomes 1.11, whereas the average holds the sum, 4.
        EXPECT_NEAR (both->live.bins[(size_t) k], p1 + (p2 - p1) * d, 1e-9 * (p1 + p2) + 1e-12) << k;
    }
    for (size_t b = 0; b < (size_t) kNumStereoBands; ++b)
    {
        const double l1 = first->average.ll[b], l2 = second->average.ll[b];
        EXPECT_NEAR (both->average.ll[b], l1 + l2, 1e-9 * (l1 + l2));
        EXPECT_NEAR (both->live.ll[b], l1 + (l2 - l1) * d, 1e-9 * (l1 + l2));
        const double x1 = first->average.lr[b], x2 = second->average.lr[b];
        // Cross terms can be negative, unlike powers, so the tolerance is built from magnitudes; a
        // negative tolerance could never be met.
        EXPECT_NEAR (both->average.lr[b], x1 + x2, 1e-9 * (std::abs (x1) + std::abs (x2)));
        EXPECT_NEAR (both->live.lr[b], x1 + (x2 - x1) * d, 1e-9 * (std::abs (x1) + std::abs (x2)));
    }
}

TEST (SpectrumAnalyserAccumulation, LiveFollowsTheSignalWhileTheAverageRemembers)
{
    const double rate = 48000;
    auto a = preparedAnalyser (rate);
    feed (*a, travone::test::makeSine (2, (int) rate * 20, rate, 100.0, 0.5f));
    feed (*a, travone::test::makeSine (2, (int) rate * 20, rate, 8000.0, 0.5f));

    SpectrumSnapshot average, live;
    a->makeSnapshots (average, live);
    // 20 s is about 13 time constants: the live view has forgotten the bass.
    EXPECT_LT (live.tonal[1], live.tonal[5] - 40.0f);
    // The average weighs both halves alike: both bands hold a large share.
    EXPECT_GT (average.tonal[1], -6.0f);
    EXPECT_GT (average.tonal[5], -6.0f);
}

TEST (SpectrumAnalyserAccumulation, ResetClearsStatisticsAndThePartialFrame)
{
    auto a = preparedAnalyser (48000);
    const int n = a->size;
    const auto signal = richSignal (n * 3, 48000);
    feed (*a, signal);
    ASSERT_GT (a->framesAnalysed, 0u);

    // This leaves the analyser one sample short of its next frame, the state in which a reset that
    // kept old samples would be easiest to notice.
    a->push (signal.getReadPointer (0), signal.getReadPointer (1), n - 1);
    a->reset();
    EXPECT_EQ (a->framesAnalysed, 0u);
    EXPECT_FALSE (a->liveValid);
    EXPECT_EQ (a->frameFill, 0);
    for (const double v : a->average.bins)
        ASSERT_EQ (v, 0.0);

    SpectrumSnapshot average, live;
    a->makeSnapshots (average, live);
    EXPECT_FALSE (average.valid);
    EXPECT_FALSE (live.valid);

    // The samples held before the reset are gone: a full frame is needed again.
    a->push (signal.getReadPointer (0), signal.getReadPointer (1), n - 1);
    EXPECT_EQ (a->framesAnalysed, 0u);
    // The single sample completes the frame, which shows that counting started again from zero at
    // the reset.
    a->push (signal.getReadPointer (0, n - 1), signal.getReadPointer (1, n - 1), 1);
    EXPECT_EQ (a->framesAnalysed, 1u);
    EXPECT_EQ (a->size, n);   // sizes and tables survive
}

TEST (SpectrumAnalyserAccumulation, FramesAndSnapshotsAllocateNothing)
{
    for (const double rate : { 22050.0, 48000.0, 192000.0 })
    {
        SCOPED_TRACE (rate);
        auto a = preparedAnalyser (rate);
        const auto signal = richSignal (a->size * 3, rate);
        // The signal and the snapshots are created outside the guarded statements, so their own
        // allocations are not measured. One push of three frame lengths completes several frames,
        // which puts the overlap handling under the guard too.
        EXPECT_REALTIME_SAFE (a->push (signal.getReadPointer (0), signal.getReadPointer (1), signal.getNumSamples()));
        EXPECT_GT (a->framesAnalysed, 0u);
        SpectrumSnapshot average, live;
        EXPECT_REALTIME_SAFE (a->makeSnapshots (average, live));
        EXPECT_REALTIME_SAFE (a->reset());
    }
}
