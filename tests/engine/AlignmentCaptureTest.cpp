#include "engine/AlignmentCapture.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

using meridon::AlignmentCapture;
using meridon::CaptureState;

namespace
{
CaptureState stateOf (const AlignmentCapture& c)
{
    return (CaptureState) c.state.load();
}

/** A stereo block whose left channel counts up from first and whose right is its negative plus
    one, so the fold-down of sample i is 0.5 everywhere and the left value tells the position. */
juce::AudioBuffer<float> countingBlock (int length, float first, int numChannels = 2)
{
    juce::AudioBuffer<float> b (numChannels, length);
    for (int i = 0; i < length; ++i)
    {
        b.setSample (0, i, first + (float) i);
        if (numChannels > 1)
            b.setSample (1, i, 1.0f - (first + (float) i));
        for (int c = 2; c < numChannels; ++c)
            b.setSample (c, i, 1000.0f); // ignored
    }
    return b;
}

/** Host playing in Sync mode from position onwards, block after block, every call guarded. */
struct Session
{
    AlignmentCapture& capture;
    std::int64_t position = 0;

    void play (const juce::AudioBuffer<float>& block, int numChannels = 2)
    {
        EXPECT_REALTIME_SAFE (capture.capture (block, numChannels, true, true, true, position));
        position += block.getNumSamples();
    }
};

TEST (AlignmentCapture, ArmSizesFifteenSecondsOfZeros)
{
    const std::pair<double, size_t> sizes[] { { 48000.0, 720000 }, { 44100.0, 661500 }, { 44100.5, 661507 },
                                              { 192000.0, 2880000 }, { 0.1, 1 } };
    AlignmentCapture c;
    for (const auto& [rate, length] : sizes)
    {
        c.samples.assign (3, 7.0f); // leftovers must not survive an arm
        c.writePosition = 3;
        ASSERT_TRUE (c.arm (rate)) << rate;
        EXPECT_EQ (c.samples.size(), length) << rate;
        EXPECT_EQ (std::count (c.samples.begin(), c.samples.end(), 0.0f), (std::ptrdiff_t) length) << rate;
        EXPECT_EQ (c.writePosition.load(), 0);
        EXPECT_EQ (stateOf (c), CaptureState::armed);
        EXPECT_EQ (c.recordedSampleRate(), rate);
    }

    for (const double rate : { 0.0, -48000.0, 0.01, std::numeric_limits<double>::quiet_NaN(),
                               std::numeric_limits<double>::infinity(), 1.0e12 })
    {
        EXPECT_FALSE (c.arm (rate)) << rate;
        EXPECT_EQ (stateOf (c), CaptureState::idle) << rate;
    }
}

TEST (AlignmentCapture, RecordsTheFoldDownUntilFull)
{
    for (const int numChannels : { 1, 2, 3 })
    {
        SCOPED_TRACE (numChannels);
        AlignmentCapture c;
        ASSERT_TRUE (c.arm (1000.0)); // 15000 samples
        Session s { c, 777 };

        // Uneven block lengths; the last one overshoots the storage.
        int written = 0, blockIndex = 0;
        while (stateOf (c) != CaptureState::full)
        {
            const int length = 100 + 37 * (blockIndex++ % 9);
            s.play (countingBlock (length, (float) written, numChannels), numChannels);
            written = std::min (written + length, 15000);
            EXPECT_EQ (c.writePosition.load(), written);
            if (written < 15000)
            {
                EXPECT_EQ (stateOf (c), CaptureState::capturing);
                EXPECT_FALSE (c.isFull());
                EXPECT_FLOAT_EQ (c.fillFraction(), (float) written / 15000.0f);
            }
            ASSERT_LT (blockIndex, 1000);
        }

        EXPECT_TRUE (c.isFull());
        EXPECT_EQ (c.capturedStart, 777);
        for (int i = 0; i < 15000; i += 499)
            EXPECT_EQ (c.samples[(size_t) i], numChannels == 1 ? (float) i : 0.5f) << i;

        // Full is final for the audio thread: more blocks change nothing.
        const auto before = c.samples;
        s.play (countingBlock (512, -5.0f));
        EXPECT_TRUE (c.isFull());
        EXPECT_EQ (c.samples, before);

        std::vector<float> excerpt;
        std::int64_t start = -1;
        ASSERT_TRUE (c.takeExcerpt (excerpt, start));
        EXPECT_EQ (excerpt, before);
        EXPECT_EQ (start, 777);
        EXPECT_EQ (stateOf (c), CaptureState::idle);
        EXPECT_FALSE (c.takeExcerpt (excerpt, start));
    }
}

TEST (AlignmentCapture, RecordsNothingUnlessArmedInSyncWithThePlayingHost)
{
    struct Case
    {
        const char* name;
        CaptureState state;
        bool sync, playing, positionValid;
        int numChannels;
    };
    const Case cases[] {
        { "idle", CaptureState::idle, true, true, true, 2 },
        { "full", CaptureState::full, true, true, true, 2 },
        { "Free mode", CaptureState::capturing, false, true, true, 2 },
        { "host stopped", CaptureState::capturing, true, false, true, 2 },
        { "no host position", CaptureState::capturing, true, true, false, 2 },
        { "no channels", CaptureState::capturing, true, true, true, 0 },
        { "armed, Free mode", CaptureState::armed, false, true, true, 2 },
    };

    const auto block = countingBlock (256, 3.0f);
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        AlignmentCapture c;
        ASSERT_TRUE (c.arm (1000.0));
        c.state = (int) k.state;
        c.writePosition = 100;
        c.nextHostPosition = 5000;

        EXPECT_REALTIME_SAFE (c.capture (block, k.numChannels, k.sync, k.playing, k.positionValid, 5000));
        EXPECT_EQ (stateOf (c), k.state);
        EXPECT_EQ (c.writePosition.load(), 100);
        EXPECT_EQ (c.nextHostPosition, 5000);
        EXPECT_EQ (std::count (c.samples.begin(), c.samples.end(), 0.0f), 15000);
        EXPECT_FALSE (c.writerActive.load());
    }
}

