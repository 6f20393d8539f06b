/*
 * Checks ReferencePlayer sample by sample against small models of its rules. The reference audio
 * is a ramp whose value tells its position; expectedAt models what a position reads, and
 * crossfaded models how a jump mixes two reads. The render helper runs the player under the
 * real-time guard. The tests also set the player's fields directly: gain counts from 0 to
 * fadeLength and moves one step per sample towards gainTarget, where 0 means paused. The player
 * refers to audio it is given by address, so a test keeps the reference alive while it renders.
 */
#include "engine/ReferencePlayer.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <new>
#include <vector>

using meridon::ReferenceAudio;
using meridon::ReferencePlayer;

namespace
{
// Every sample distinct and exactly representable, so outputs can be traced to their source.
float left (std::int64_t i) { return (float) (i + 1) / 262144.0f; }
// Opposite sign and half the size of the left channel, so swapped channels or a wrong fold show
// up. At i = 3 left is 4/262144 and right is -2/262144, and their average is 1/262144.
float right (std::int64_t i) { return -(float) (i + 1) / 524288.0f; }

// Fills an existing object in place, so it also serves a reference built in storage that the test
// provides. A mono reference holds the left ramp only.
void fill (ReferenceAudio& ref, int numChannels, int numSamples, double rate = 48000.0)
{
    ref.buffer.setSize (numChannels, numSamples);
    for (int i = 0; i < numSamples; ++i)
    {
        ref.buffer.setSample (0, i, left (i));
        if (numChannels > 1)
            ref.buffer.setSample (1, i, right (i));
    }
    ref.sampleRate = rate;
}

std::unique_ptr<ReferenceAudio> makeReference (int numChannels, int numSamples)
{
    auto ref = std::make_unique<ReferenceAudio>();
    fill (*ref, numChannels, numSamples);
    return ref;
}

/** What the player should read at a position on output channel c of m: the reading rules. */
float expectedAt (std::int64_t pos, int c, int m, int refChannels, std::int64_t length)
{
    // The range check comes first: outside the file every output channel reads zero, whatever the
    // channel counts are.
    if (pos < 0 || pos >= length)
        return 0.0f;
    // A mono output takes the average of the two reference channels, not the left one alone.
    if (m == 1 && refChannels >= 2)
        return (left (pos) + right (pos)) * 0.5f;
    // An output channel beyond the reference's last one repeats that last one: with a mono
    // reference, channel 1 gives min(1, 0) = 0 and so reads left.
    return std::min (c, refChannels - 1) == 0 ? left (pos) : right (pos);
}

/** Renders n samples into a fresh buffer of m channels (pre-filled with garbage). */
juce::AudioBuffer<float> render (ReferencePlayer& player, int m, int n)
{
    juce::AudioBuffer<float> out (m, n);
    // No expected sample comes near 7, so a sample that the player fails to write breaks the
    // comparison instead of passing as silence.
    for (int c = 0; c < m; ++c)
        juce::FloatVectorOperations::fill (out.getWritePointer (c), 7.0f, n);
    EXPECT_REALTIME_SAFE (player.render (out.getArrayOfWritePointers(), m, n));
    return out;
}

/** A prepared player at full gain, so that tests of reading and jumps see no ramp. */
ReferencePlayer playing (const ReferenceAudio& ref, double rate = 48000.0)
{
    ReferencePlayer player;
    // The order matters: prepare drops the reference and zeroes the gain, and setReference with a
    // new reference zeroes the gain again, so full gain can be set only after both.
    player.prepare (rate, 5.0);
    player.setReference (&ref);
    player.gain = player.gainTarget = player.fadeLength;
    return player;
}

/** The jump crossfade: sample k of a fade of length L mixes the new read in by sin and the old by cos. */
float crossfaded (int k, int fadeLength, float incoming, float outgoing)
{
    // k + 1 makes the last sample complete: with L = 240, k = 239 gives pi/2, where sin is 1 and
    // cos is practically 0, while k = 0 already lets in about 0.0065 of the new read. The squares
    // of the two weights add up to 1.
    const float x = (float) (k + 1) / (float) fadeLength * 1.5707964f;
    return std::sin (x) * incoming + std::cos (x) * outgoing;
}
} // namespace

