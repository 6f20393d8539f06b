#include "engine/LoudnessMeter.h"

#include "support/RealtimeGuard.h"
#include "support/TestSignals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

using meridon::BiquadCoefficients;
using meridon::LoudnessMeter;

namespace
{
constexpr double pi = 3.14159265358979323846;
constexpr float minusInf = -std::numeric_limits<float>::infinity();

double lufsToPower (double lufs) { return std::pow (10.0, (lufs + 0.691) / 10.0); }

/** Feeds a buffer in pieces of the given length, all channels of the buffer offered. */
void feed (LoudnessMeter& meter, const juce::AudioBuffer<float>& buffer, int pieceLength, int numChannels = -1)
{
    if (numChannels < 0)
        numChannels = buffer.getNumChannels();
    for (int start = 0; start < buffer.getNumSamples(); start += pieceLength)
    {
        const int n = std::min (pieceLength, buffer.getNumSamples() - start);
        const float* ptrs[8] {};
        for (int c = 0; c < buffer.getNumChannels(); ++c)
            ptrs[c] = buffer.getReadPointer (c, start);
        meter.process (ptrs, numChannels, n);
    }
}

/** A 1 kHz sine on every channel, in level segments (peak dBFS, seconds), phase continuous. */
struct Segment
{
    double dbfs;
    double seconds;
};

juce::AudioBuffer<float> makeSegments (const std::vector<Segment>& segments, double rate, int numChannels)
{
    int total = 0;
    for (const auto& s : segments)
        total += (int) std::lround (s.seconds * rate);

    juce::AudioBuffer<float> b (numChannels, total);
    const double w = 2.0 * pi * 1000.0 / rate;
    int i = 0;
    for (const auto& s : segments)
    {
        const double amp = std::pow (10.0, s.dbfs / 20.0);
        const int n = (int) std::lround (s.seconds * rate);
        for (int k = 0; k < n; ++k, ++i)
        {
            const auto v = (float) (amp * std::sin (w * (double) i));
            for (int c = 0; c < numChannels; ++c)
                b.setSample (c, i, v);
        }
    }
    return b;
}

/** Non-stationary test material: noise through a band-pass whose centre glides, plus a low
    rumble, in sections of changing level with occasional silences; stereo channels are partly
    correlated and unequal in level. */
juce::AudioBuffer<float> makePseudoMusic (int numChannels, double rate, double seconds, std::uint32_t seed)
{
    const int total = (int) (seconds * rate);
    juce::AudioBuffer<float> out (numChannels, total);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> uni (0.0, 1.0);
    std::uint32_t noiseState = seed | 1u;
    const auto gauss = [&noiseState] (std::mt19937&) {
        // Sum of four xorshift uniforms, scaled to unit variance: cheap and near enough to normal.
        double sum = 0.0;
        for (int j = 0; j < 4; ++j)
        {
            noiseState ^= noiseState << 13;
            noiseState ^= noiseState >> 17;
            noiseState ^= noiseState << 5;
            sum += (double) noiseState / 4294967296.0;
        }
        return (sum - 2.0) * 1.7320508075688772;
    };

    double bpS1[2] {}, bpS2[2] {}, rumble[2] {};
    double gain = 0.0;
    int i = 0;
    while (i < total)
    {
        const int len = std::min (total - i, (int) ((0.5 + 5.5 * uni (rng)) * rate));
        const bool silent = uni (rng) < 0.12;
        const double targetGain = silent ? 0.0 : std::pow (10.0, (-45.0 + 37.0 * uni (rng)) / 20.0);
        const double f0 = 80.0 * std::pow (100.0, uni (rng));
        const double f1 = 80.0 * std::pow (100.0, uni (rng));
        const double q = 0.5 + 3.5 * uni (rng);
        const double pan = 0.3 + 0.7 * uni (rng);
        BiquadCoefficients bp;

        for (int k = 0; k < len; ++k, ++i)
        {
            if (k % 32 == 0)
            {
                // RBJ band-pass (constant peak gain) at the gliding centre frequency.
                const double f = f0 * std::pow (f1 / f0, (double) k / len);
                const double w = 2.0 * pi * std::min (f, 0.45 * rate) / rate;
                const double alpha = std::sin (w) / (2.0 * q);
                const double a0 = 1.0 + alpha;
                bp = { alpha / a0, 0.0, -alpha / a0, -2.0 * std::cos (w) / a0, (1.0 - alpha) / a0 };
            }
            gain += (targetGain - gain) * (silent ? 1.0 : 0.002);

            const double common = gauss (rng);
            for (int c = 0; c < numChannels; ++c)
            {
                const double x = c == 0 ? common : 0.7 * common + 0.7 * gauss (rng);
                const double y = bp.b0 * x + bpS1[c];
                bpS1[c] = bp.b1 * x - bp.a1 * y + bpS2[c];
                bpS2[c] = bp.b2 * x - bp.a2 * y;
                rumble[c] += (x - rumble[c]) * 0.01;
                const double v = gain * (3.0 * y + 2.0 * rumble[c]) * (c == 0 ? 1.0 : pan);
                out.setSample (c, i, (float) v);
            }
        }
    }
    return out;
}

struct Readings
{
    float momentary, shortTerm, integrated, range;
    int serial;
};

Readings readingsOf (const LoudnessMeter& m)
{
    return { m.momentaryLufs, m.shortTermLufs, m.integratedLufs, m.loudnessRange, m.updateSerial };
}

void expectReadingsNear (const Readings& a, const Readings& b, double tol, const std::string& what)
{
    SCOPED_TRACE (what);
    const auto near = [tol] (float x, float y) { return x == y || std::abs ((double) x - (double) y) <= tol; };
    EXPECT_PRED2 (near, a.momentary, b.momentary);
    EXPECT_PRED2 (near, a.shortTerm, b.shortTerm);
    EXPECT_PRED2 (near, a.integrated, b.integrated);
    EXPECT_PRED2 (near, a.range, b.range);
    EXPECT_EQ (a.serial, b.serial);
}
} // namespace

