/*
 * Checks a crossfade that moves a position one step per sample towards a target, 0 for the mix and
 * length for the reference, and derives an equal-power pair of gains from it. Setting target
 * starts or reverses a switch, next takes a step and returns the gains, and prepare and
 * snapToTarget jump straight to the side that target names. The tests compare the gains with
 * cosine and sine, and require exact values at both ends.
 */
#include "engine/ABCrossfade.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using meridon::ABCrossfade;

namespace
{
constexpr double pi = 3.141592653589793;

struct LengthCase
{
    double sampleRate, ms;
    int expected;
};

// Runs the crossfade for n samples and returns the (mix, reference) gains it produced.
std::vector<std::pair<float, float>> run (ABCrossfade& fade, int n)
{
    // The vector gets its full size before the guarded loop, so that loop covers nothing but
    // assignments and the calls to next.
    std::vector<std::pair<float, float>> gains ((size_t) n);
    EXPECT_REALTIME_SAFE (for (auto& g : gains) g = fade.next());
    return gains;
}
} // namespace

TEST (ABCrossfade, LengthRoundsHalvesAwayFromZeroAndIsAtLeastOne)
{
    // The expected length is rate * ms / 1000 in samples. Durations that round to zero, and a rate
    // that is not a number, must still give 1, because the fade law divides the position by the
    // length.
    const LengthCase cases[] = {
        { 48000.0, 15.0, 720 },
        { 44100.0, 15.0, 662 }, // 661.5
        { 96000.0, 15.0, 1440 },
        { 22050.0, 15.0, 331 }, // 330.75
        { 48000.0, 0.0, 1 },
        { 10.0, 15.0, 1 },      // 0.15
        { std::nan (""), 15.0, 1 },
    };
    for (const auto& c : cases)
    {
        ABCrossfade fade;
        fade.prepare (c.sampleRate, c.ms);
        EXPECT_EQ (fade.length, c.expected) << c.sampleRate << " Hz, " << c.ms << " ms";
    }
}

// A full switch follows the equal-power law sample by sample at both common rates.
TEST (ABCrossfade, SwitchFollowsEqualPowerLaw)
{
    for (const double rate : { 48000.0, 44100.0 })
    {
        ABCrossfade fade;
        fade.prepare (rate, 15.0);
        const int length = fade.length;
        fade.target = length;

        const auto gains = run (fade, length + 10);
        for (int k = 0; k < length + 10; ++k)
        {
            // next steps first and then returns the gains, so sample k belongs to position k + 1.
            // After length samples the position stays at the end.
            const int pos = std::min (k + 1, length);
            const double x = (double) pos / length * pi / 2;
            const auto [mix, ref] = gains[(size_t) k];
            ASSERT_NEAR (mix, std::cos (x), 1e-7) << rate << " Hz, sample " << k;
            ASSERT_NEAR (ref, std::sin (x), 1e-7) << rate << " Hz, sample " << k;
            ASSERT_NEAR ((double) mix * mix + (double) ref * ref, 1.0, 1e-6);
        }
        // Compared exactly, because a computed cosine of pi / 2 is a tiny non-zero number and
        // would leave a trace of the mix audible in principle.
        EXPECT_EQ (gains[(size_t) length - 1].first, 0.0f) << "reference only after exactly length samples";
        EXPECT_EQ (gains[(size_t) length - 1].second, 1.0f);
        EXPECT_GT (gains[(size_t) length - 2].first, 0.0f);
    }

    ABCrossfade fade;
    fade.prepare (48000.0, 15.0);
    fade.target = fade.length;
    // 360 of 720 steps is an angle of pi / 4, where both gains are about 0.7071.
    const auto gains = run (fade, 360);
    EXPECT_FLOAT_EQ (gains.back().first, (float) std::cos (pi / 4));
    EXPECT_FLOAT_EQ (gains.back().first, gains.back().second);
}

TEST (ABCrossfade, ReversingHalfWayTurnsBackWithoutJump)
{
    ABCrossfade fade;
    fade.prepare (48000.0, 15.0);
    fade.target = fade.length;
    const auto forward = run (fade, 200);
    EXPECT_EQ (fade.position, 200);

    fade.target = 0;
    const auto back = run (fade, 210);
    // Step k of the way back stands where step 198 - k of the way in stood.
    for (int k = 0; k < 199; ++k)
    {
        // back[k] is at position 199 - k and forward[i] at i + 1, so both indices name the same
        // position. Exact equality holds because the gains depend on position alone, not on
        // direction.
        ASSERT_EQ (back[(size_t) k].first, forward[(size_t) (198 - k)].first) << k;
        ASSERT_EQ (back[(size_t) k].second, forward[(size_t) (198 - k)].second) << k;
    }
    // Position 0 never appears in forward, which starts at 1, so it is checked separately.
    EXPECT_EQ (back[199].first, 1.0f);
    EXPECT_EQ (back[199].second, 0.0f);
    EXPECT_EQ (back.back().first, 1.0f);
    EXPECT_EQ (fade.position, 0);
}

TEST (ABCrossfade, PrepareKeepsSideAndSnapsToNewLength)
{
    ABCrossfade toMix;
    toMix.target = 720;
    run (toMix, 100);
    // The target now names the mix while the fade is still under way, so prepare has to go by the
    // target and not by the position.
    toMix.target = 0;
    toMix.prepare (44100.0, 15.0);
    EXPECT_EQ (toMix.position, 0);
    EXPECT_EQ (toMix.mixGain, 1.0f);
    EXPECT_EQ (toMix.referenceGain, 0.0f);

    ABCrossfade toReference;
    toReference.prepare (48000.0, 15.0);
    toReference.target = toReference.length;
    run (toReference, 100); // half-way through a switch
    toReference.prepare (44100.0, 15.0);
    // The old target of 720 lies beyond the new length of 662. It has to move to the new end, or
    // the position would run past the range of the fade law.
    EXPECT_EQ (toReference.target, 662);
    EXPECT_EQ (toReference.position, 662);
    EXPECT_EQ (toReference.mixGain, 0.0f);
    EXPECT_EQ (toReference.referenceGain, 1.0f);
    EXPECT_EQ (toReference.next(), std::make_pair (0.0f, 1.0f));
}

TEST (ABCrossfade, SnapToTargetJumpsAtOnce)
{
    ABCrossfade fade;
    fade.prepare (48000.0, 15.0);
    fade.target = fade.length;
    run (fade, 50);
    EXPECT_REALTIME_SAFE (fade.snapToTarget());
    EXPECT_EQ (fade.position, fade.length);
    EXPECT_EQ (fade.referenceGain, 1.0f);
    EXPECT_EQ (fade.mixGain, 0.0f);
}
