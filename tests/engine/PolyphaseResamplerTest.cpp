/*
 * Exercises a polyphase windowed-sinc rate converter from its arithmetic up to whole signals. The
 * lower tests pin down the ratio, the output length and the coefficient table; the upper ones feed
 * noise, DC, sines and impulses through resampleBuffer and compare the result with a direct sum, a
 * prediction or libsoxr. The helpers phasesFor and cutoffFor restate the converter's own choices,
 * so changing either choice there means changing it here too. The inner-product switch outlives
 * the call that sets it, which is why the test using it puts it back.
 */
#include "engine/PolyphaseResampler.h"

#include "support/TestSignals.h"

#include <gtest/gtest.h>
#include <soxr.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

using namespace meridon;

namespace
{
constexpr double pi = 3.141592653589793;

/** The phase count the conversion uses: the exact schedule when it is small enough. */
int phasesFor (double inRate, double outRate)
{
    // The exact flag alone is not enough: 44100 -> 48001 is exact but needs 48001 phases, so it
    // falls back to 4096 and a rounded phase, while 44100 -> 48000 keeps its 160.
    const auto ratio = rationalRatio (inRate, outRate);
    return ratio.exact && ratio.up <= 4096 ? (int) ratio.up : 4096;
}

// Cut-off as a fraction of the input's Nyquist frequency. Converting up it stays at 0.95;
// converting down it shrinks with the ratio, so 48000 -> 4000 gives 0.95 / 12 = 0.0791667.
double cutoffFor (double inRate, double outRate)
{
    return 0.95 * std::min (outRate / inRate, 1.0);
}

/** Least-squares fit of a sine of a known frequency (cycles per sample) to x[from, to): its
    amplitude and the RMS of what is left over. */
struct SineFit
{
    double amplitude, residualRms;
};

// Fits a cosine and a sine together, so the phase of the signal need not be known, and solves the
// 2 by 2 normal equations. The cross term cs keeps the fit right when the range holds no whole
// number of cycles. Needs to > from and a frequency other than 0 or half a cycle per sample, where
// every sine term is (nearly) zero and the determinant vanishes.
SineFit fitSine (const float* x, int from, int to, double cyclesPerSample)
{
    double cc = 0, ss = 0, cs = 0, xc = 0, xs = 0;
    for (int k = from; k < to; ++k)
    {
        const double w = 2 * pi * cyclesPerSample * k;
        const double c = std::cos (w), s = std::sin (w);
        cc += c * c;
        ss += s * s;
        cs += c * s;
        xc += x[k] * c;
        xs += x[k] * s;
    }
    const double det = cc * ss - cs * cs;
    const double a = (xc * ss - xs * cs) / det, b = (xs * cc - xc * cs) / det;
    // A second pass is needed because the residual depends on both finished coefficients. Anything
    // that is not the fitted sine ends up here: images, noise, or a tone at the wrong pitch.
    double residual = 0;
    for (int k = from; k < to; ++k)
    {
        const double w = 2 * pi * cyclesPerSample * k;
        const double e = x[k] - a * std::cos (w) - b * std::sin (w);
        residual += e * e;
    }
    return { std::hypot (a, b), std::sqrt (residual / (to - from)) };
}

// Sums in double so that long float signals lose no small terms; the range is half open and must
// not be empty.
double rms (const float* x, int from, int to)
{
    double sum = 0;
    for (int k = from; k < to; ++k)
        sum += (double) x[k] * x[k];
    return std::sqrt (sum / (to - from));
}

// Takes an amplitude ratio, not a power ratio. The floor turns a ratio of zero into -600 dB
// instead of minus infinity.
double toDb (double ratio) { return 20.0 * std::log10 (std::max (ratio, 1e-30)); }

// Both counts must be zero. A buffer of 2 channels and 0 samples is a valid result for an empty
// input, whereas 0 by 0 is how a refused or cancelled conversion shows itself.
bool isEmpty (const juce::AudioBuffer<float>& b) { return b.getNumChannels() == 0 && b.getNumSamples() == 0; }
} // namespace