TEST (ReferencePlayer, PrepareSetsFadeLengthAndKeepsPlayState)
{
    struct Case
    {
        double rate;
        int gainTargetBefore, fadeLength, gainTargetAfter;
    };
    // A fade of 5 ms is 240 samples at 48000, 480 at 96000, and 220.5 rounded to 221 at 44100. A
    // target other than 0 means playing and becomes the new full gain, as 1 becomes 480; a target
    // of 0 stays paused.
    const Case cases[] = { { 48000.0, 240, 240, 240 }, { 44100.0, 240, 221, 221 }, { 44100.0, 0, 221, 0 }, { 96000.0, 1, 480, 480 } };
    const auto ref = makeReference (2, 1000);
    for (const auto& c : cases)
    {
        ReferencePlayer player;
        player.setReference (ref.get());
        player.gainTarget = c.gainTargetBefore;
        render (player, 2, 100);
        // Leaves a reference and a position of 500 behind, so the zeros checked after prepare are
        // real resets and not just initial values.
        player.seek (500);

        player.prepare (c.rate, 5.0);
        EXPECT_EQ (player.fadeLength, c.fadeLength) << c.rate;
        EXPECT_EQ (player.gainTarget, c.gainTargetAfter) << c.rate;
        EXPECT_EQ (player.reference, nullptr);
        EXPECT_EQ (player.position, 0);
        EXPECT_EQ (player.gain, 0);
        EXPECT_EQ (player.fadeRemaining, 0);
    }
}

// Play fades in over fadeLength samples (1/L, 2/L, ... 1); pause fades out the same way, the rest
// of that render piece is silent while the position still advances, and then the position stays.
TEST (ReferencePlayer, PlayAndPauseRampGainLinearly)
{
    const auto ref = makeReference (2, 48000);
    for (const double rate : { 48000.0, 44100.0 })
    {
        ReferencePlayer player;
        player.prepare (rate, 5.0);
        const int fadeLength = player.fadeLength;
        player.setReference (ref.get());
        player.gainTarget = fadeLength;

        const auto in = render (player, 2, 512);
        for (int k = 0; k < 512; ++k)
        {
            // The comparison is exact, so the gain has to be a whole step count divided by
            // fadeLength; adding up 1/fadeLength in float could drift away from these values.
            const float g = (float) std::min (k + 1, fadeLength) / (float) fadeLength;
            ASSERT_EQ (in.getSample (0, k), left (k) * g) << rate << " Hz, sample " << k;
            ASSERT_EQ (in.getSample (1, k), right (k) * g) << rate << " Hz, sample " << k;
        }
        EXPECT_EQ (player.position, 512);

        player.gainTarget = 0;
        const auto out = render (player, 2, 512);
        for (int k = 0; k < 512; ++k)
        {
            // The first sample after the pause is already one step down. With 240 steps, k = 0 has
            // 239/240 and k = 239 has 0, so fading out takes as many samples as fading in.
            const float g = (float) std::max (fadeLength - k - 1, 0) / (float) fadeLength;
            ASSERT_EQ (out.getSample (0, k), left (512 + k) * g) << rate << " Hz, sample " << k;
        }
        EXPECT_EQ (out.getSample (0, fadeLength - 1), 0.0f);
        EXPECT_EQ (player.position, 1024) << "the piece in which the fade ends still advances";

        const auto silent = render (player, 2, 300);
        EXPECT_EQ (silent.getMagnitude (0, 300), 0.0f);
        EXPECT_EQ (player.position, 1024) << "paused and silent: the position is frozen";
    }
}

