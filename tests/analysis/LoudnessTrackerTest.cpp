/*
 * Feeds generated stereo signals to a loudness tracker and compares its snapshots with values
 * known from the signal's shape, with libebur128, or with a second meter fed block by block. A
 * tracker is prepared for a sample rate, then given audio in pieces, then read through a snapshot.
 * The first group covers peak, crest factor, PLR and the silence gate; the second covers the
 * history of short-term readings, the reset and the absence of allocation. Some checks also look
 * at the tracker's own counters, which a snapshot does not show.
 */
#include "analysis/LoudnessTracker.h"

#include "support/RealtimeGuard.h"
#include "support/TestSignals.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

using namespace meridon::analysis;

namespace
{
// What crest factor, PLR and unused history entries hold while there is no reading.
constexpr float minusInf = -std::numeric_limits<float>::infinity();

// Passes the buffer on in calls of the given size, with a shorter last one. The sizes used do not
// line up with the meter's 100 ms blocks, so blocks have to be carried over from one call to the
// next. A mono buffer goes to both inputs. The piece must be above zero, or the loop would not
// advance.
void feed (LoudnessTracker& t, const juce::AudioBuffer<float>& b, int piece)
{
    const int ch1 = b.getNumChannels() > 1 ? 1 : 0;
    for (int start = 0; start < b.getNumSamples(); start += piece)
        t.process (b.getReadPointer (0, start), b.getReadPointer (ch1, start), std::min (piece, b.getNumSamples() - start));
}

std::unique_ptr<LoudnessTracker> preparedTracker (double rate)
{
    auto t = std::make_unique<LoudnessTracker>();
    t->prepare (rate);
    return t;
}

// The same wave on both channels. Each sample has the full amplitude as its magnitude, so RMS
// equals peak even if the last period is cut short.
juce::AudioBuffer<float> squareWave (int numSamples, double rate, double frequency, float amplitude)
{
    juce::AudioBuffer<float> b (2, numSamples);
    // Half a period in whole samples: 48000 / 100 / 2 is 240. The frequency must not exceed the
    // rate, or this becomes zero and the division below fails.
    const int half = (int) std::lround (rate / frequency / 2.0);
    for (int i = 0; i < numSamples; ++i)
    {
        const float v = ((i / half) % 2 == 0) ? amplitude : -amplitude;
        b.setSample (0, i, v);
        b.setSample (1, i, v);
    }
    return b;
}

// Integrated loudness from libebur128, used as a second opinion. The buffer must have two
// channels, since both are read by index.
double ebur128Integrated (const juce::AudioBuffer<float>& b, double rate)
{
    auto* st = ebur128_init (2, (unsigned long) rate, EBUR128_MODE_I);
    std::vector<float> interleaved ((size_t) b.getNumSamples() * 2);
    for (int i = 0; i < b.getNumSamples(); ++i)
    {
        interleaved[(size_t) i * 2] = b.getSample (0, i);
        interleaved[(size_t) i * 2 + 1] = b.getSample (1, i);
    }
    // The length is given in frames, one per channel pair, and not in single values, so it is half
    // the size of the vector.
    ebur128_add_frames_float (st, interleaved.data(), (size_t) b.getNumSamples());
    double lufs = 0.0;
    ebur128_loudness_global (st, &lufs);
    ebur128_destroy (&st);
    return lufs;
}
} // namespace

//==============================================================================
TEST (LoudnessTrackerDynamics, CrestFactorOfSquareAndSine)
{
    struct Case { const char* what; bool square; float amplitude; double frequency; double expectedCrest; double tolerance; };
    // A square wave has a crest factor of 0 dB and a sine has 20 log10 of the square root of 2,
    // about 3.01 dB. The level cancels out, so the quiet signals must give the same result as the
    // loud ones.
    const std::vector<Case> cases {
        { "full-scale square", true, 1.0f, 100.0, 0.0, 1e-4 },
        { "quiet square", true, 0.01f, 250.0, 0.0, 1e-4 },
        { "full-scale sine", false, 1.0f, 1000.0, 20.0 * std::log10 (std::sqrt (2.0)), 0.02 },
        { "quiet low sine", false, 0.05f, 60.0, 20.0 * std::log10 (std::sqrt (2.0)), 0.01 },
    };

    for (const auto& c : cases)
    {
        auto t = preparedTracker (48000);
        const auto signal = c.square ? squareWave (48000 * 3, 48000, c.frequency, c.amplitude)
                                     : travone::test::makeSine (2, 48000 * 3, 48000, c.frequency, c.amplitude, 0.3);
        feed (*t, signal, 4096);
        const auto s = t->makeSnapshot();
        EXPECT_NEAR (s.crestDb, c.expectedCrest, c.tolerance) << c.what;
        EXPECT_NEAR (t->peak, c.amplitude, c.amplitude * 1e-3) << c.what;
        // Samples are counted on both channels: 2 x 48000 x 3 is 288000. The full number shows
        // that no chunk of the quiet signals was taken for silence.
        EXPECT_EQ (t->sampleCount, 2u * 48000u * 3u) << c.what;
    }
}