//==============================================================================
TEST (KWeighting, At48kHzEqualsThePublishedTable)
{
    const auto shelf = meridon::kWeightingShelf (48000.0);
    const auto hp = meridon::kWeightingHighPass (48000.0);

    EXPECT_NEAR (shelf.b0, 1.53512485958697, 1e-12);
    EXPECT_NEAR (shelf.b1, -2.69169618940638, 1e-12);
    EXPECT_NEAR (shelf.b2, 1.19839281085285, 1e-12);
    EXPECT_NEAR (shelf.a1, -1.69065929318241, 1e-12);
    EXPECT_NEAR (shelf.a2, 0.73248077421585, 1e-12);

    EXPECT_EQ (hp.b0, 1.0);
    EXPECT_EQ (hp.b1, -2.0);
    EXPECT_EQ (hp.b2, 1.0);
    EXPECT_NEAR (hp.a1, -1.99004745483398, 1e-12);
    EXPECT_NEAR (hp.a2, 0.99007225036621, 1e-12);
}

// Every rate is a bilinear transform of one analog prototype, prewarped at the same corner: the
// digital response at f and rate fs equals the 48 kHz response at the frequency whose warped
// value tan(pi f / fs) / tan(pi f0 / fs) is the same. The high-pass keeps its numerator 1, -2, 1
// undivided, which scales it by a constant that depends on the rate (a few hundredths of a dB).
// This pins the re-derivation without restating its formulas.
TEST (KWeighting, OtherRatesAreTheSamePrototypeWarped)
{
    struct Stage
    {
        BiquadCoefficients (*design) (double);
        double cornerHz;
        bool constantGainAllowed;
    };
    const Stage stages[] = { { meridon::kWeightingShelf, 1681.974450955533, false },
                             { meridon::kWeightingHighPass, 38.13547087602444, true } };

    for (const double rate : { 44100.0, 22050.0, 96000.0, 192000.0 })
        for (const auto& stage : stages)
        {
            double firstRatio = 0.0;
            for (const double f : { 10.0, 38.0, 100.0, 997.0, 1700.0, 5000.0, 10000.0 })
            {
                const double warped = std::tan (pi * f / rate) / std::tan (pi * stage.cornerHz / rate);
                const double f48 = 48000.0 / pi * std::atan (warped * std::tan (pi * stage.cornerHz / 48000.0));
                const double ours = stage.design (rate).magnitudeSquared (f, rate);
                const double ref = stage.design (48000.0).magnitudeSquared (f48, 48000.0);
                const double ratio = ours / ref;
                if (firstRatio == 0.0)
                    firstRatio = stage.constantGainAllowed ? ratio : 1.0;
                EXPECT_NEAR (ratio / firstRatio, 1.0, 1e-8) << "rate " << rate << " f " << f;
            }
            EXPECT_NEAR (10.0 * std::log10 (firstRatio), 0.0, 0.06) << "rate " << rate;
        }
}