TEST (ReferencePlayer, SeekCrossfadesOnlyWhileAudible)
{
    const auto ref = makeReference (1, 48000);

    ReferencePlayer paused;
    paused.prepare (48000.0, 5.0);
    paused.setReference (ref.get());
    // Set by hand because a fresh player is set to play: NewReferenceRestartsAndFadesIn reaches
    // full gain without touching the target.
    paused.gainTarget = 0;
    // At gain 0 there is nothing audible to fade from, so the seek only moves the position, and
    // the later start shows the gain ramp alone.
    paused.seek (1000);
    EXPECT_EQ (paused.fadeRemaining, 0);
    paused.gainTarget = paused.fadeLength;
    const auto fromPause = render (paused, 1, 300);
    for (int k = 0; k < 300; ++k)
        ASSERT_EQ (fromPause.getSample (0, k), left (1000 + k) * ((float) std::min (k + 1, 240) / 240.0f)) << k;

    auto player = playing (*ref);
    render (player, 1, 100);
    player.seek (100); // already there: nothing happens
    EXPECT_EQ (player.fadeRemaining, 0);
    player.seek (20000);
    // The outgoing side goes on from where playback stood, so sample k of the fade mixes left
    // (20000 + k) with left (100 + k).
    EXPECT_EQ (player.fadeFrom, 100);
    const auto jumped = render (player, 1, 300);
    for (int k = 0; k < 300; ++k)
    {
        const float expected = k < 240 ? crossfaded (k, 240, left (20000 + k), left (100 + k)) : left (20000 + k);
        // The tolerance covers rounding in sin and cos. Neighbouring left samples differ by
        // 1/262144, about 3.8e-6, so once the fade is over a read that is one sample off still
        // fails.
        ASSERT_NEAR (jumped.getSample (0, k), expected, 1e-7f) << k;
    }
    EXPECT_NEAR (jumped.getSample (0, 239), left (20239), 1e-7f) << "the last crossfade sample is the new read alone";
    EXPECT_EQ (player.fadeRemaining, 0);
    // The position follows the incoming side from the first sample of the fade, hence 20000 + 300.
    EXPECT_EQ (player.position, 20300);
}

// Free playback wraps with a crossfade: from the audio after the end into the wrap target.
TEST (ReferencePlayer, FreePlaybackWrapsWithCrossfade)
{
    struct Case
    {
        const char* name;
        std::int64_t loopStart, loopEnd;
        std::int64_t wrapAt, wrapTo;
    };
    constexpr int length = 144000;
    // The file has 144000 samples. A loop end of 200000 is cut to the file end but keeps its
    // start, so playback wraps from 144000 to 48000. A loop that starts at or after the file end
    // counts as no loop, and the whole file repeats from 0.
    const Case cases[] = {
        { "loop inside the file", 48000, 96000, 96000, 48000 },
        { "no loop", 0, 0, length, 0 },
        { "loop end beyond the file", 48000, 200000, length, 48000 },
        { "loop start at the file end", length, length + 1000, length, 0 },
        { "loop start after the file end", 150000, 160000, length, 0 },
    };
    const auto ref = makeReference (2, length);

    for (const auto& c : cases)
    {
        auto player = playing (*ref);
        player.setLoop (c.loopStart, c.loopEnd);
        player.gain = 0; // seek without a crossfade, then play at full gain
        player.seek (c.wrapAt - 100);
        player.gain = player.fadeLength;

        // The 600 samples are 100 before the wrap, 240 of crossfade and 260 of the wrap target
        // alone. During the crossfade the outgoing side reads on past wrapAt: real audio after a
        // loop inside the file, zeros when the wrap is at the file end.
        const auto out = render (player, 2, 600);
        for (int k = 0; k < 600; ++k)
        {
            for (int ch = 0; ch < 2; ++ch)
            {
                float expected;
                if (k < 100)
                    expected = expectedAt (c.wrapAt - 100 + k, ch, 2, 2, length);
                else if (k < 340)
                    expected = crossfaded (k - 100, 240, expectedAt (c.wrapTo + k - 100, ch, 2, 2, length),
                                           expectedAt (c.wrapAt + k - 100, ch, 2, 2, length));
                else
                    expected = expectedAt (c.wrapTo + k - 100, ch, 2, 2, length);
                ASSERT_NEAR (out.getSample (ch, k), expected, 1e-7f) << c.name << ", channel " << ch << ", sample " << k;
            }
        }
        // The 500 samples after the wrap, crossfade included, count from wrapTo.
        EXPECT_EQ (player.position, c.wrapTo + 500) << c.name;
    }
}

