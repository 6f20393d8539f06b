#include "engine/BandSoloFilter.h"

#include "support/RealtimeGuard.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <ostream>
#include <thread>
#include <vector>

using meridon::BandSoloFilter;
using namespace travone::test;

namespace
{
// Processes buffer in place in chunks, each audio-thread call under the real-time guard.
void processGuarded (BandSoloFilter& filter, juce::AudioBuffer<float>& buffer, int chunk)
{
    for (int offset = 0; offset < buffer.getNumSamples(); offset += chunk)
    {
        const int n = std::min (chunk, buffer.getNumSamples() - offset);
        float* ptrs[2] = { buffer.getWritePointer (0, offset),
                           buffer.getNumChannels() > 1 ? buffer.getWritePointer (1, offset) : nullptr };
        EXPECT_REALTIME_SAFE (filter.process (ptrs, buffer.getNumChannels(), n));
    }
}

juce::AudioBuffer<float> constant (int numChannels, int numSamples, float value)
{
    juce::AudioBuffer<float> b (numChannels, numSamples);
    for (int c = 0; c < numChannels; ++c)
        juce::FloatVectorOperations::fill (b.getWritePointer (c), value, numSamples);
    return b;
}

// A periodic noise input and its steady-state output through a kernel, by direct circular
// convolution: the reference for the linear-phase path.
struct PeriodicSignal
{
    static constexpr int period = 8192;
    std::vector<float> pattern[2];
    juce::int64 position = 0;

    PeriodicSignal()
    {
        const auto noise = makeNoise (2, period, 0.25f, 11);
        for (int c = 0; c < 2; ++c)
            pattern[c].assign (noise.getReadPointer (c), noise.getReadPointer (c) + period);
    }

    juce::AudioBuffer<float> next (int numSamples)
    {
        juce::AudioBuffer<float> b (2, numSamples);
        for (int i = 0; i < numSamples; ++i)
            for (int c = 0; c < 2; ++c)
                b.setSample (c, i, pattern[c][(size_t) ((position + i) % period)]);
        position += numSamples;
        return b;
    }

    std::vector<double> convolved (int channel, const std::vector<float>& taps) const
    {
        std::vector<double> y (period, 0.0);
        for (int k = 0; k < period; ++k)
        {
            double s = 0.0;
            for (size_t j = 0; j < taps.size(); ++j)
                s += (double) taps[j] * pattern[channel][(size_t) (((k - (int) j) % period + period) % period)];
            y[(size_t) k] = s;
        }
        return y;
    }
};

// Largest deviation of the output block (which ended at signal position `end`) from the
// steady-state reference.
double maxError (const juce::AudioBuffer<float>& out, juce::int64 end, const std::vector<double> (&ref)[2])
{
    double worst = 0.0;
    const juce::int64 start = end - out.getNumSamples();
    for (int c = 0; c < out.getNumChannels(); ++c)
        for (int i = 0; i < out.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (out.getSample (c, i) - ref[c][(size_t) ((start + i) % PeriodicSignal::period)]));
    return worst;
}

// Runs blocks until the output matches the reference (the convolution's loader has built the
// new engine and its crossfade is over), giving the loader thread time between blocks.
bool runUntilMatches (BandSoloFilter& filter, PeriodicSignal& signal, const std::vector<double> (&ref)[2], int block,
                      double tolerance)
{
    int matchingBlocks = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (std::chrono::steady_clock::now() < deadline)
    {
        auto b = signal.next (block);
        processGuarded (filter, b, block);
        matchingBlocks = maxError (b, signal.position, ref) < tolerance ? matchingBlocks + 1 : 0;
        if (matchingBlocks >= 8)
            return true;
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    }
    return false;
}

// Amplitude of the f Hz component of x over whole cycles, by projection on sine and cosine.
double amplitudeAt (const float* x, int n, double f, double fs)
{
    double s = 0.0, c = 0.0;
    for (int i = 0; i < n; ++i)
    {
        const double ph = 2.0 * M_PI * f * i / fs;
        s += x[i] * std::sin (ph);
        c += x[i] * std::cos (ph);
    }
    return 2.0 * std::sqrt (s * s + c * c) / n;
}

// The bilinear fourth-order Linkwitz-Riley magnitudes.
double lr4Low (double f, double fc, double fs)
{
    const double r = std::tan (M_PI * f / fs) / std::tan (M_PI * fc / fs);
    return 1.0 / (1.0 + std::pow (r, 4.0));
}

double lr4High (double f, double fc, double fs)
{
    const double r4 = std::pow (std::tan (M_PI * f / fs) / std::tan (M_PI * fc / fs), 4.0);
    return r4 / (1.0 + r4);
}

double expectedBandGain (int band, double f, double fs)
{
    switch (band)
    {
        case 0: return lr4Low (f, 1000, fs) * lr4Low (f, 150, fs);
        case 1: return lr4Low (f, 1000, fs) * lr4High (f, 150, fs);
        case 2: return lr4High (f, 1000, fs) * lr4Low (f, 5000, fs);
        default: return lr4High (f, 1000, fs) * lr4High (f, 5000, fs);
    }
}

double toDb (double g) { return 20.0 * std::log10 (std::max (g, 1e-12)); }

double measureZeroLatencyGain (int band, double f, double fs)
{
    BandSoloFilter filter;
    filter.requestedBand = band;
    filter.prepare (fs, 512, 2, band);
    const int n = (int) fs;
    auto x = makeSine (2, 2 * n, fs, f, 0.5f);
    processGuarded (filter, x, 512);
    // The second second, past the filters' settling; both channels run their own state.
    const double left = amplitudeAt (x.getReadPointer (0, n), n, f, fs) / 0.5;
    const double right = amplitudeAt (x.getReadPointer (1, n), n, f, fs) / 0.5;
    EXPECT_NEAR (left, right, 1e-6 + left * 1e-4);
    return left;
}
} // namespace