//==============================================================================
TEST (PolyphaseResampler, BesselI0MatchesKnownValues)
{
    // Exact equality is fair here, since the function is exactly 1 at zero. The tolerance for 8.0
    // is wider because the value itself is several hundred times larger.
    EXPECT_EQ (besselI0 (0.0), 1.0);
    EXPECT_NEAR (besselI0 (1.0), 1.2660658777520082, 1e-15);
    EXPECT_NEAR (besselI0 (8.0), 427.56411572180474, 1e-9);
}

// The ratio is output over input in lowest terms: 48000 / 44100 divided through by 300 gives 160 /
// 147. Rates that cannot be used come back as 1 / 1 with exact false, which looks like equal rates
// unless the flag is read first.
TEST (PolyphaseResampler, RationalRatio)
{
    struct Case
    {
        double in, out;
        bool exact;
        std::int64_t up, down;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        { 44100, 48000, true, 160, 147 },
        { 48000, 44100, true, 147, 160 },
        { 96000, 48000, true, 1, 2 },
        { 48000, 4000, true, 1, 12 },
        { 44100, 4000, true, 40, 441 },
        { 44100, 48001, true, 48001, 44100 },
        { 44100.0000004, 47999.9999996, true, 160, 147 }, // within 1e-6 of whole
        { 44100.5, 48000, false, 1, 1 },
        { 44100.00001, 48000, false, 1, 1 },
        { 0, 48000, false, 1, 1 },
        { -44100, 48000, false, 1, 1 },
        { 44100, 0.4, false, 1, 1 },                     // rounds to 0
        { nan, 48000, false, 1, 1 },
        { 44100, inf, false, 1, 1 },
        { 1e300, 48000, false, 1, 1 },
    };
    for (const auto& c : cases)
    {
        const auto r = rationalRatio (c.in, c.out);
        EXPECT_EQ (r.exact, c.exact) << c.in << " -> " << c.out;
        EXPECT_EQ (r.up, c.up) << c.in << " -> " << c.out;
        EXPECT_EQ (r.down, c.down) << c.in << " -> " << c.out;
    }
}