TEST (ReferencePlayer, SetLoopRefusesRegionsThatAreNotOne)
{
    struct Case
    {
        std::int64_t start, end, expectedStart, expectedEnd;
    };
    const Case cases[] = { { 10, 20, 10, 20 }, { 0, 1, 0, 1 }, { 20, 20, 0, 0 }, { 30, 20, 0, 0 }, { -5, 20, 0, 0 } };
    for (const auto& c : cases)
    {
        ReferencePlayer player;
        // A valid region is set first, so a refused one is seen to clear the loop to 0, 0 and not
        // to leave the earlier region in force. One sample, as in 0..1, is enough for a loop.
        player.setLoop (100, 200);
        player.setLoop (c.start, c.end);
        EXPECT_EQ (player.loopStart, c.expectedStart) << c.start << ".." << c.end;
        EXPECT_EQ (player.loopEnd, c.expectedEnd) << c.start << ".." << c.end;
    }
}

// Sync playback runs freely: zeros before 0 and after the end, the file in between.
TEST (ReferencePlayer, SyncPlaybackPlaysZerosOutsideTheFile)
{
    constexpr int length = 5000;
    const auto ref = makeReference (2, length);
    auto player = playing (*ref);
    player.loopAllowed = false;
    player.setLoop (100, 200); // ignored in Sync playback
    player.gain = 0;
    player.seek (-1000);
    player.gain = player.fadeLength;

    const auto out = render (player, 2, 7000);
    for (int k = 0; k < 7000; ++k)
        for (int ch = 0; ch < 2; ++ch)
            ASSERT_EQ (out.getSample (ch, k), expectedAt (k - 1000, ch, 2, 2, length)) << ch << ", " << k;
    // From -1000, 7000 samples lead to 6000: 1000 zeros, the 5000 samples of the file and 1000
    // more zeros, with no wrap at the file end.
    EXPECT_EQ (player.position, 6000);
}

// A Sync seek follows the host and may land anywhere; nothing may overflow on the way.
TEST (ReferencePlayer, ExtremePositionsReadZerosWithoutOverflow)
{
    constexpr auto lo = std::numeric_limits<std::int64_t>::min();
    constexpr auto hi = std::numeric_limits<std::int64_t>::max();
    const auto ref = makeReference (2, 1000);

    // Blocks of 512 from these starts end right before the file (-512), enter it (-300), leave it
    // (700) or begin at its end (1000). From hi - 600 a block still fits below the largest value;
    // from hi - 1 and hi it does not.
    const std::int64_t starts[] = { lo, lo + 1, -512, -300, -1, 0, 700, 999, 1000, hi - 600, hi - 1, hi };
    for (const auto start : starts)
    {
        ReferencePlayer player;
        player.setReference (ref.get());

        juce::AudioBuffer<float> block (2, 512);
        player.readBlock (start, block.getArrayOfWritePointers(), 2, 512);
        for (int k = 0; k < 512; ++k)
        {
            // Only starts that reach the file can read it: compare against a position that cannot overflow.
            const std::int64_t pos = (start > -1024 && start < 2048) ? start + k : -1;
            for (int ch = 0; ch < 2; ++ch)
            {
                ASSERT_EQ (block.getSample (ch, k), expectedAt (pos, ch, 2, 2, 1000)) << start << ", " << k;
                // Where pos was replaced by -1, the player is asked about start itself, which puts
                // the extreme value through sampleAt without this test computing start + k.
                ASSERT_EQ (player.sampleAt (pos == -1 ? start : pos, ch, 2), expectedAt (pos, ch, 2, 2, 1000));
            }
        }

        if (start > -1000000 && start < 1000000)
            continue;

        // Through render: a jump out to the extreme, time passing there, and a jump back whose
        // outgoing side stands at the extreme.
        auto sync = playing (*ref);
        sync.loopAllowed = false;
        // The player stands at 0 with full gain, so this jump crossfades: the file's first 240
        // samples fade out against zeros from the far position.
        sync.seek (start);
        const auto out = render (sync, 2, 1024);
        for (int k = 0; k < 1024; ++k)
            ASSERT_NEAR (out.getSample (0, k), k < 240 ? crossfaded (k, 240, 0.0f, left (k)) : 0.0f, 1e-7f) << start << ", " << k;
        // The position stops at the largest value instead of overflowing: hi - 600 plus 1024
        // samples gives hi, while lo simply becomes lo + 1024.
        EXPECT_EQ (sync.position, start > 0 && start > hi - 1024 ? hi : start + 1024) << start;

        sync.seek (0);
        const auto back = render (sync, 2, 300);
        for (int k = 0; k < 300; ++k)
            ASSERT_NEAR (back.getSample (1, k), k < 240 ? crossfaded (k, 240, right (k), 0.0f) : right (k), 1e-7f) << start << ", " << k;
    }
}