//==============================================================================
TEST (BandSoloZeroLatency, EachBandMatchesTheFourthOrderCrossoverResponse)
{
    const double fs = 48000.0;
    for (int band = 0; band < 4; ++band)
    {
        for (const double f : { 40.0, 75.0, 150.0, 300.0, 1000.0, 2000.0, 5000.0, 10000.0, 16000.0 })
        {
            const double expected = expectedBandGain (band, f, fs);
            const double measured = measureZeroLatencyGain (band, f, fs);
            if (toDb (expected) > -90.0)
                EXPECT_NEAR (toDb (measured), toDb (expected), 0.05) << "band " << band << " at " << f << " Hz";
            else
                EXPECT_LT (toDb (measured), -85.0) << "band " << band << " at " << f << " Hz";
        }
    }
}

TEST (BandSoloZeroLatency, SlopesAreTwentyFourDecibelsPerOctave)
{
    const double fs = 48000.0;
    // Where one crossover dominates, one more octave out costs about 24 dB.
    struct Slope { int band; double near, far; };
    for (const auto s : { Slope { 0, 300.0, 600.0 }, Slope { 1, 37.5, 18.75 }, Slope { 2, 250.0, 125.0 } })
    {
        const double drop = toDb (measureZeroLatencyGain (s.band, s.near, fs)) - toDb (measureZeroLatencyGain (s.band, s.far, fs));
        EXPECT_NEAR (drop, 24.0, 1.0) << "band " << s.band;
    }
}

namespace
{
struct RampCase
{
    double rate;
    int steps;
};

std::ostream& operator<< (std::ostream& os, const RampCase& c) { return os << c.rate << " Hz"; }

class BandSoloRamps : public ::testing::TestWithParam<RampCase>
{
};
} // namespace

TEST_P (BandSoloRamps, SelectingABandCrossfadesLinearlyOverTenMilliseconds)
{
    const auto c = GetParam();
    BandSoloFilter filter;
    filter.prepare (c.rate, 512, 2, -1);
    EXPECT_TRUE (filter.isIdle());

    filter.requestedBand = 0;
    EXPECT_FALSE (filter.isIdle());
    auto x = makeNoise (2, c.steps + 10, 0.25f, 3);
    for (int i = 0; i < x.getNumSamples(); ++i)
    {
        float* ptrs[2] = { x.getWritePointer (0, i), x.getWritePointer (1, i) };
        filter.process (ptrs, 2, 1);
        const float t = std::min (1.0f, (float) (i + 1) / (float) c.steps);
        ASSERT_NEAR (filter.getDryGain().getCurrentValue(), 1.0f - t, 1e-5f) << "sample " << i;
        ASSERT_NEAR (filter.getBandGain (0).getCurrentValue(), t, 1e-5f) << "sample " << i;
        ASSERT_EQ (filter.getDryGain().isSmoothing(), i + 1 < c.steps) << "sample " << i;
        for (int k = 1; k < 4; ++k)
            ASSERT_EQ (filter.getBandGain (k).getCurrentValue(), 0.0f);
    }
    EXPECT_FALSE (filter.isIdle());
}