TEST (LoudnessTrackerDynamics, PeakToLoudnessRatioAgainstAnIndependentMeter)
{
    struct Case { double rate; double frequency; float amplitude; };
    for (const auto& c : std::vector<Case> { { 48000, 997, 0.1f }, { 44100, 440, 0.5f }, { 96000, 3000, 0.25f } })
    {
        SCOPED_TRACE (c.rate);
        auto t = preparedTracker (c.rate);
        const auto signal = travone::test::makeSine (2, (int) c.rate * 8, c.rate, c.frequency, c.amplitude, 0.1);
        feed (*t, signal, 3000);

        // The peak is measured in the buffer because the samples of a sine need not hit its exact
        // top.
        const double peakDb = 20.0 * std::log10 (signal.getMagnitude (0, signal.getNumSamples()));
        const auto s = t->makeSnapshot();
        ASSERT_TRUE (std::isfinite (s.plr));
        EXPECT_NEAR (s.plr, peakDb - ebur128Integrated (signal, c.rate), 0.05);
        EXPECT_EQ (s.lra, t->meter.loudnessRange);
    }
}

TEST (LoudnessTrackerDynamics, SilenceKeepsEveryReadingAtItsDefault)
{
    auto t = preparedTracker (48000);
    juce::AudioBuffer<float> silence (2, 48000 * 5);
    silence.clear();
    feed (*t, silence, 1500);

    const auto s = t->makeSnapshot();
    EXPECT_EQ (s.crestDb, minusInf);
    EXPECT_EQ (s.plr, minusInf);
    EXPECT_EQ (s.lra, 0.0f);
    // No chunk passed the gate, so there is no mean square to work with, and crest factor has to
    // stay at its default instead of becoming NaN.
    EXPECT_EQ (t->sampleCount, 0u);
    EXPECT_EQ (t->peak, 0.0f);
    // The history still records the meter's silent short-term readings, one per 100 ms.
    EXPECT_EQ (s.historyCount, 50);
    for (int i = 0; i < s.historyCount; ++i)
        EXPECT_EQ (s.history[(size_t) i], minusInf);
}

TEST (LoudnessTrackerDynamics, ChunkSilenceGate)
{
    // A constant on the left only, in one 1024-frame chunk: its mean square is c^2 / 2.
    const double threshold = std::sqrt (2.0 * LoudnessTracker::silenceThreshold);
    // The factor scales the amplitude and so enters the mean square squared: 0.999 gives 0.998 of
    // the threshold and is dropped, 1.001 gives 1.002 and is counted.
    struct Case { double factor; bool counted; };
    for (const auto& c : std::vector<Case> { { 0.999, false }, { 1.001, true }, { 0.1, false }, { 10.0, true } })
    {
        auto t = preparedTracker (48000);
        std::vector<float> left (1024, (float) (threshold * c.factor)), right (1024, 0.0f);
        t->process (left.data(), right.data(), 1024);
        // A counted chunk adds 1024 frames times two channels, the silent right one included. A
        // dropped chunk adds nothing and leaves the peak alone.
        EXPECT_EQ (t->sampleCount, c.counted ? 2048u : 0u) << c.factor;
        EXPECT_EQ (t->peak, c.counted ? left[0] : 0.0f) << c.factor;
        EXPECT_EQ (std::isfinite (t->makeSnapshot().crestDb), c.counted) << c.factor;
    }

    // The chunks are counted from the start of each call: a call of 1024 quiet frames followed by
    // loud ones gates the quiet chunk on its own, whatever follows.
    auto t = preparedTracker (48000);
    std::vector<float> quiet (2048, 1.0e-5f), loud (2048, 0.5f);
    std::copy (loud.begin(), loud.begin() + 1024, quiet.begin() + 1024);
    t->process (quiet.data(), quiet.data(), 2048);
    EXPECT_EQ (t->sampleCount, 2048u);
    // Only the loud half may add to the sum, 2048 x 0.25 = 512. The quiet half would add about
    // 2e-7, small but well above the tolerance, so a leak would show.
    EXPECT_NEAR (t->sumSquares, 2048.0 * 0.25, 1e-9);
}