// The length is n * out / in rounded up, so a trailing part of a sample still gets an output; zero
// or negative counts give zero.
TEST (PolyphaseResampler, ResampledLength)
{
    struct Case
    {
        std::int64_t n;
        double in, out;
        std::int64_t expected;
    };
    // The largest value is odd, so dividing by 48 leaves a remainder and rounding up adds one.
    // That result is above 2^53 and has no exact double, so the exact ratio has to be worked out
    // in integers.
    constexpr auto big = std::numeric_limits<std::int64_t>::max();
    const Case cases[] = {
        { 0, 44100, 48000, 0 },
        { -5, 44100, 48000, 0 },
        { 44100, 44100, 48000, 48000 },
        { 1, 44100, 48000, 2 },         // ceil (160 / 147)
        { 1, 48000, 44100, 1 },
        { 147, 44100, 48000, 160 },
        { 148, 44100, 48000, 162 },     // 161.09
        { 48000, 48000, 4000, 4000 },
        { 48001, 48000, 4000, 4001 },
        { 100, 44100.5, 48000, 109 },   // 108.84 in double
        { big, 1000, 1000000, big },    // saturates instead of overflowing
        { big / 2, 1000.5, 1000000, big },
        { big, 48000, 1000, big / 48 + 1 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (resampledLength (c.n, c.in, c.out), c.expected) << c.n << ", " << c.in << " -> " << c.out;
}

//==============================================================================
struct BankCase
{
    double in, out, cutoff;
    int taps, phases;
};

class PolyphaseBankTable : public ::testing::TestWithParam<BankCase>
{
};

TEST_P (PolyphaseBankTable, SizesAndShape)
{
    const auto c = GetParam();
    // Guards the helper itself: the table holds the cut-off rounded to seven decimals, hence the
    // tolerance.
    EXPECT_NEAR (cutoffFor (c.in, c.out), c.cutoff, 1e-7);
    ASSERT_EQ (phasesFor (c.in, c.out), c.phases);

    const PolyphaseFilterBank bank (c.phases, cutoffFor (c.in, c.out));
    // These stop the test on failure, because the loops below index the coefficients by the
    // expected sizes.
    ASSERT_EQ (bank.numPhases, c.phases);
    ASSERT_EQ (bank.tapsPerPhase, c.taps);
    ASSERT_EQ (bank.coefficients.size(), (size_t) c.phases * (size_t) c.taps);
    // Tap l reads the input at offset l + 1 - half from the current sample, so at phase 0 the last
    // tap lies exactly half a filter length away, on the window's edge. The first tap is one
    // sample nearer.
    EXPECT_EQ (bank.taps (0)[c.taps - 1], 0.0f) << "the window closes on the last tap of phase 0";

    // Tap half - 1 falls on the input sample at or before the output instant and tap half on the
    // one after it. Early phases therefore peak at the first and late ones at the second; midway
    // the two are equal.
    const int half = c.taps / 2;
    for (int p = 0; p < c.phases; ++p)
    {
        const float* h = bank.taps (p);
        double sum = 0;
        for (int j = 0; j < c.taps; ++j)
            sum += h[j];
        ASSERT_NEAR (sum, 1.0, 2e-6) << "phase " << p << " passes DC at unit gain";

        // The tap nearest the output instant is the largest; phase P - p mirrors phase p.
        const int peak = (int) (std::max_element (h, h + c.taps) - h);
        ASSERT_TRUE (peak == half - 1 || peak == half) << "phase " << p;
        // Phase 0 is left out because its mirror would be phase P, one past the end of the bank.
        if (p > 0)
        {
            const float* mirror = bank.taps (c.phases - p);
            for (int j = 0; j < c.taps; ++j)
                ASSERT_NEAR (mirror[c.taps - 1 - j], h[j], 1e-6f) << "phase " << p << ", tap " << j;
        }
    }
}

// The last two rows reach 4096 phases by different routes: 48001 is an exact ratio with too many
// phases, 44100.5 has no exact ratio at all. The rows with a single phase come from whole-number
// reductions, where each output lands on an input sample.
INSTANTIATE_TEST_SUITE_P (PolyphaseResampler, PolyphaseBankTable,
                          ::testing::Values (BankCase { 44100, 48000, 0.95, 102, 160 },
                                             BankCase { 48000, 44100, 0.8728125, 110, 147 },
                                             BankCase { 96000, 48000, 0.475, 204, 1 },
                                             BankCase { 48000, 4000, 0.0791667, 1214, 1 },
                                             BankCase { 44100, 4000, 0.0861679, 1116, 40 },
                                             BankCase { 44100, 48001, 0.95, 102, 4096 },
                                             BankCase { 44100.5, 48000, 0.95, 102, 4096 }));

//==============================================================================
// The vectorised inner product must give the plain formula: positions, phases and taps as stated,
// up to float rounding. The reference sums in double with the schedule computed from scratch.
TEST (PolyphaseResampler, OutputMatchesDirectFormula)
{
    struct Case
    {
        double in, out;
        int n;
    };
    // Odd and even output lengths, since outputs are computed in pairs.
    const Case cases[] = { { 44100, 48000, 3000 }, { 44100, 48000, 3001 }, { 48000, 44100, 3000 }, { 44100, 4000, 20000 },
                           { 44100.5, 48000, 120000 }, { 44100, 48001, 3000 }, { 22050, 96000, 1000 }, { 44100, 48000, 1 } };
    // Both code paths face the same reference, so a fault in only one of them is named by the
    // trace.
    for (const bool wide : { true, false })
    for (const auto& c : cases)
    {
        SCOPED_TRACE (wide ? "widest inner product" : "portable inner product");
        detail::allowWideInnerProduct (wide);
        const auto input = travone::test::makeNoise (2, c.n, 0.5f, 7);
        const auto output = resampleBuffer (input, c.in, c.out, {});
        // Put back before the first assertion, since a failing ASSERT leaves the test at once and
        // later tests would otherwise run with the wide path switched off.
        detail::allowWideInnerProduct (true);
        ASSERT_EQ (output.getNumChannels(), 2);
        ASSERT_EQ (output.getNumSamples(), resampledLength (c.n, c.in, c.out));

        const auto ratio = rationalRatio (c.in, c.out);
        const int phases = phasesFor (c.in, c.out);
        const PolyphaseFilterBank bank (phases, cutoffFor (c.in, c.out));
        const int taps = bank.tapsPerPhase, half = taps / 2;
        int wrappedPhases = 0;

        for (int ch = 0; ch < 2; ++ch)
        {
            // Worst error over the channel, relative to the size of the terms summed, so one bad
            // output is not averaged away.
            double worst = 0;
            for (int k = 0; k < output.getNumSamples(); ++k)
            {
                std::int64_t i, phase;
                // Integer schedule, free of drift. For 44100 -> 48000 output 2 is at 2 * 147 =
                // 294, which is input 1 and phase 134 of 160.
                if (ratio.exact && ratio.up == phases)
                {
                    i = (k * ratio.down) / ratio.up;
                    phase = (k * ratio.down) % ratio.up;
                }
                else
                {
                    // Without a usable exact schedule the position is computed afresh from k, not
                    // accumulated, and its fraction is rounded to the nearest phase.
                    const double pos = k * c.in / c.out;
                    i = (std::int64_t) std::floor (pos);
                    phase = std::lround (phases * (pos - std::floor (pos)));
                    // A fraction within half a phase step of 1 rounds up to the phase count, which
                    // the bank does not hold. With 4096 phases, 0.9999 gives 4095.6 and so 4096;
                    // the same instant is phase 0 of the next input sample.
                    if (phase == phases)
                    {
                        phase = 0;
                        ++i;
                        ++wrappedPhases;
                    }
                }
                double sum = 0, magnitude = 0;
                for (int l = 0; l < taps; ++l)
                {
                    // With 102 taps the filter covers inputs i - 50 to i + 51. Positions outside
                    // the input count as zeros, which matters at both ends and for the one-sample
                    // case.
                    const auto src = i + l + 1 - half;
                    const double x = src >= 0 && src < c.n ? input.getSample (ch, (int) src) : 0.0;
                    sum += x * bank.taps ((int) phase)[l];
                    magnitude += std::abs (x * bank.taps ((int) phase)[l]);
                }
                // Float rounding grows with the sum of absolute terms, not with the result, which
                // may cancel to nearly nothing. The tiny constant avoids 0 / 0 when every term is
                // zero.
                worst = std::max (worst, std::abs (output.getSample (ch, k) - sum) / (magnitude + 1e-30));
            }
            EXPECT_LT (worst, 1e-6) << c.in << " -> " << c.out << ", channel " << ch;
        }
        // Only a fraction in the last 1/8192 of a sample wraps, so the 44100.5 case is long, about
        // 130000 outputs, to make sure some do.
        if (! ratio.exact)
        {
            EXPECT_GT (wrappedPhases, 0) << "the case of a phase rounding up to the next sample is exercised";
        }
    }
}

// Each channel carries its own DC level (0.25, 0.5, 0.75), so swapped or repeated channels fail as
// well as a wrong gain.
TEST (PolyphaseResampler, LengthsChannelsAndDc)
{
    struct Case
    {
        double in, out;
        int n, channels, expected;
    };
    const Case cases[] = { { 44100, 48000, 44100, 2, 48000 }, { 44100, 48000, 1, 1, 2 }, { 48000, 44100, 1, 2, 1 },
                           { 96000, 48000, 9601, 3, 4801 }, { 48000, 4000, 48000, 1, 4000 } };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> dc (c.channels, c.n);
        for (int ch = 0; ch < c.channels; ++ch)
            juce::FloatVectorOperations::fill (dc.getWritePointer (ch), 0.25f * (float) (ch + 1), c.n);

        const auto out = resampleBuffer (dc, c.in, c.out);
        ASSERT_EQ (out.getNumChannels(), c.channels);
        ASSERT_EQ (out.getNumSamples(), c.expected) << c.in << " -> " << c.out << ", " << c.n;

        // Away from the ends, where the zeros around the input show, DC comes out at its level.
        const int edge = PolyphaseFilterBank (1, cutoffFor (c.in, c.out)).tapsPerPhase;
        for (int ch = 0; ch < c.channels; ++ch)
            for (int k = edge; k < c.expected - edge; ++k)
                ASSERT_NEAR (out.getSample (ch, k), 0.25f * (float) (ch + 1), 2e-6f) << ch << ", " << k;
        if (c.n > 2 * edge)
        {
            // The first output sits on the first input: the centre tap (about the cut-off) and the
            // half of the filter after it see the input, the half before it sees zeros.
            const double expected = 0.25 * (0.5 + 0.5 * cutoffFor (c.in, c.out));
            EXPECT_NEAR (out.getSample (0, 0), expected, 0.005) << c.in << " -> " << c.out;
        }
    }
}

// Rates within the rounding tolerance reduce to 1 / 1 and bypass the filter, which would otherwise
// alter the samples. No progress is reported on this path, so it cannot be cancelled.
TEST (PolyphaseResampler, EqualRatesReturnTheInputUntouched)
{
    const auto input = travone::test::makeNoise (2, 5000, 0.5f, 3);
    for (const double out : { 48000.0, 48000.0000005, 47999.9999995 })
    {
        int calls = 0;
        const auto result = resampleBuffer (input, 48000.0, out, [&] (float) { ++calls; return true; });
        EXPECT_TRUE (travone::test::bitIdentical (result, input)) << out;
        EXPECT_EQ (calls, 0);
    }

    // Nothing to convert is not an error: the channel count survives, unlike in a refusal.
    juce::AudioBuffer<float> none (2, 0);
    int calls = 0;
    const auto result = resampleBuffer (none, 44100.0, 48000.0, [&] (float) { ++calls; return true; });
    EXPECT_EQ (result.getNumChannels(), 2);
    EXPECT_EQ (result.getNumSamples(), 0);
    EXPECT_EQ (calls, 0);
}

// Refusals return a 0 by 0 buffer before the first progress call. The accepted range is 1000 to
// 1000000 Hz, and the pair 500, 500 shows that it is checked before the shortcut for equal rates.
TEST (PolyphaseResampler, RefusesInsaneRatesAndOversizedOutput)
{
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    const auto input = travone::test::makeNoise (1, 100, 0.5f, 3);
    const std::pair<double, double> rates[] = { { nan, 48000 }, { 48000, nan }, { inf, 48000 }, { 44100, -inf }, { 0, 48000 },
                                                { -44100, 48000 }, { 999, 48000 }, { 44100, 1.0e6 + 1 }, { 500, 500 } };
    for (const auto& [in, out] : rates)
    {
        int calls = 0;
        EXPECT_TRUE (isEmpty (resampleBuffer (input, in, out, [&] (float) { ++calls; return true; }))) << in << " -> " << out;
        EXPECT_EQ (calls, 0);
    }
    EXPECT_FALSE (isEmpty (resampleBuffer (input, 1000, 1.0e6))) << "the ends of the range are allowed";

    // 3 million samples at 1 kHz become 3 billion at 1 MHz: more than an AudioBuffer can hold.
    juce::AudioBuffer<float> longInput (1, 3000000);
    longInput.clear();
    // The length is refused up front: three billion exceeds the 2147483647 that an int sample
    // count can reach, and no progress call is made.
    int calls = 0;
    EXPECT_TRUE (isEmpty (resampleBuffer (longInput, 1000, 1.0e6, [&] (float) { ++calls; return true; })));
    EXPECT_EQ (calls, 0);
}

TEST (PolyphaseResampler, ProgressAndCancellation)
{
    const juce::AudioBuffer<float> input = travone::test::makeNoise (2, 50000, 0.5f, 9); // 100000 samples out
    std::vector<float> values;
    const auto out = resampleBuffer (input, 44100, 88200, [&] (float v) { values.push_back (v); return true; });
    ASSERT_EQ (out.getNumSamples(), 100000);
    // Progress is reported at the start of every 32768 outputs, channel after channel, each
    // channel being half the work: 32768 / 200000 = 0.16384. The second channel starts at 0.5,
    // which makes eight regular calls, and 1.0 follows as the ninth.
    const std::vector<double> expected = { 0, 0.16384, 0.32768, 0.49152, 0.5, 0.66384, 0.82768, 0.99152, 1.0 };
    ASSERT_EQ (values.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
        EXPECT_FLOAT_EQ (values[i], (float) expected[i]) << i;

    // Stopping at the first, the third and the last regular call; the final 1.0 is not a question.
    for (const int stopAt : { 1, 3, 8 })
    {
        int calls = 0;
        // Returns false on call number stopAt. Even at the eighth call, with 0.99152 done, the
        // caller gets an empty buffer and no partial result.
        const auto cancelled = resampleBuffer (input, 44100, 88200, [&] (float) { return ++calls < stopAt; });
        EXPECT_TRUE (isEmpty (cancelled)) << stopAt;
        EXPECT_EQ (calls, stopAt);
    }
    int calls = 0;
    // Only the closing call, with 1.0, returns false here.
    const auto finished = resampleBuffer (input, 44100, 88200, [&] (float v) { ++calls; return v < 1.0f; });
    EXPECT_EQ (finished.getNumSamples(), 100000) << "the result of the final call is ignored";
    EXPECT_EQ (calls, 9);
}

//==============================================================================
struct ResponseCase
{
    double in, out;
};

class PolyphaseResponse : public ::testing::TestWithParam<ResponseCase>
{
};

// Sines through the converter: flat passband to 0.85 of the lower Nyquist frequency, and above
// the output's Nyquist frequency (when converting down) nothing comes through.
TEST_P (PolyphaseResponse, PassbandFlatStopbandRemoved)
{
    const auto c = GetParam();
    // The lower of the two Nyquist frequencies bounds what both rates can carry, so the test tones
    // scale with it.
    const double lowerNyquist = 0.5 * std::min (c.in, c.out);
    const int edge = 2 * PolyphaseFilterBank (1, cutoffFor (c.in, c.out)).tapsPerPhase;
    // Half a second, and at least 10000 output samples between the edges.
    const int n = (int) std::max (std::lround (c.in * 0.5), std::lround ((10000 + 2 * edge) * c.in / c.out));

    for (const double fraction : { 0.002, 0.1, 0.3, 0.5, 0.7, 0.85 })
    {
        const double f = fraction * lowerNyquist;
        const auto out = resampleBuffer (travone::test::makeSine (1, n, c.in, f, 0.5f), c.in, c.out);
        const int m = out.getNumSamples();
        // The frequency is given per output sample, so the fit also proves that the pitch
        // survived: a shifted tone would land in the residual.
        const auto fit = fitSine (out.getReadPointer (0), edge, m - edge, f / c.out);
        EXPECT_NEAR (toDb (fit.amplitude / 0.5), 0.0, 0.01) << c.in << " -> " << c.out << " at " << f << " Hz";
        EXPECT_LT (toDb (fit.residualRms / 0.5), -70.0) << c.in << " -> " << c.out << " at " << f << " Hz: images or noise";
    }

    if (c.out < c.in)
    {
        for (const double fraction : { 1.05, 1.3, 1.8 })
        {
            const double f = fraction * lowerNyquist;
            // Tones too close to the input's own Nyquist frequency are passed over. For 48000 ->
            // 44100 a factor of 1.05 gives 23152.5 Hz, above the limit of 22800.
            if (f > 0.95 * 0.5 * c.in)
                continue;
            const auto out = resampleBuffer (travone::test::makeSine (1, n, c.in, f, 0.5f), c.in, c.out);
            // Measures everything left, at whatever frequency it folds to, so no fit is used. The
            // factor of root two turns an RMS into the amplitude of a sine, comparable with the
            // 0.5 that went in.
            const double level = rms (out.getReadPointer (0), edge, out.getNumSamples() - edge) * std::sqrt (2.0);
            EXPECT_LT (toDb (level / 0.5), -75.0) << c.in << " -> " << c.out << " at " << f << " Hz";
        }
    }
}

INSTANTIATE_TEST_SUITE_P (PolyphaseResampler, PolyphaseResponse,
                          ::testing::Values (ResponseCase { 44100, 48000 }, ResponseCase { 48000, 44100 },
                                             ResponseCase { 96000, 48000 }, ResponseCase { 48000, 96000 },
                                             ResponseCase { 22050, 48000 }, ResponseCase { 48000, 4000 },
                                             ResponseCase { 44100, 4000 }, ResponseCase { 44100.5, 48000 },
                                             ResponseCase { 44100, 48001 }, ResponseCase { 192000, 44100 }));

TEST (PolyphaseResampler, ImpulseLandsAtPredictedPosition)
{
    struct Case
    {
        double in, out;
        int at;
    };
    // Input 1470 maps to output 1600 exactly, while 1000 maps to 1088.44, between two outputs. The
    // positions keep well away from both ends so that the whole lobe is inside the output.
    const Case cases[] = { { 44100, 48000, 1470 }, { 44100, 48000, 1000 }, { 48000, 44100, 2000 }, { 44100.5, 48000, 3001 }, { 96000, 48000, 3001 } };
    for (const auto& c : cases)
    {
        juce::AudioBuffer<float> impulse (1, 6000);
        impulse.clear();
        impulse.setSample (0, c.at, 1.0f);
        const auto out = resampleBuffer (impulse, c.in, c.out);
        const float* y = out.getReadPointer (0);

        // The response is a symmetric lobe centred on input time c.at, that is output time
        // c.at * out / in: its largest sample is the nearest one and its centroid is that point.
        const double predicted = c.at * c.out / c.in;
        const auto peak = std::max_element (y, y + out.getNumSamples()) - y;
        EXPECT_LE (std::abs ((double) peak - predicted), 0.5) << c.in << " -> " << c.out << ", impulse at " << c.at;

        // The peak can only be right to half a sample; the centroid resolves the position far more
        // finely and would show a small constant delay.
        double weighted = 0, total = 0;
        for (int j = 0; j < out.getNumSamples(); ++j)
        {
            weighted += j * (double) y[j];
            total += y[j];
        }
        EXPECT_NEAR (weighted / total, predicted, 1e-3) << c.in << " -> " << c.out;
        // The impulse spreads over the outputs with a total of out / in, as there are that many
        // outputs per input: 1.088 for 44100 -> 48000.
        EXPECT_NEAR (total, c.out / c.in, 1e-3) << "unit DC gain";
    }
}

// An independent converter on band-limited noise: once aligned, the two agree to within -70 dB.
TEST (PolyphaseResampler, AgreesWithLibsoxr)
{
    struct Case
    {
        double in, out;
    };
    const Case cases[] = { { 44100, 48000 }, { 48000, 44100 }, { 96000, 44100 }, { 44100.5, 48000 } };
    for (const auto& c : cases)
    {
        // White noise low-passed at 0.8 of the lower Nyquist frequency by a long windowed sinc in double.
        const int n = (int) std::lround (c.in * 2);
        // The extra 2001 samples let the low-pass run off the end of the n outputs without reading
        // past the noise.
        const auto white = travone::test::makeNoise (1, n + 2001, 0.5f, 11);
        // The band stops at 0.8 of the lower Nyquist frequency, inside the 0.85 the response test
        // holds flat, so the two converters' different transition bands do not count as
        // disagreement.
        const double fc = 0.8 * 0.5 * std::min (c.in, c.out) / c.in; // cycles per sample
        std::vector<double> lowpass (2001);
        for (int j = 0; j < 2001; ++j)
        {
            const double m = j - 1000;
            // The centre tap takes the limit of the sinc, where the formula would divide zero by
            // zero.
            const double sinc = m == 0 ? 2 * fc : std::sin (2 * pi * fc * m) / (pi * m);
            // Dividing by 1001 and not 1000 keeps the outermost taps just inside the window, so
            // the square root stays above zero.
            const double u = m / 1001.0;
            lowpass[(size_t) j] = sinc * besselI0 (10.0 * std::sqrt (1 - u * u)) / besselI0 (10.0);
        }
        juce::AudioBuffer<float> input (1, n);
        for (int i = 0; i < n; ++i)
        {
            double sum = 0;
            for (int j = 0; j < 2001; ++j)
                sum += lowpass[(size_t) j] * white.getSample (0, i + j);
            input.setSample (0, i, (float) sum);
        }

        const auto ours = resampleBuffer (input, c.in, c.out);
        const int m = ours.getNumSamples();

        // Room to spare, since the other converter may round its length differently; done tells
        // how many samples it wrote.
        std::vector<float> theirs ((size_t) m + 1000);
        size_t done = 0;
        const auto quality = soxr_quality_spec (SOXR_HQ, 0);
        const auto error = soxr_oneshot (c.in, c.out, 1, input.getReadPointer (0), (size_t) n, nullptr, theirs.data(),
                                         theirs.size(), &done, nullptr, &quality, nullptr);
        ASSERT_EQ (error, nullptr) << error;
        ASSERT_GE ((int) done, m - 10);

        // Delay alignment: the integer lag with the smallest difference over the middle.
        const int from = 4000, to = m - 4000;
        const double signal = rms (ours.getReadPointer (0), from, to);
        double best = 1e30;
        int bestLag = 0;
        for (int lag = -20; lag <= 20; ++lag)
        {
            double sum = 0;
            for (int k = from; k < to; ++k)
            {
                const double e = (double) ours.getSample (0, k) - theirs[(size_t) (k + lag)];
                sum += e * e;
            }
            if (sum < best)
            {
                best = sum;
                bestLag = lag;
            }
        }
        // Relative to the signal's own RMS, so the level of the noise does not matter.
        const double residualDb = toDb (std::sqrt (best / (to - from)) / signal);
        EXPECT_LT (residualDb, -70.0) << c.in << " -> " << c.out << " (lag " << bestLag << ")";
        std::cout << "soxr " << c.in << " -> " << c.out << ": lag " << bestLag << ", residual " << residualDb << " dB\n";
    }
}

// An input read on demand (here a mix of two channels, as the aligner reads a reference) converts
// to exactly what the same input held whole converts to, and is only ever read inside its length.
TEST (PolyphaseResampler, InputReadOnDemandGivesTheSameSamples)
{
    struct Case
    {
        double in, out;
        int n;
    };
    // Long enough for many windows of input, odd and even output lengths, and equal rates.
    const Case cases[] = { { 48000, 4000, 200001 }, { 44100, 4000, 150000 }, { 44100, 48000, 50001 },
                           { 44100.5, 48000, 60000 }, { 96000, 48000, 30000 }, { 48000, 48000, 5000 }, { 48000, 4000, 7 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.in) + " -> " + juce::String (c.out) + ", " + juce::String (c.n) + " samples");
        const auto stereo = travone::test::makeNoise (2, c.n, 0.5f, 11);
        juce::AudioBuffer<float> mixed (1, c.n);
        // Must stay the same expression as in the reader below: the outputs are compared bit by
        // bit, and another order of float operations could change the last bit.
        for (int i = 0; i < c.n; ++i)
            mixed.setSample (0, i, (stereo.getSample (0, i) + stereo.getSample (1, i)) * 0.5f);

        bool inside = true;
        // The reader fills count samples from position first. The flag records any request outside
        // the input or for nothing at all, so the zeros around the input have to come from the
        // converter. The 7-sample case, far shorter than its 1214-tap filter, tests this hardest.
        const SampleReader read = [&] (int channel, std::int64_t first, int count, float* dest) {
            inside = inside && channel == 0 && first >= 0 && count > 0 && first + count <= c.n;
            for (int i = 0; i < count; ++i)
                dest[i] = (stereo.getSample (0, (int) first + i) + stereo.getSample (1, (int) first + i)) * 0.5f;
        };

        std::vector<float> viaBuffer, viaReader;
        const auto whole = resampleBuffer (mixed, c.in, c.out, [&] (float v) { viaBuffer.push_back (v); return true; });
        const auto streamed = resampleFrom (1, c.n, read, c.in, c.out, [&] (float v) { viaReader.push_back (v); return true; });

        EXPECT_TRUE (inside);
        // At equal rates this means neither route reports any progress.
        EXPECT_EQ (viaReader, viaBuffer) << "the same progress calls";
        ASSERT_EQ (streamed.getNumChannels(), 1);
        ASSERT_EQ (streamed.getNumSamples(), whole.getNumSamples());
        int differing = 0;
        // Compares bytes, so that even 0 and -0 count as different, and reports one total instead
        // of a failure per sample.
        for (int k = 0; k < whole.getNumSamples(); ++k)
            differing += std::memcmp (whole.getReadPointer (0) + k, streamed.getReadPointer (0) + k, sizeof (float)) != 0;
        EXPECT_EQ (differing, 0);
    }
}