INSTANTIATE_TEST_SUITE_P (Rates, BandSoloRamps, ::testing::Values (RampCase { 48000.0, 480 }, RampCase { 44100.0, 441 }));

// Band solo off, settled: idle, and even when run it returns the input bit for bit.
TEST (BandSoloZeroLatency, OffAndSettledIsIdleAndBitExact)
{
    BandSoloFilter filter;
    filter.requestedBand = 2;
    filter.prepare (48000.0, 256, 2, 2);
    auto warm = makeNoise (2, 4800, 0.5f, 5);
    processGuarded (filter, warm, 256);
    EXPECT_FALSE (filter.isIdle());

    filter.requestedBand = -1;
    auto ramp = makeNoise (2, 479, 0.5f, 6);
    processGuarded (filter, ramp, 256);
    EXPECT_FALSE (filter.isIdle()) << "still ramping";
    auto last = makeNoise (2, 1, 0.5f, 7);
    processGuarded (filter, last, 256);
    EXPECT_TRUE (filter.isIdle());

    const auto input = makeNoise (2, 2048, 0.9f, 8);
    auto output = input;
    processGuarded (filter, output, 256);
    EXPECT_TRUE (bitIdentical (input, output));
    EXPECT_TRUE (filter.isIdle());
}

//==============================================================================
// The first block after prepare already runs with the kernel prepare was given: with band
// solo off that is a pure delay of exactly the reported latency.
TEST (BandSoloLinearPhase, PassThroughKernelDelaysByTheLatencyFromTheFirstBlock)
{
    for (const double fs : { 44100.0, 48000.0, 96000.0 })
    {
        BandSoloFilter filter;
        filter.requestedMode = 1;
        filter.requestedBand = 2; // the solo band does not matter: the bounce kernel does
        filter.prepare (fs, 512, 2, -1);
        const int latency = filter.firLength / 2;

        const auto input = makeNoise (2, 3 * latency, 0.5f, 9);
        auto output = input;
        processGuarded (filter, output, 512);

        float worst = 0.0f;
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < output.getNumSamples(); ++i)
            {
                const float expected = i >= latency ? input.getSample (c, i - latency) : 0.0f;
                worst = std::max (worst, std::abs (output.getSample (c, i) - expected));
            }
        EXPECT_LT (worst, 1e-5f) << "fs " << fs;
    }
}

TEST (BandSoloLinearPhase, PreparedBandKernelFiltersFromTheFirstBlock)
{
    BandSoloFilter filter;
    filter.requestedMode = 1;
    filter.requestedBand = 1;
    filter.prepare (48000.0, 512, 2, 1);
    EXPECT_EQ (filter.getLoadedBand(), 1);

    PeriodicSignal signal;
    const auto taps = BandSoloFilter::designBandKernel (1, 48000.0, filter.firLength);
    const std::vector<double> ref[2] = { signal.convolved (0, taps), signal.convolved (1, taps) };

    auto first = signal.next (PeriodicSignal::period); // fills the convolution
    processGuarded (filter, first, 512);
    auto b = signal.next (4096);
    processGuarded (filter, b, 512);
    EXPECT_LT (maxError (b, signal.position, ref), 1e-5);
}