TEST (KWeighting, MagnitudeSquaredMatchesAnalyticValues)
{
    EXPECT_DOUBLE_EQ (BiquadCoefficients {}.magnitudeSquared (1234.0, 48000.0), 1.0);

    // (1 - z^-1)^2 over the poles: zero at DC, 16 / (1 - a1 + a2)^2 at Nyquist.
    const auto hp = meridon::kWeightingHighPass (44100.0);
    EXPECT_NEAR (hp.magnitudeSquared (0.0, 44100.0), 0.0, 1e-20);
    EXPECT_NEAR (hp.magnitudeSquared (22050.0, 44100.0), 16.0 / std::pow (1.0 - hp.a1 + hp.a2, 2.0), 1e-9);

    // The -0.691 offset exists because both stages together lift 997 Hz by about that much,
    // and the shelf adds about 4 dB at high frequencies.
    const auto shelf = meridon::kWeightingShelf (48000.0);
    const auto hp48 = meridon::kWeightingHighPass (48000.0);
    EXPECT_NEAR (10.0 * std::log10 (shelf.magnitudeSquared (997.0, 48000.0) * hp48.magnitudeSquared (997.0, 48000.0)), 0.691, 0.01);
    EXPECT_NEAR (10.0 * std::log10 (shelf.magnitudeSquared (15000.0, 48000.0)), 4.0, 0.1);
}

//==============================================================================
struct ConformanceCase
{
    const char* name;
    std::vector<Segment> segments;
    double integrated;   // NaN: not checked
    double range;        // NaN: not checked
    bool steady;         // momentary and short-term also equal the integrated value at the end
};

class LoudnessMeterConformance : public ::testing::TestWithParam<std::tuple<ConformanceCase, double>>
{
};

TEST_P (LoudnessMeterConformance, WithinTolerance)
{
    const auto& [c, rate] = GetParam();
    LoudnessMeter meter;
    meter.prepare (rate, 2);
    feed (meter, makeSegments (c.segments, rate, 2), 8192);

    if (! std::isnan (c.integrated))
    {
        EXPECT_NEAR (meter.integratedLufs, c.integrated, 0.1);
    }
    if (! std::isnan (c.range))
    {
        EXPECT_NEAR (meter.loudnessRange, c.range, 1.0);
    }
    if (c.steady)
    {
        EXPECT_NEAR (meter.momentaryLufs, c.integrated, 0.1);
        EXPECT_NEAR (meter.shortTermLufs, c.integrated, 0.1);
    }
}

static const double unchecked = std::numeric_limits<double>::quiet_NaN();

INSTANTIATE_TEST_SUITE_P (
    Tech3341And3342, LoudnessMeterConformance,
    ::testing::Combine (
        ::testing::Values (
            ConformanceCase { "I_1", { { -23, 20 } }, -23, unchecked, true },
            ConformanceCase { "I_2", { { -33, 20 } }, -33, unchecked, true },
            ConformanceCase { "I_3", { { -36, 10 }, { -23, 60 }, { -36, 10 } }, -23, unchecked, false },
            ConformanceCase { "I_4", { { -72, 10 }, { -36, 10 }, { -23, 60 }, { -36, 10 }, { -72, 10 } }, -23, unchecked, false },
            ConformanceCase { "I_5", { { -26, 20 }, { -20, 20.1 }, { -26, 20 } }, -23, unchecked, false },
            ConformanceCase { "LRA_1", { { -20, 20 }, { -30, 20 } }, unchecked, 10, false },
            ConformanceCase { "LRA_2", { { -20, 20 }, { -15, 20 } }, unchecked, 5, false },
            ConformanceCase { "LRA_3", { { -40, 20 }, { -20, 20 } }, unchecked, 20, false },
            ConformanceCase { "LRA_4", { { -50, 20 }, { -35, 20 }, { -20, 20 }, { -35, 20 }, { -50, 20 } }, unchecked, 15, false }),
        ::testing::Values (44100.0, 48000.0, 96000.0)),
    [] (const auto& testInfo) {
        return std::string (std::get<0> (testInfo.param).name) + "_" + std::to_string ((int) std::get<1> (testInfo.param));
    });

//==============================================================================
// The second library keeps exact block lists instead of 0.01 LU bins; its 400 ms windows are
// the same, so at block boundaries momentary and short-term agree closely and the gated values
// nearly. Its loudness range steps the 3 s window by 1 s where ours steps by 100 ms: ten of its
// states, each started 100 ms later than the one before, together hold every one of our windows,
// and it can pool their ranges.
struct ReferenceCase
{
    double rate;
    int channels;
};

class LoudnessMeterVsLibebur128 : public ::testing::TestWithParam<ReferenceCase>
{
};