TEST (ReferencePlayer, ChannelFoldRules)
{
    struct Case
    {
        int refChannels, outChannels;
    };
    const Case cases[] = { { 2, 1 }, { 1, 2 }, { 1, 1 }, { 2, 2 } };
    constexpr int length = 4000;
    for (const auto& c : cases)
    {
        const auto ref = makeReference (c.refChannels, length);
        auto player = playing (*ref);
        player.seek (0);
        player.seek (2000); // a crossfade reads the outgoing side by the same rules
        const auto out = render (player, c.outChannels, 1200);
        for (int k = 0; k < 1200; ++k)
        {
            for (int ch = 0; ch < c.outChannels; ++ch)
            {
                const auto incoming = expectedAt (2000 + k, ch, c.outChannels, c.refChannels, length);
                const auto expected = k < 240 ? crossfaded (k, 240, incoming, expectedAt (k, ch, c.outChannels, c.refChannels, length))
                                              : incoming;
                ASSERT_NEAR (out.getSample (ch, k), expected, 1e-7f) << c.refChannels << " -> " << c.outChannels << ", " << ch << ", " << k;
            }
        }
        if (c.refChannels == 2 && c.outChannels == 1)
        {
            // Sample 500 lies after the 240-sample crossfade, so it is a plain read at 2500 and
            // can be compared exactly.
            EXPECT_EQ (out.getSample (0, 500), (left (2500) + right (2500)) / 2);
        }
        if (c.refChannels == 1 && c.outChannels == 2)
        {
            EXPECT_EQ (out.getSample (1, 500), out.getSample (0, 500));
        }
    }
}

TEST (ReferencePlayer, NewReferenceRestartsAndFadesIn)
{
    const auto a = makeReference (2, 5000);
    const auto b = makeReference (1, 5000);
    ReferencePlayer player;
    player.prepare (48000.0, 5.0);
    player.setReference (a.get());
    render (player, 2, 1000);
    EXPECT_EQ (player.gain, 240);

    player.setReference (a.get()); // same reference: nothing changes
    EXPECT_EQ (player.position, 1000);
    EXPECT_EQ (player.gain, 240);

    // A different reference starts at position 0 and gain 0 with no crossfade from the old one, so
    // the first sample is one gain step, left (0) / 240.
    player.setReference (b.get());
    EXPECT_EQ (player.position, 0);
    EXPECT_EQ (player.gain, 0);
    const auto out = render (player, 2, 300);
    EXPECT_EQ (out.getSample (0, 0), left (0) / 240.0f);
    // Reference b is mono, so output channel 1 carries the left ramp, here at full gain because
    // 299 is past the 240 steps.
    EXPECT_EQ (out.getSample (1, 299), left (299));
}