TEST (AlignmentCapture, ContinuesOnlyWhereTheLastBlockEnded)
{
    AlignmentCapture c;
    ASSERT_TRUE (c.arm (1000.0));
    Session s { c, 10000 };
    for (int i = 0; i < 10; ++i)
        s.play (countingBlock (1000, 0.0f));
    ASSERT_EQ (c.writePosition.load(), 10000);

    // Stopped, then resumed from the same position: the run goes on.
    const auto block = countingBlock (1000, 0.0f);
    EXPECT_REALTIME_SAFE (c.capture (block, 2, true, false, true, s.position));
    // Free mode for a while: nothing written, the position rule still decides afterwards.
    EXPECT_REALTIME_SAFE (c.capture (block, 2, false, true, true, s.position));
    s.play (countingBlock (1000, 0.0f));
    EXPECT_EQ (c.writePosition.load(), 11000);
    EXPECT_EQ (c.startPosition, 10000);

    // Relocated: the run restarts at 0 from the new position.
    s.position = 123456;
    s.play (countingBlock (300, 0.0f));
    EXPECT_EQ (c.writePosition.load(), 300);
    EXPECT_EQ (c.startPosition, 123456);
    EXPECT_EQ (stateOf (c), CaptureState::capturing);

    // A cycle shorter than the capture jumps back at every turn and never fills.
    for (int turn = 0; turn < 5; ++turn)
    {
        s.position = 123456;
        for (int i = 0; i < 8; ++i)
            s.play (countingBlock (1000, 0.0f));
        EXPECT_EQ (c.writePosition.load(), 8000);
    }
    EXPECT_EQ (stateOf (c), CaptureState::capturing);

    // A block that stores only part of itself still advances the expected position by its length.
    s.position = 0;
    for (int i = 0; i < 14; ++i)
        s.play (countingBlock (1000, 0.0f));
    s.play (countingBlock (4096, 0.0f));
    EXPECT_TRUE (c.isFull());
    EXPECT_EQ (c.nextHostPosition, 14000 + 4096);
    EXPECT_EQ (c.capturedStart, 0);
}

// One NaN or infinity in the session must not spoil the whole search: the capture stores it as
// silence, and only that sample.
TEST (AlignmentCapture, NonFiniteSamplesAreStoredAsSilence)
{
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    constexpr float big = std::numeric_limits<float>::max();
    struct Case
    {
        const char* name;
        float left, right;
    };
    const Case cases[] {
        { "NaN left", nan, 0.25f },
        { "infinity right", 0.25f, inf },
        { "minus infinity", -inf, 0.0f },
        { "opposite infinities", inf, -inf },
        { "finite samples whose sum overflows", big, big },
    };
    for (const auto& k : cases)
    {
        SCOPED_TRACE (k.name);
        AlignmentCapture c;
        ASSERT_TRUE (c.arm (100.0)); // 1500 samples
        Session s { c, 0 };
        auto block = countingBlock (500, 0.0f);
        block.setSample (0, 123, k.left);
        block.setSample (1, 123, k.right);
        s.play (block);
        EXPECT_EQ (c.samples[123], 0.0f);
        EXPECT_EQ (c.samples[122], 0.5f);
        EXPECT_EQ (c.samples[124], 0.5f);
        EXPECT_EQ (std::count_if (c.samples.begin(), c.samples.begin() + 500, [] (float v) { return ! std::isfinite (v); }), 0);
    }
}