//==============================================================================
TEST (LoudnessTrackerHistory, LengthAndOrderAgainstTheMeterBlockByBlock)
{
    const double rate = 48000;
    // A level that rises and falls, so the order of the entries shows.
    const int total = (int) (rate * 62.35);
    auto signal = travone::test::makeNoise (2, total, 1.0f, 5);
    for (int i = 0; i < total; ++i)
    {
        // The gain moves between 0.02 and 0.32 with a period of about 9 s.
        const float gain = (float) (0.02 + 0.3 * (0.5 + 0.5 * std::sin (i / rate * 0.7)));
        signal.setSample (0, i, signal.getSample (0, i) * gain);
        signal.setSample (1, i, signal.getSample (1, i) * gain);
    }

    // Independent record: a second meter fed block by block, noting every short-term reading.
    meridon::LoudnessMeter reference;
    reference.prepare (rate, 2);
    std::vector<float> readings;
    const int block = reference.getBlockSize();
    // An incomplete block at the end is left out, as it yields no reading: 62.35 s holds 623 whole
    // blocks of 100 ms and a half one.
    for (int start = 0; start + block <= total; start += block)
    {
        const float* ch[2] = { signal.getReadPointer (0, start), signal.getReadPointer (1, start) };
        reference.process (ch, 2, block);
        readings.push_back (reference.shortTermLufs);
    }
    ASSERT_EQ (readings.size(), 623u);

    auto t = preparedTracker (rate);
    int fed = 0;
    // The first stop, after 20 and a half blocks, checks a partly filled history; the second
    // checks one that has dropped its oldest entries. Feeding resumes in the middle of a block.
    for (const int stop : { (int) (rate * 2.05), total })
    {
        // This buffer only refers to a section of the signal, starting at the given offset,
        // without copying it.
        feed (*t, juce::AudioBuffer<float> (signal.getArrayOfWritePointers(), 2, fed, stop - fed), 777);
        fed = stop;

        const auto s = t->makeSnapshot();
        const int blocks = fed / block;
        const int expectedCount = std::min (blocks, kHistoryLength);
        ASSERT_EQ (s.historyCount, expectedCount);
        // Entries run from oldest to newest, so index 0 matches the first of the last
        // expectedCount readings; after 20 blocks that is reading 0.
        for (int i = 0; i < expectedCount; ++i)
            ASSERT_NEAR (s.history[(size_t) i], readings[(size_t) (blocks - expectedCount + i)], 1e-3) << i;
        for (int i = expectedCount; i < kHistoryLength; ++i)
            ASSERT_EQ (s.history[(size_t) i], minusInf);
    }
    EXPECT_EQ (t->historyCount, kHistoryLength);
}

TEST (LoudnessTrackerHistory, ResetEmptiesEverythingWithoutAnEntry)
{
    auto t = preparedTracker (44100);
    feed (*t, travone::test::makeNoise (2, 44100 * 5, 0.3f, 9), 1024);
    ASSERT_EQ (t->makeSnapshot().historyCount, 50);
    ASSERT_TRUE (std::isfinite (t->makeSnapshot().plr));

    t->reset();
    auto s = t->makeSnapshot();
    EXPECT_EQ (s.historyCount, 0);
    EXPECT_EQ (s.crestDb, minusInf);
    EXPECT_EQ (s.plr, minusInf);
    EXPECT_EQ (s.lra, 0.0f);
    // Looks at the tracker's own storage, since a count of zero would not show values left over
    // from before the reset.
    for (const float v : t->history)
        EXPECT_EQ (v, minusInf);

    // Less than a block after the reset adds nothing; the first complete block adds one entry.
    std::vector<float> frames (4410, 0.25f);
    // A block is 4410 frames at 44100 Hz, so this call stops one frame short and the next call
    // completes it.
    t->process (frames.data(), frames.data(), 4409);
    EXPECT_EQ (t->makeSnapshot().historyCount, 0);
    t->process (frames.data(), frames.data(), 1);
    s = t->makeSnapshot();
    EXPECT_EQ (s.historyCount, 1);
    EXPECT_FLOAT_EQ (s.history[0], t->meter.shortTermLufs);
}

TEST (LoudnessTrackerHistory, ProcessAllocatesNothing)
{
    auto t = preparedTracker (48000);
    const auto signal = travone::test::makeNoise (2, 48000, 0.3f, 2);
    // One second in a single call completes ten blocks, so adding history entries is covered by
    // the check as well. The tracker and the signal are set up beforehand, outside the guard.
    EXPECT_REALTIME_SAFE (t->process (signal.getReadPointer (0), signal.getReadPointer (1), signal.getNumSamples()));
    EXPECT_REALTIME_SAFE (t->reset());
}