// A freed reference's address may be reused by the next one: that is still a new reference.
TEST (ReferencePlayer, NewReferenceAtReusedAddressRestarts)
{
    alignas (ReferenceAudio) unsigned char storage[sizeof (ReferenceAudio)];
    auto* first = new (storage) ReferenceAudio();
    fill (*first, 2, 5000);

    ReferencePlayer player;
    player.prepare (48000.0, 5.0);
    player.setReference (first);
    render (player, 2, 1000);
    first->~ReferenceAudio();

    auto* second = new (storage) ReferenceAudio();
    fill (*second, 2, 5000);
    // The test means something only if both objects share one address. A player that compared
    // addresses alone would take the second for the first and stay at position 1000.
    ASSERT_EQ ((void*) second, (void*) first);
    player.setReference (second);
    EXPECT_EQ (player.position, 0);
    EXPECT_EQ (player.gain, 0);
    EXPECT_EQ (render (player, 2, 1).getSample (0, 0), left (0) / 240.0f);
    second->~ReferenceAudio();
}

TEST (ReferencePlayer, MissingOrEmptyReferenceIsSilent)
{
    ReferencePlayer none;
    // With no reference at all the position must not move, unlike the empty reference below, which
    // advances by the whole block.
    none.position = 42;
    EXPECT_EQ (render (none, 2, 256).getMagnitude (0, 256), 0.0f);
    EXPECT_EQ (none.position, 42);

    ReferenceAudio empty;
    // A reference of length 0 offers nowhere to wrap to, so the position has to run on to 256
    // instead of wrapping.
    auto player = playing (empty);
    EXPECT_EQ (render (player, 2, 256).getMagnitude (0, 256), 0.0f);
    EXPECT_EQ (player.position, 256) << "a reference without samples still advances";

    const auto ref = makeReference (2, 1000);
    player.setReference (ref.get());
    player.clear();
    EXPECT_EQ (player.reference, nullptr);
    EXPECT_EQ (render (player, 1, 64).getMagnitude (0, 64), 0.0f);
}

// Render pieces end at wraps, fade ends and block ends; cutting the blocks differently must not
// change the output.
TEST (ReferencePlayer, BlockSizeDoesNotChangeOutput)
{
    const auto ref = makeReference (2, 20000);
    const auto script = [&] (int blockSize) {
        ReferencePlayer player;
        player.prepare (44100.0, 5.0);
        player.setReference (ref.get());
        // Wraps fall at output samples 1500, 2000, 2500 and 3000. The pause at 3000 thus starts
        // together with a wrap's crossfade, and both last 221 samples.
        player.setLoop (1000, 1500);
        juce::AudioBuffer<float> out (2, 6000);
        for (int start = 0; start < 6000; start += blockSize)
        {
            const int n = std::min (blockSize, 6000 - start);
            // True for one block only, the first that starts at 3000 or later. Each block size
            // used divides 3000 and 4000, so pause and play take effect at the same sample in
            // every run; a size that does not would shift them and fail.
            if (start >= 3000 && start < 3000 + blockSize)
                player.gainTarget = 0;
            if (start >= 4000 && start < 4000 + blockSize)
                player.gainTarget = player.fadeLength;
            float* chans[] = { out.getWritePointer (0, start), out.getWritePointer (1, start) };
            EXPECT_REALTIME_SAFE (player.render (chans, 2, n));
        }
        return out;
    };

    const auto whole = script (1000);
    for (const int blockSize : { 1, 8, 40, 125, 500 })
    {
        const auto cut = script (blockSize);
        for (int k = 0; k < 6000; ++k)
            ASSERT_EQ (cut.getSample (0, k), whole.getSample (0, k)) << blockSize << ", " << k;
    }
    // Guards against a comparison that passes only because every run was silent.
    EXPECT_GT (whole.getMagnitude (0, 0, 3000), 0.0f);
}