// The host position is outside input: at the end of the 64-bit range the next expected position
// saturates instead of overflowing, and the following block starts a new run.
TEST (AlignmentCapture, AHostPositionAtTheEndOfTheRangeSaturates)
{
    constexpr auto top = std::numeric_limits<std::int64_t>::max();
    AlignmentCapture c;
    ASSERT_TRUE (c.arm (1000.0));
    Session s { c, top - 100 };
    s.play (countingBlock (512, 0.0f));
    EXPECT_EQ (c.nextHostPosition, top);
    EXPECT_EQ (c.writePosition.load(), 512);

    s.position = 0;
    s.play (countingBlock (256, 0.0f));
    EXPECT_EQ (c.startPosition, 0);
    EXPECT_EQ (c.writePosition.load(), 256);
    EXPECT_EQ (c.nextHostPosition, 256);
}

TEST (AlignmentCapture, DisarmAndRearmWinOverTheAudioThread)
{
    AlignmentCapture c;
    ASSERT_TRUE (c.arm (1000.0));
    Session s { c, 0 };
    s.play (countingBlock (512, 0.0f));

    c.disarm();
    s.play (countingBlock (512, 0.0f));
    EXPECT_EQ (stateOf (c), CaptureState::idle) << "the audio thread must not revive a cancelled capture";
    EXPECT_EQ (c.writePosition.load(), 512);

    // A new arm starts a new run from 0 even at the expected position.
    ASSERT_TRUE (c.arm (1000.0));
    s.play (countingBlock (512, 0.0f));
    EXPECT_EQ (c.writePosition.load(), 512);
    EXPECT_EQ (c.startPosition, 1024);
    EXPECT_EQ (stateOf (c), CaptureState::capturing);
}

/** The audio thread records continuously while the message thread arms at changing sizes,
    takes full captures and cancels. Every block carries its host position in its samples, so a
    full capture must read start, start + 1, ... with no gap and no repeat, and a cancel must
    never be undone by the audio thread. Run under ThreadSanitizer, this also shows any
    unsynchronised storage access. */
TEST (AlignmentCapture, StressAgainstTheAudioThread)
{
    // Positions are kept below 2^23, where every whole number is exact in a float and the
    // fold-down of two equal channels returns it unchanged.
    constexpr std::int64_t wrap = 1 << 23;
    AlignmentCapture c;
    std::atomic<bool> stop { false };

    std::thread audio ([&] {
        juce::AudioBuffer<float> block (2, 64);
        std::int64_t position = 0;
        std::uint32_t turn = 0;
        while (! stop.load())
        {
            // Now and then the host relocates, which restarts a run; near the top it wraps.
            if ((++turn % 97) == 0)
                position += 1000;
            if (position + 64 >= wrap)
                position = 0;
            for (int i = 0; i < 64; ++i)
            {
                const auto value = (float) (position + i);
                block.setSample (0, i, value);
                block.setSample (1, i, value);
            }
            c.capture (block, 2, true, true, true, position);
            position += 64;
        }
    });

    int fullCaptures = 0;
    std::vector<float> excerpt;
    std::int64_t start = 0;
    for (int round = 0; round < 300; ++round)
    {
        ASSERT_TRUE (c.arm (40.0 + (round % 7) * 10.0)); // 600 .. 1500 samples: sizes change
        for (int wait = 0; wait < 20000 && ! c.isFull(); ++wait)
            std::this_thread::yield();

        if (round % 3 == 0 && c.takeExcerpt (excerpt, start))
        {
            ++fullCaptures;
            ASSERT_EQ (excerpt.size(), (size_t) std::floor ((40.0 + (round % 7) * 10.0) * 15.0));
            ASSERT_GE (start, 0);
            for (size_t k = 0; k < excerpt.size(); ++k)
                ASSERT_EQ (excerpt[k], (float) (start + (std::int64_t) k)) << "round " << round << ", sample " << k;
        }

        c.disarm();
        for (int i = 0; i < 50; ++i)
            std::this_thread::yield();
        ASSERT_EQ (stateOf (c), CaptureState::idle) << "round " << round;
    }

    // A 15-sample capture fills within the audio thread's first call, so a cancel made right
    // after the arm lands between that call's read of the state and its transitions.
    for (int round = 0; round < 20000; ++round)
    {
        ASSERT_TRUE (c.arm (1.0));
        if (round % 2 == 0)
            std::this_thread::yield();
        c.disarm();
        ASSERT_EQ (stateOf (c), CaptureState::idle) << "short round " << round;
    }

    stop = true;
    audio.join();
    EXPECT_GT (fullCaptures, 0);
}

} // namespace