// The timer's kernel travels through the mailbox: posted once per band, collected by the audio
// thread without allocating or locking, installed by the convolution's loader.
TEST (BandSoloLinearPhase, TimerKernelIsHandedOverAndInstalled)
{
    BandSoloFilter filter;
    filter.requestedMode = 1;
    filter.prepare (48000.0, 512, 2, -1);
    PeriodicSignal signal;

    filter.loadKernel (3);
    EXPECT_EQ (filter.getLoadedBand(), 3);
    EXPECT_TRUE (filter.hasPostedKernel());

    auto b = signal.next (512);
    processGuarded (filter, b, 512);
    EXPECT_FALSE (filter.hasPostedKernel());

    filter.loadKernel (3);
    EXPECT_FALSE (filter.hasPostedKernel()) << "the same band is not posted again";

    const auto taps = BandSoloFilter::designBandKernel (3, 48000.0, filter.firLength);
    const std::vector<double> ref[2] = { signal.convolved (0, taps), signal.convolved (1, taps) };
    EXPECT_TRUE (runUntilMatches (filter, signal, ref, 512, 1e-5));
}

// A kernel not yet collected is replaced by a newer one; a prepare drops it (it was designed
// for the old rate) and installs a fresh kernel at the new rate, even for an unchanged band.
TEST (BandSoloLinearPhase, StaleKernelsNeverReachTheEngine)
{
    BandSoloFilter filter;
    filter.requestedMode = 1;
    filter.prepare (48000.0, 512, 2, 2);

    filter.loadKernel (0);
    filter.loadKernel (1);
    EXPECT_EQ (filter.getLoadedBand(), 1);

    filter.prepare (96000.0, 512, 2, 2);
    EXPECT_FALSE (filter.hasPostedKernel());
    EXPECT_EQ (filter.getLoadedBand(), 2);

    PeriodicSignal signal;
    const auto taps = BandSoloFilter::designBandKernel (2, 96000.0, BandSoloFilter::firLengthFor (96000.0));
    const std::vector<double> ref[2] = { signal.convolved (0, taps), signal.convolved (1, taps) };
    auto fill = signal.next (PeriodicSignal::period);
    processGuarded (filter, fill, 512);
    auto b = signal.next (4096);
    processGuarded (filter, b, 512);
    EXPECT_LT (maxError (b, signal.position, ref), 1e-5);

    // Two posts without a block between: only the newer one is installed.
    filter.loadKernel (0);
    filter.loadKernel (3);
    const auto taps3 = BandSoloFilter::designBandKernel (3, 96000.0, filter.firLength);
    const std::vector<double> ref3[2] = { signal.convolved (0, taps3), signal.convolved (1, taps3) };
    EXPECT_TRUE (runUntilMatches (filter, signal, ref3, 512, 1e-5));
}

//==============================================================================
namespace
{
struct SwitchCase
{
    double rate;
    int from, to;
    int chunk;
};

std::ostream& operator<< (std::ostream& os, const SwitchCase& c)
{
    return os << c.rate << " Hz, mode " << c.from << " to " << c.to << ", chunks of " << c.chunk;
}

class BandSoloModeSwitch : public ::testing::TestWithParam<SwitchCase>
{
};
} // namespace

// With a constant input of 1 and band solo off, the output is the fade gain itself (delayed in
// linear phase). Fade out, switch at gain 0, stay silent for the rest of that call, hold while
// a freshly reset convolution fills, then fade in.
TEST_P (BandSoloModeSwitch, FadesOutSwitchesAtZeroAndFadesIn)
{
    const auto c = GetParam();
    BandSoloFilter filter;
    filter.requestedMode = c.from;
    filter.prepare (c.rate, c.chunk, 2, -1);
    const int fade = filter.getModeFadeLength();
    ASSERT_EQ (fade, (int) std::lround (c.rate * 0.005));

    auto settle = constant (2, 4096, 1.0f);
    processGuarded (filter, settle, c.chunk);
    ASSERT_NEAR (settle.getSample (0, 4095), 1.0f, 1e-5f);

    filter.requestedMode = c.to;
    const int hold = c.to == 1 ? filter.firLength / 2 : 0;
    const int switchCallEnd = (fade / c.chunk + 1) * c.chunk; // the switch happens at sample `fade`
    auto out = constant (2, switchCallEnd + hold + fade + 1024, 1.0f);
    processGuarded (filter, out, c.chunk);

    for (int i = 0; i < out.getNumSamples(); ++i)
    {
        float expected;
        if (i < fade)
            expected = (float) (fade - 1 - i) / (float) fade;
        else if (i < switchCallEnd + hold)
            expected = 0.0f;
        else
            expected = std::min (1.0f, (float) (i - switchCallEnd - hold + 1) / (float) fade);

        ASSERT_NEAR (out.getSample (0, i), expected, 1e-5f) << "sample " << i;
        // The linear-phase path carries both channels in one complex transform: equal to rounding.
        ASSERT_NEAR (out.getSample (1, i), out.getSample (0, i), 1e-6f) << "sample " << i;
    }
    EXPECT_EQ (filter.currentMode, c.to);
    EXPECT_EQ (filter.getModeFadePosition(), fade);
    EXPECT_EQ (filter.isIdle(), c.to == 0);
}