TEST_P (LoudnessMeterVsLibebur128, AgreesOnPseudoMusic)
{
    const auto [rate, channels] = GetParam();
    const auto audio = makePseudoMusic (channels, rate, 120.0, 1234u + (std::uint32_t) channels);

    LoudnessMeter meter;
    meter.prepare (rate, channels);
    const int block = meter.getBlockSize();

    using State = std::unique_ptr<ebur128_state, void (*) (ebur128_state*)>;
    const auto makeState = [channels, rate] (int mode) {
        return State (ebur128_init ((unsigned) channels, (unsigned long) rate, mode), [] (ebur128_state* s) { ebur128_destroy (&s); });
    };
    auto ref = makeState (EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_S);
    ASSERT_NE (ref, nullptr);

    std::vector<float> interleaved ((size_t) (block * channels));
    int comparedShortTerm = 0;
    double worstShortTerm = 0.0, worstMomentary = 0.0;

    for (int start = 0; start + block <= audio.getNumSamples(); start += block)
    {
        const float* ptrs[2] { audio.getReadPointer (0, start), audio.getReadPointer (channels - 1, start) };
        meter.process (ptrs, channels, block);

        for (int i = 0; i < block; ++i)
            for (int c = 0; c < channels; ++c)
                interleaved[(size_t) (i * channels + c)] = audio.getSample (c, start + i);
        ASSERT_EQ (ebur128_add_frames_float (ref.get(), interleaved.data(), (size_t) block), EBUR128_SUCCESS);

        double refMomentary = 0.0, refShortTerm = 0.0;
        ebur128_loudness_momentary (ref.get(), &refMomentary);
        ebur128_loudness_shortterm (ref.get(), &refShortTerm);

        if (meter.momentaryLufs > -70.0f && refMomentary > -70.0)
            worstMomentary = std::max (worstMomentary, std::abs (meter.momentaryLufs - refMomentary));
        if (meter.getBlocksCompleted() >= 30 && meter.shortTermLufs > -70.0f && refShortTerm > -70.0)
        {
            worstShortTerm = std::max (worstShortTerm, std::abs (meter.shortTermLufs - refShortTerm));
            ++comparedShortTerm;
        }
    }

    std::vector<float> all ((size_t) (audio.getNumSamples() * channels));
    for (int i = 0; i < audio.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            all[(size_t) (i * channels + c)] = audio.getSample (c, i);

    std::vector<State> staggered;
    std::vector<ebur128_state*> pool { ref.get() };
    for (int k = 1; k < 10; ++k)
    {
        staggered.push_back (makeState (EBUR128_MODE_LRA));
        const size_t skip = (size_t) (k * block);
        ASSERT_EQ (ebur128_add_frames_float (staggered.back().get(), all.data() + skip * (size_t) channels,
                                             (size_t) (meter.getBlocksCompleted() * (std::uint64_t) block) - skip),
                   EBUR128_SUCCESS);
        pool.push_back (staggered.back().get());
    }

    double refIntegrated = 0.0, refRange = 0.0;
    ebur128_loudness_global (ref.get(), &refIntegrated);
    ebur128_loudness_range_multiple (pool.data(), pool.size(), &refRange);

    EXPECT_GT (comparedShortTerm, 1000);
    EXPECT_LT (worstMomentary, 0.05);
    EXPECT_LT (worstShortTerm, 0.05);
    EXPECT_NEAR (meter.integratedLufs, refIntegrated, 0.05);
    EXPECT_NEAR (meter.loudnessRange, refRange, 0.2);
    EXPECT_GT (refRange, 3.0) << "material not varied enough to test the range";
}

INSTANTIATE_TEST_SUITE_P (RatesAndChannels, LoudnessMeterVsLibebur128,
                          ::testing::Values (ReferenceCase { 44100.0, 1 }, ReferenceCase { 44100.0, 2 },
                                             ReferenceCase { 48000.0, 1 }, ReferenceCase { 48000.0, 2 }),
                          [] (const auto& testInfo) {
                              return std::to_string ((int) testInfo.param.rate) + "_" + std::to_string (testInfo.param.channels) + "ch";
                          });

//==============================================================================
TEST (LoudnessMeter, BlockLengthIsATenthOfTheRateRoundedHalfAway)
{
    const struct
    {
        double rate;
        int block;
    } cases[] = { { 48000.0, 4800 }, { 44100.0, 4410 }, { 22050.0, 2205 }, { 96000.0, 9600 },
                  { 11025.0, 1103 }, { 44105.0, 4411 }, { 44104.9, 4410 }, { 5.0, 1 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        LoudnessMeter meter;
        meter.prepare (c.rate, 2);
        EXPECT_EQ (meter.getBlockSize(), c.block);

        // A block completes on exactly its last sample, whatever the piece lengths.
        const auto audio = travone::test::makeNoise (2, c.block, 0.1f, 1);
        const int serial = meter.updateSerial;
        const float* ptrs[2] { audio.getReadPointer (0), audio.getReadPointer (1) };
        meter.process (ptrs, 2, c.block - 1);
        EXPECT_EQ (meter.updateSerial, serial);
        const float* last[2] { ptrs[0] + c.block - 1, ptrs[1] + c.block - 1 };
        meter.process (last, 2, 1);
        EXPECT_EQ (meter.updateSerial, serial + 1);
    }
}

TEST (LoudnessMeter, UnpreparedMeterUsesPassThroughAnd4800SampleBlocks)
{
    LoudnessMeter meter;
    EXPECT_EQ (meter.getNumChannels(), 2);
    EXPECT_EQ (meter.getBlockSize(), 4800);

    juce::AudioBuffer<float> dc (2, 4 * 4800);
    dc.clear();
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (dc.getWritePointer (c), 0.5f, dc.getNumSamples());
    feed (meter, dc, 1000);

    // Unfiltered DC of 0.5 on two channels: mean square 0.5.
    EXPECT_NEAR (meter.momentaryLufs, 10.0 * std::log10 (0.5) - 0.691, 1e-5);
    EXPECT_EQ (meter.updateSerial, 4);
}

// Early readings average over the full window with the missing blocks silent; the integrated
// value waits for the first 400 ms window and the range for the first 3 s window.
TEST (LoudnessMeter, EarlyReadingsFollowTheWindowFill)
{
    const double rate = 48000.0;
    LoudnessMeter meter;
    meter.prepare (rate, 2);
    const int block = meter.getBlockSize();

    // A steady 997 Hz sine at -20 dBFS, then a 10 dB step down at block 15, so the range has
    // something to measure once it may.
    const auto loud = makeSegments ({ { -20, 1.5 } }, rate, 2);
    const auto quiet = makeSegments ({ { -30, 10.0 } }, rate, 2);
    const double settled = -20.0;

    for (int n = 1; n <= 60; ++n)
    {
        SCOPED_TRACE (n);
        const auto& src = n <= 15 ? loud : quiet;
        const int offset = ((n - 1) % 15) * block;
        const float* ptrs[2] { src.getReadPointer (0, offset), src.getReadPointer (1, offset) };
        meter.process (ptrs, 2, block);

        EXPECT_EQ (meter.updateSerial, n + 1); // prepare's reset counts too
        if (n <= 4)
        {
            EXPECT_NEAR (meter.momentaryLufs, settled + 10.0 * std::log10 (n / 4.0), 0.05);
        }
        if (n <= 15)
        {
            EXPECT_NEAR (meter.shortTermLufs, settled + 10.0 * std::log10 (n / 30.0), 0.05);
        }

        if (n < 4)
        {
            EXPECT_EQ (meter.integratedLufs, minusInf);
        }
        else if (n <= 15)
        {
            EXPECT_NEAR (meter.integratedLufs, settled, 0.05);
        }

        if (n < 30)
        {
            EXPECT_EQ (meter.loudnessRange, 0.0f);
        }
    }
    EXPECT_GT (meter.loudnessRange, 3.0f);
}

TEST (LoudnessMeter, SilenceGivesNoLoudnessButCountsBlocks)
{
    LoudnessMeter meter;
    meter.prepare (44100.0, 2);
    juce::AudioBuffer<float> silence (2, 44100 * 5);
    silence.clear();
    feed (meter, silence, 512);

    EXPECT_EQ (meter.momentaryLufs, minusInf);
    EXPECT_EQ (meter.shortTermLufs, minusInf);
    EXPECT_EQ (meter.integratedLufs, minusInf);
    EXPECT_EQ (meter.loudnessRange, 0.0f);
    EXPECT_EQ (meter.updateSerial, 1 + 50);
}

TEST (LoudnessMeter, PiecesOfAnyLengthGiveTheSameReadings)
{
    const double rate = 44100.0;
    const auto audio = makePseudoMusic (2, rate, 12.0, 77u);

    LoudnessMeter whole;
    whole.prepare (rate, 2);
    feed (whole, audio, audio.getNumSamples());
    ASSERT_GT (whole.loudnessRange, 0.0f);

    for (const int piece : { 1, 7, 8192, 4410, 4411 })
    {
        LoudnessMeter meter;
        meter.prepare (rate, 2);
        feed (meter, audio, piece);
        expectReadingsNear (readingsOf (meter), readingsOf (whole), 1e-4, "piece " + std::to_string (piece));
    }
}

TEST (LoudnessMeter, ChannelCounts)
{
    const double rate = 48000.0;
    auto audio = makePseudoMusic (2, rate, 8.0, 5u);

    // A third channel full of NaN must never be read.
    juce::AudioBuffer<float> withThird (3, audio.getNumSamples());
    for (int c = 0; c < 2; ++c)
        withThird.copyFrom (c, 0, audio, c, 0, audio.getNumSamples());
    for (int i = 0; i < withThird.getNumSamples(); ++i)
        withThird.setSample (2, i, std::numeric_limits<float>::quiet_NaN());

    juce::AudioBuffer<float> left (1, audio.getNumSamples());
    left.copyFrom (0, 0, audio, 0, 0, audio.getNumSamples());

    LoudnessMeter stereo, mono;
    stereo.prepare (rate, 2);
    mono.prepare (rate, 1);
    feed (stereo, audio, 512);
    feed (mono, left, 512);
    ASSERT_GT (mono.integratedLufs, -40.0f);

    const struct
    {
        int meterChannels;
        int offered;   // channels passed to process
        const LoudnessMeter* equivalent;
    } cases[] = {
        { 2, 3, &stereo },   // only the first two of three are read
        { 2, 1, &mono },     // one channel offered to a two-channel meter
        { 1, 2, &mono },     // a one-channel meter reads channel 0 only
        { 0, 2, &mono },     // clamped up to one channel
        { 5, 3, &stereo },   // clamped down to two
    };

    for (const auto& c : cases)
    {
        LoudnessMeter meter;
        meter.prepare (rate, c.meterChannels);
        feed (meter, withThird, 512, c.offered);
        expectReadingsNear (readingsOf (meter), readingsOf (*c.equivalent), 1e-6,
                            std::to_string (c.meterChannels) + " channels, " + std::to_string (c.offered) + " offered");
    }

    // No channel at all: blocks complete, with nothing in them.
    LoudnessMeter none;
    none.prepare (rate, 2);
    feed (none, withThird, 512, 0);
    EXPECT_EQ (none.updateSerial, stereo.updateSerial);
    EXPECT_EQ (none.momentaryLufs, minusInf);
    EXPECT_EQ (none.integratedLufs, minusInf);
}

// Both channels' filters run side by side; each must still give exactly what one plain
// double-precision evaluation of the two biquads per channel gives.
TEST (LoudnessMeter, StereoMatchesAPlainEvaluationBitForBit)
{
    const double rate = 44100.0;
    const auto audio = makePseudoMusic (2, rate, 5.0, 21u);
    LoudnessMeter meter;
    meter.prepare (rate, 2);
    const int block = meter.getBlockSize();

    const BiquadCoefficients stages[2] = { meridon::kWeightingShelf (rate), meridon::kWeightingHighPass (rate) };
    double state[2][2][2] {}; // channel, stage, s1/s2
    std::vector<double> energies;

    for (int start = 0; start + block <= audio.getNumSamples(); start += block)
    {
        double energy = 0.0;
        for (int c = 0; c < 2; ++c)
        {
            double sum = 0.0;
            for (int i = 0; i < block; ++i)
            {
                double v = (double) audio.getSample (c, start + i);
                for (int st = 0; st < 2; ++st)
                {
                    const auto& q = stages[st];
                    double& s1 = state[c][st][0];
                    double& s2 = state[c][st][1];
                    const double y = q.b0 * v + s1;
                    s1 = q.b1 * v - q.a1 * y + s2;
                    s2 = q.b2 * v - q.a2 * y;
                    v = y;
                }
                sum += v * v;
            }
            energy += sum;
        }
        energies.push_back (energy);

        const float* ptrs[2] { audio.getReadPointer (0, start), audio.getReadPointer (1, start) };
        meter.process (ptrs, 2, block);

        double recent = 0.0;
        for (size_t k = energies.size(); k > 0 && k + 4 > energies.size(); --k)
            recent += energies[k - 1];
        ASSERT_EQ (meter.momentaryLufs, (float) LoudnessMeter::toLufs (recent / (4.0 * block))) << "block " << energies.size();
    }
}

TEST (LoudnessMeter, OneChannelReadsThreeDecibelsBelowTheSameSignalOnTwo)
{
    const auto sine = makeSegments ({ { -20, 1.0 } }, 48000.0, 2);
    LoudnessMeter stereo, mono;
    stereo.prepare (48000.0, 2);
    mono.prepare (48000.0, 1);
    feed (stereo, sine, 4096);
    feed (mono, sine, 4096);

    EXPECT_NEAR (stereo.momentaryLufs, -20.0, 0.05);
    EXPECT_NEAR (stereo.momentaryLufs - mono.momentaryLufs, 10.0 * std::log10 (2.0), 1e-4);
}

TEST (LoudnessMeter, ResetStartsAfreshAndKeepsCoefficients)
{
    const double rate = 44100.0;
    const auto audio = makePseudoMusic (2, rate, 6.0, 9u);
    const auto other = travone::test::makeNoise (2, 30000, 0.8f, 3);

    LoudnessMeter fresh;
    fresh.prepare (rate, 2);
    feed (fresh, audio, 1000);

    LoudnessMeter meter;
    meter.prepare (rate, 2);
    feed (meter, other, 999); // leaves a part-filled block and live filter states

    const int serial = meter.updateSerial;
    meter.reset();
    EXPECT_EQ (meter.updateSerial, serial + 1);
    EXPECT_EQ (meter.momentaryLufs, minusInf);
    EXPECT_EQ (meter.shortTermLufs, minusInf);
    EXPECT_EQ (meter.integratedLufs, minusInf);
    EXPECT_EQ (meter.loudnessRange, 0.0f);
    EXPECT_EQ (meter.getBlockSize(), 4410);

    feed (meter, audio, 1000);
    EXPECT_EQ (meter.momentaryLufs, fresh.momentaryLufs);
    EXPECT_EQ (meter.shortTermLufs, fresh.shortTermLufs);
    EXPECT_EQ (meter.integratedLufs, fresh.integratedLufs);
    EXPECT_EQ (meter.loudnessRange, fresh.loudnessRange);
}

// Everything above +10 LUFS shares the top bin: the integrated value stays exact because it
// averages block powers, also when the relative gate itself lies at or above the top bin.
TEST (LoudnessMeter, LoudnessAboveTheTopBinStaysExact)
{
    for (const double level : { 5.0, 9.999, 15.0, 20.0, 25.0, 40.0 })
    {
        SCOPED_TRACE (level);
        LoudnessMeter meter;
        meter.prepare (48000.0, 2);
        feed (meter, makeSegments ({ { level, 5.0 } }, 48000.0, 2), 4096);

        EXPECT_NEAR (meter.momentaryLufs, level, 0.05);
        EXPECT_NEAR (meter.integratedLufs, meter.momentaryLufs, 0.01);
        EXPECT_NEAR (meter.loudnessRange, 0.0f, 0.02);
    }
}

// One bad sample must cost one block, not the rest of the measurement.
TEST (LoudnessMeter, RecoversFromNonFiniteSamples)
{
    const double rate = 48000.0;
    const auto clean = makeSegments ({ { -20, 20.0 } }, rate, 2);
    LoudnessMeter reference;
    reference.prepare (rate, 2);
    feed (reference, clean, 4800);

    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    const int positions[] = { 20 * 4800, 20 * 4800 + 4799, 20 * 4800 + 1234 };

    for (const float value : bad)
        for (const int position : positions)
        {
            SCOPED_TRACE (std::to_string (value) + " at " + std::to_string (position));
            auto audio = clean;
            audio.setSample (1, position, value);

            LoudnessMeter meter;
            meter.prepare (rate, 2);
            const int upTo = (position / 4800 + 1) * 4800;
            const float* ptrs[2] { audio.getReadPointer (0), audio.getReadPointer (1) };
            meter.process (ptrs, 2, upTo);

            // The bad block counts as silent: one of the four momentary blocks is missing.
            EXPECT_NEAR (meter.momentaryLufs, -20.0 + 10.0 * std::log10 (0.75), 0.05);

            const float* rest[2] { ptrs[0] + upTo, ptrs[1] + upTo };
            meter.process (rest, 2, audio.getNumSamples() - upTo);

            EXPECT_NEAR (meter.momentaryLufs, reference.momentaryLufs, 0.01);
            EXPECT_NEAR (meter.shortTermLufs, reference.shortTermLufs, 0.01);
            EXPECT_NEAR (meter.integratedLufs, reference.integratedLufs, 0.05);
            EXPECT_TRUE (std::isfinite (meter.loudnessRange));
        }
}

TEST (LoudnessMeter, AudioThreadCallsAreRealtimeSafe)
{
    const auto audio = makePseudoMusic (2, 44100.0, 5.0, 11u);
    LoudnessMeter meter;
    EXPECT_REALTIME_SAFE (meter.prepare (44100.0, 2));
    // Enough audio for every stage: blocks, histograms, percentiles.
    EXPECT_REALTIME_SAFE (feed (meter, audio, 256));
    EXPECT_GT (meter.getBlocksCompleted(), 30u);
    EXPECT_REALTIME_SAFE (meter.reset());
}

//==============================================================================
TEST (LoudnessMeterHistogram, BinsAndEmptyCases)
{
    using H = LoudnessMeter::Histogram;
    const struct
    {
        double lufs;
        int bin;
    } bins[] = { { -70.0, 0 }, { -69.995, 0 }, { -69.99, 1 }, { 0.0, 7000 }, { 9.995, 7999 }, { 10.0, 7999 },
                 { 500.0, 7999 }, { -500.0, 0 }, { std::numeric_limits<double>::infinity(), 7999 },
                 { -std::numeric_limits<double>::infinity(), 0 }, { std::numeric_limits<double>::quiet_NaN(), 0 },
                 { 1e300, 7999 } };
    for (const auto& b : bins)
        EXPECT_EQ (H::binIndex (b.lufs), b.bin) << b.lufs;
    EXPECT_DOUBLE_EQ (H::binCentre (7999), 9.995);

    H h;
    EXPECT_EQ (h.gatedMeanPower (10.0), 0.0);
    EXPECT_EQ (h.percentile (20.0, 0.95), 0.0);
    EXPECT_EQ (h.gateThreshold (10.0), -std::numeric_limits<double>::infinity());

    // Nothing at or below -70 LUFS, nothing without power, is stored.
    for (const double p : { 0.0, -1.0, lufsToPower (-70.0), lufsToPower (-80.0), std::numeric_limits<double>::quiet_NaN() })
        h.add (p);
    EXPECT_EQ (h.entryCount, 0u);
    h.add (lufsToPower (-69.9));
    EXPECT_EQ (h.entryCount, 1u);
    h.clear();
    EXPECT_EQ (h.entryCount, 0u);
    EXPECT_EQ (h.totalPower, 0.0);
}

TEST (LoudnessMeterHistogram, PercentilesAreNearestRankBinCentres)
{
    LoudnessMeter::Histogram h;
    // Loudness -30.0 + 0.1 i + 0.003, i = 0..99, in a shuffled order.
    std::vector<int> order (100);
    for (int i = 0; i < 100; ++i)
        order[(size_t) i] = (i * 37) % 100;
    for (const int i : order)
        h.add (lufsToPower (-30.0 + 0.1 * i + 0.003));

    // k = lround (99 q): 10 for the 10th percentile, 94 for the 95th.
    EXPECT_NEAR (h.percentile (20.0, 0.10), -30.0 + 1.0 + 0.005, 1e-9);
    EXPECT_NEAR (h.percentile (20.0, 0.95), -30.0 + 9.4 + 0.005, 1e-9);
    EXPECT_NEAR (h.percentile (20.0, 0.0), -30.0 + 0.005, 1e-9);
    EXPECT_NEAR (h.percentile (20.0, 1.0), -30.0 + 9.9 + 0.005, 1e-9);

    // A gate inside the distribution drops the whole bin that holds it and everything below.
    using H = LoudnessMeter::Histogram;
    const double gate = h.gateThreshold (2.0);
    double lowestKept = std::numeric_limits<double>::infinity();
    for (int i = 0; i < 100; ++i)
    {
        const int bin = H::binIndex (-30.0 + 0.1 * i + 0.003);
        if (bin > H::binIndex (gate))
            lowestKept = std::min (lowestKept, H::binCentre (bin));
    }
    ASSERT_GT (gate, -29.0);
    EXPECT_DOUBLE_EQ (h.percentile (2.0, 0.0), lowestKept);

    // Above the top bin, percentiles read its centre.
    LoudnessMeter::Histogram loud;
    for (int i = 0; i < 10; ++i)
        loud.add (lufsToPower (12.0 + 0.1 * i));
    EXPECT_DOUBLE_EQ (loud.percentile (20.0, 0.10), 9.995);
    EXPECT_DOUBLE_EQ (loud.percentile (20.0, 0.95), 9.995);
}

// The relative gate compares bin centres, not exact loudness: an entry just above the gate in
// a bin whose centre is below it is left out, and one just below it in a bin whose centre is
// above it is kept. The mean itself uses exact powers.
TEST (LoudnessMeterHistogram, RelativeGateDecidesByBinCentre)
{
    using H = LoudnessMeter::Histogram;
    struct Probe
    {
        double dominantLufs;
        double offsetFromGate;   // where the probe entry lies relative to the gate
        bool kept;
    };
    const Probe probes[] = { { -20.002, +0.0008, false }, { -20.008, -0.0008, true }, { -20.0, +0.02, true }, { -20.0, -0.02, false } };

    for (const auto& probe : probes)
    {
        SCOPED_TRACE (probe.offsetFromGate);
        H h;
        for (int i = 0; i < 100000; ++i)
            h.add (lufsToPower (probe.dominantLufs));

        // The probe barely moves the mean (by about 4e-5 LU), far less than its offset.
        const double probeLufs = h.gateThreshold (10.0) + probe.offsetFromGate;
        h.add (lufsToPower (probeLufs));
        const double gate = h.gateThreshold (10.0);
        ASSERT_EQ (probeLufs > gate, probe.offsetFromGate > 0.0);

        const double centre = H::binCentre (H::binIndex (probeLufs));
        ASSERT_EQ (centre > gate, probe.kept) << "probe premise: centre " << centre << " gate " << gate;

        const double dominant = lufsToPower (probe.dominantLufs);
        const double expected = probe.kept ? (100000.0 * dominant + lufsToPower (probeLufs)) / 100001.0 : dominant;
        EXPECT_NEAR (h.gatedMeanPower (10.0) / expected, 1.0, 1e-10);
    }
}
