/*
 * Checks the decibel gains that level a mix against a reference, and the conversions between
 * decibels and linear gain. The louder side is turned down by the loudness difference while the
 * other stays at 0 dB, so no expected gain is positive.
 */
#include "engine/LoudnessMatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace meridon;

TEST (LoudnessMatch, GainsFromATableOfCases)
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case { float mix, reference, limit, mixDb, referenceDb; };
    // In the third row the difference of 38 is cut to the limit of 30. A reading of -70, an
    // infinity or NaN leaves both gains at 0.
    const Case cases[] {
        { -14.0f, -9.0f, 30.0f, 0.0f, -5.0f },
        { -9.0f, -14.0f, 30.0f, -5.0f, 0.0f },
        { -8.0f, -46.0f, 30.0f, -30.0f, 0.0f },
        { -8.0f, -46.0f, -30.0f, -30.0f, 0.0f },  // the limit counts by its magnitude
        { -20.0f, -20.0f, 30.0f, 0.0f, 0.0f },
        { -70.0f, -20.0f, 30.0f, 0.0f, 0.0f },    // -70 itself is not usable
        { -69.9f, -20.0f, 30.0f, 0.0f, -30.0f },
        { -inf, -20.0f, 30.0f, 0.0f, 0.0f },
        { -20.0f, inf, 30.0f, 0.0f, 0.0f },
        { nan, -20.0f, 30.0f, 0.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        const auto [m, r] = loudnessMatchGains (c.mix, c.reference, c.limit);
        // A NaN gain fails here too, since no comparison with NaN holds.
        EXPECT_NEAR (m, c.mixDb, 1e-5f) << c.mix << " vs " << c.reference;
        EXPECT_NEAR (r, c.referenceDb, 1e-5f) << c.mix << " vs " << c.reference;
    }
}

TEST (LoudnessMatch, DecibelConversionsAndTheirFloor)
{
    EXPECT_FLOAT_EQ (decibelsToGain (0.0f), 1.0f);
    EXPECT_NEAR (decibelsToGain (-6.0f), 0.501187f, 1e-6f);
    // The plain formula would give 0.00001; the floor makes it exactly 0.
    EXPECT_EQ (decibelsToGain (-100.0f), 0.0f);
    EXPECT_EQ (decibelsToGain (-std::numeric_limits<float>::infinity()), 0.0f);
    EXPECT_FLOAT_EQ (gainToDecibels (1.0f), 0.0f);
    EXPECT_NEAR (gainToDecibels (0.5f), -6.0206f, 1e-4f);
    EXPECT_EQ (gainToDecibels (0.0f), -100.0f);
    EXPECT_EQ (gainToDecibels (-1.0f), -100.0f);
    // 20 log10 (1e-9) is -180, so the result is held at -100.
    EXPECT_EQ (gainToDecibels (1e-9f), -100.0f);
}