// While the fade-in after a change back to zero latency runs, the filter is not idle: the
// caller would skip it and jump to full gain.
TEST (BandSoloModeSwitch, NotIdleUntilTheFadeInIsDone)
{
    BandSoloFilter filter;
    filter.requestedMode = 1;
    filter.prepare (48000.0, 256, 2, -1);
    auto x = constant (2, 4096, 1.0f);
    processGuarded (filter, x, 256);

    filter.requestedMode = 0;
    int idleAfter = -1;
    for (int i = 0; i < 2048 && idleAfter < 0; ++i)
    {
        auto one = constant (2, 1, 1.0f);
        processGuarded (filter, one, 1);
        if (filter.isIdle())
            idleAfter = i + 1;
    }
    // 240 samples out, the switch, then 240 in.
    EXPECT_EQ (idleAfter, 2 * 240 + 1);
}

INSTANTIATE_TEST_SUITE_P (Modes, BandSoloModeSwitch,
                          ::testing::Values (SwitchCase { 48000.0, 0, 1, 1024 }, SwitchCase { 48000.0, 1, 0, 1024 },
                                             SwitchCase { 44100.0, 0, 1, 64 }, SwitchCase { 44100.0, 1, 0, 64 },
                                             SwitchCase { 48000.0, 0, 1, 240 }, SwitchCase { 48000.0, 1, 0, 1 }));

// Into linear phase with a sine playing: no sample step larger than the sine's own, for the
// pass-through and a band kernel alike.
TEST (BandSoloModeSwitch, SwitchIntoLinearPhaseDoesNotClick)
{
    for (const int band : { -1, 1 })
    {
        BandSoloFilter filter;
        filter.requestedBand = band;
        filter.prepare (48000.0, 512, 2, band);
        auto x = makeSine (2, 48000, 48000.0, 400.0, 0.5f);
        auto y = x;
        float* ptrs[2] = { y.getWritePointer (0), y.getWritePointer (1) };
        for (int offset = 0; offset < y.getNumSamples(); offset += 512)
        {
            if (offset == 4096)
                filter.requestedMode = 1;
            float* p[2] = { ptrs[0] + offset, ptrs[1] + offset };
            EXPECT_REALTIME_SAFE (filter.process (p, 2, std::min (512, y.getNumSamples() - offset)));
        }
        // The sine's own largest step plus what the 5 ms fade adds to it.
        const float sineStep = (float) (0.5 * 2.0 * M_PI * 400.0 / 48000.0 + 0.5 / 240.0);
        float worst = 0.0f;
        for (int i = 1; i < y.getNumSamples(); ++i)
            worst = std::max (worst, std::abs (y.getSample (0, i) - y.getSample (0, i - 1)));
        EXPECT_LT (worst, sineStep * 1.1f) << "band " << band;
        EXPECT_GT (amplitudeAt (y.getReadPointer (0, 24000), 24000, 400.0, 48000.0), 0.45) << "band " << band;
    }
}

//==============================================================================
namespace
{
struct BadInputCase
{
    int mode;
    int band;
    float value;
};

std::ostream& operator<< (std::ostream& os, const BadInputCase& c)
{
    return os << "mode " << c.mode << ", band " << c.band << ", sample " << c.value;
}

class BandSoloBadInput : public ::testing::TestWithParam<BadInputCase>
{
};
} // namespace

// A NaN or infinity silences its chunk, and the filter then recovers instead of emitting
// non-finite samples for ever.
TEST_P (BandSoloBadInput, SilencesTheChunkAndRecovers)
{
    const auto c = GetParam();
    const int block = 512;
    BandSoloFilter filter;
    filter.requestedMode = c.mode;
    filter.requestedBand = c.band;
    filter.prepare (48000.0, block, 2, c.band);

    auto before = makeSine (2, 8 * block, 48000.0, 300.0, 0.5f);
    processGuarded (filter, before, block);

    auto bad = makeSine (2, block, 48000.0, 300.0, 0.5f);
    bad.setSample (0, 100, c.value);
    processGuarded (filter, bad, block);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < block; ++i)
            ASSERT_EQ (bad.getSample (ch, i), 0.0f);

    auto after = makeSine (2, 48000, 48000.0, 300.0, 0.5f);
    processGuarded (filter, after, block);
    EXPECT_EQ (countNonNormal (after), 0);
    // Both bands that pass 300 Hz give it back at close to full level once recovered.
    const double amplitude = amplitudeAt (after.getReadPointer (1, 24000), 24000, 300.0, 48000.0);
    EXPECT_GT (amplitude, 0.45);
}

INSTANTIATE_TEST_SUITE_P (Values, BandSoloBadInput,
                          ::testing::Values (BadInputCase { 0, 1, std::numeric_limits<float>::quiet_NaN() },
                                             BadInputCase { 0, 1, std::numeric_limits<float>::infinity() },
                                             BadInputCase { 0, -1, -std::numeric_limits<float>::infinity() },
                                             BadInputCase { 1, 1, std::numeric_limits<float>::quiet_NaN() },
                                             BadInputCase { 1, -1, std::numeric_limits<float>::infinity() }));

//==============================================================================
// The timer posts kernels while the audio thread runs; neither waits for the other, the audio
// side never allocates or locks, and the last band posted is the one that ends up playing.
TEST (BandSoloThreads, KernelsPostedWhileProcessing)
{
    BandSoloFilter filter;
    filter.requestedMode = 1;
    filter.prepare (48000.0, 256, 2, -1);

    std::atomic<bool> stop { false };
    std::atomic<std::uint64_t> violations { 0 };
    std::thread audio ([&] {
        const auto source = makeNoise (2, 256, 0.25f, 12);
        auto x = source;
        float* ptrs[2] = { x.getWritePointer (0), x.getWritePointer (1) };
        while (! stop.load())
        {
            x.makeCopyOf (source, true);
            const auto v = runGuarded ([&] { filter.process (ptrs, 2, 256); });
            violations += v.allocations + v.frees + v.lockWaits;
            if (countNonNormal (x) != 0)
                violations += 1000000;
            std::this_thread::yield();
        }
    });

    for (int i = 0; i < 200; ++i)
    {
        filter.loadKernel (i % 5 - 1);
        std::this_thread::sleep_for (std::chrono::microseconds (300 + (i % 7) * 200));
    }
    filter.loadKernel (0);
    std::this_thread::sleep_for (std::chrono::milliseconds (20));
    stop = true;
    audio.join();
    EXPECT_EQ (violations.load(), 0u);

    PeriodicSignal signal;
    const auto taps = BandSoloFilter::designBandKernel (0, 48000.0, filter.firLength);
    const std::vector<double> ref[2] = { signal.convolved (0, taps), signal.convolved (1, taps) };
    EXPECT_TRUE (runUntilMatches (filter, signal, ref, 256, 1e-5));
}

// prepare (a host thread) and the timer's loadKernel may overlap: the kernel that ends up
// posted is always one of the rate in effect.
TEST (BandSoloThreads, PrepareAndTimerOnDifferentThreads)
{
    BandSoloFilter filter;
    filter.requestedMode = 1;
    std::atomic<bool> stop { false };
    std::thread timer ([&] {
        for (int i = 0; ! stop.load(); ++i)
        {
            filter.loadKernel (i % 5 - 1);
            std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    });

    for (int i = 0; i < 12; ++i)
        filter.prepare (i % 2 == 0 ? 96000.0 : 44100.0, 256, 2, 1);
    stop = true;
    timer.join();

    filter.loadKernel (2);
    PeriodicSignal signal;
    const auto taps = BandSoloFilter::designBandKernel (2, 44100.0, BandSoloFilter::firLengthFor (44100.0));
    ASSERT_EQ (filter.firLength.load(), (int) taps.size());
    const std::vector<double> ref[2] = { signal.convolved (0, taps), signal.convolved (1, taps) };
    EXPECT_TRUE (runUntilMatches (filter, signal, ref, 256, 1e-5));
}
