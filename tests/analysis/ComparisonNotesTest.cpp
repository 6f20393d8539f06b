/*
 * Compares the text notes made from a pair of analysed sides, a mix and a reference, with the
 * exact sentences expected. Most tests start from a snapshot whose two sides are equal, change a
 * few values and read the notes back, so a sentence in the result comes from that change. The note
 * functions are called directly and again through the category dispatcher, which has to give the
 * same list. The last tests check how these notes are joined into the exported text. Thresholds
 * are probed with values on the limit and just beside it.
 */
#include "analysis/ComparisonNotes.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <optional>
#include <string>
#include <vector>

using namespace meridon::analysis;

namespace
{
// Used with a minus sign throughout, as the level or reading of something that has no value.
constexpr float inf = std::numeric_limits<float>::infinity();

// Turns the list into a standard vector, so that one EXPECT_EQ checks the number of notes, their
// order and their text together, and a failure prints the lines.
std::vector<std::string> toVector (const juce::StringArray& a)
{
    std::vector<std::string> v;
    for (const auto& s : a)
        v.push_back (s.toStdString());
    return v;
}

/** A side with valid average and live spectra, flat tonal levels, identical stereo statistics and
    finite dynamics, analysed long enough for every note. */
SideSnapshot readySide (double seconds = 30.0)
{
    // The default of 30 s lies above both time limits tested below: 2 s for the average view and
    // 10 s for the loudness range note.
    SideSnapshot s;
    s.secondsAnalysed = seconds;
    // Both views get the same content, so a test can change one of them and use the other to show
    // that it was not read.
    for (auto* spectrum : { &s.average, &s.live })
    {
        spectrum->valid = true;
        // The notes depend on mix minus reference, so the common level cancels out; it only has to
        // be finite, since minus infinity counts as a missing level.
        spectrum->tonal.fill (-10.0f);
        // The first value is the side ratio, printed as 20%, and the second is the correlation.
        // The correlation must not be negative here, or the mix would get the mono cancellation
        // note in every band.
        for (auto& band : spectrum->stereo)
            band = { 0.2f, 0.8f };
    }
    // These three readings are finite and the same on both sides, so the dynamics notes report no
    // difference until a test changes one of them.
    s.loudness.plr = 10.0f;
    s.loudness.crestDb = 12.0f;
    s.loudness.lra = 6.0f;
    return s;
}

// With equal sides each category gives just its "close to the reference" sentence. Tests rely on
// this: a line beyond it must come from what they changed.
AnalysisSnapshot readySnapshot()
{
    AnalysisSnapshot snap;
    snap.mix = readySide();
    snap.reference = readySide();
    return snap;
}

// The full sentences are written out here instead of being taken from the code under test, so a
// change of wording there fails these tests and has to be repeated here.
const std::string bothMissing = "Play your mix with a reference loaded to compare them.";
const std::string mixMissing = "Play your mix to analyse it.";
const std::string referenceMissing = "Play the reference to analyse it (it plays in Free mode, or with the host in Sync).";
} // namespace

//==============================================================================
TEST (NoteFormatting, NumbersDurationsAndNames)
{
    struct DbCase { float value; bool withSign; const char* expected; };
    // Without the sign only the magnitude is printed, so -2.3 gives "2.3" and the sentence has to
    // say "less" itself. With the sign, zero counts as positive and gives "+0.0".
    for (const auto& c : std::vector<DbCase> { { 2.0f, true, "+2.0" }, { 12.34f, false, "12.3" }, { -2.3f, true, "-2.3" },
                                               { -2.3f, false, "2.3" }, { 0.0f, true, "+0.0" }, { 2.3f, true, "+2.3" } })
        EXPECT_EQ (formatDb (c.value, c.withSign).toStdString(), c.expected) << c.value;

    // Percentages and durations round as the framework's roundToInt does: halves to even.
    struct PercentCase { float ratio; const char* expected; };
    // 0.125 is exact in binary and gives 12.5, a true half, which goes to the even 12 and not to
    // 13; 0.237 gives 23.7 and rounds up to 24.
    for (const auto& c : std::vector<PercentCase> { { 0.237f, "24%" }, { 0.0f, "0%" }, { 1.0f, "100%" }, { 0.125f, "12%" }, { 0.05f, "5%" } })
        EXPECT_EQ (formatPercent (c.ratio).toStdString(), c.expected) << c.ratio;

    struct DurationCase { double seconds; const char* expected; };
    // Seconds are rounded before they are split: 220.5 becomes the even 220, hence 3:40. Minutes
    // are not folded into hours, so 3725 s is 62 minutes and 5 seconds, and the seconds keep two
    // digits.
    for (const auto& c : std::vector<DurationCase> { { 83.4, "1:23" }, { 3725.0, "62:05" }, { 0.0, "0:00" }, { 59.4, "0:59" },
                                                     { 220.5, "3:40" }, { 161.0, "2:41" }, { 600.0, "10:00" } })
        EXPECT_EQ (formatNoteDuration (c.seconds).toStdString(), c.expected) << c.seconds;

    EXPECT_EQ (categoryName (0), "Tonal balance");
    EXPECT_EQ (categoryName (1), "Stereo width");
    EXPECT_EQ (categoryName (2), "Dynamics");
    // An index outside 0 to 2, on either side, gives an empty name.
    EXPECT_TRUE (categoryName (3).isEmpty());
    EXPECT_TRUE (categoryName (-1).isEmpty());
}

//==============================================================================
TEST (NoteReadiness, SidesAndViews)
{
    // One combination of validity and analysed time for each side, read in one view. An empty
    // expected text means that both sides are ready.
    struct Case
    {
        const char* what;
        bool mixValid;
        double mixSeconds;
        bool refValid;
        double refSeconds;
        bool live;
        std::string expected;
    };

    // The 2 s limit is inclusive and applies to the average view alone: 2.0 passes, 1.9 and 1.99
    // do not, while the live view accepts 0.1 s. When just one side falls short, the sentence
    // names that side.
    const std::vector<Case> cases {
        { "nothing analysed", false, 0.0, false, 0.0, false, bothMissing },
        { "nothing analysed, live", false, 0.0, false, 0.0, true, bothMissing },
        { "reference only", false, 0.0, true, 5.0, false, mixMissing },
        { "mix only", true, 5.0, false, 0.0, false, referenceMissing },
        { "both ready", true, 2.0, true, 2.0, false, "" },
        { "average needs 2 s", true, 1.9, true, 30.0, false, mixMissing },
        { "average needs 2 s on the reference", true, 30.0, true, 1.99, false, referenceMissing },
        { "live needs only a valid spectrum", true, 0.1, true, 0.1, true, "" },
    };

    for (const auto& c : cases)
    {
        // Only the chosen view's valid flag is overwritten below; the other view stays valid. The
        // cases that expect a missing side therefore also show that a valid spectrum in the other
        // view does not help.
        auto snap = readySnapshot();
        snap.mix.secondsAnalysed = c.mixSeconds;
        snap.reference.secondsAnalysed = c.refSeconds;
        (c.live ? snap.mix.live : snap.mix.average).valid = c.mixValid;
        (c.live ? snap.reference.live : snap.reference.average).valid = c.refValid;

        EXPECT_EQ (readinessNote (snap, c.live).toStdString(), c.expected) << c.what;

        // An unready view stands alone as the whole note list of the spectral categories.
        if (! c.expected.empty())
        {
            // The two sides are otherwise equal, so a list that went on past the readiness check
            // would also carry a "close to the reference" line and fail here.
            EXPECT_EQ (toVector (tonalNotes (snap, c.live)), std::vector<std::string> { c.expected }) << c.what;
            EXPECT_EQ (toVector (stereoNotes (snap, c.live)), std::vector<std::string> { c.expected }) << c.what;
        }
    }

    // Validity is judged on the chosen view's spectrum only.
    auto snap = readySnapshot();
    // The reference's live spectrum stays valid, so the live view has to blame the mix alone,
    // while the average view of the same side is still ready.
    snap.mix.live.valid = false;
    EXPECT_TRUE (isSideReady (snap.mix, false));
    EXPECT_FALSE (isSideReady (snap.mix, true));
    EXPECT_EQ (readinessNote (snap, true).toStdString(), mixMissing);
}

// A snapshot with nothing set gives one sentence for the three categories in both views, so the
// user reads the same request wherever they look. Dynamics has its own path to this sentence,
// through the missing PLR.
TEST (NoteReadiness, DefaultSnapshotGivesTheSameSentenceEverywhere)
{
    const AnalysisSnapshot empty;
    for (const bool live : { false, true })
        for (int category = 0; category < 3; ++category)
            EXPECT_EQ (toVector (notesFor (empty, category, live)), std::vector<std::string> { bothMissing }) << category << live;

    // A ready snapshot is used here so that the empty list can only come from the unknown index
    // and not from missing analysis.
    EXPECT_TRUE (notesFor (readySnapshot(), 3, false).isEmpty());
    EXPECT_TRUE (notesFor (readySnapshot(), -1, true).isEmpty());
}

//==============================================================================
namespace
{
// Differences between mix and reference for the seven tonal bands, with the note lines they should
// give, in order.
struct TonalCase
{
    const char* what;
    // Bands run from low to high: sub bass, bass, low-mids, mids, upper mids, presence, air. Index
    // 0 is therefore 20-60 Hz and index 6 is 10-20 kHz.
    std::array<float, 7> mixMinusRef;   // reference at -10 dB in every band
    std::vector<std::string> expected;
};

class TonalNotes : public ::testing::TestWithParam<TonalCase>
{
};
} // namespace

// Writes to the average spectrum and reads the average view. The live spectrum keeps its flat
// level, so reading it by mistake would report no difference.
TEST_P (TonalNotes, Sentences)
{
    const auto& c = GetParam();
    auto snap = readySnapshot();
    // The mix is built from the reference plus the difference. With the reference at -10, a step
    // of 1.5 gives -8.5, which float holds exactly, so the case on the limit really tests 1.5 and
    // not a rounded neighbour.
    for (size_t t = 0; t < 7; ++t)
        snap.mix.average.tonal[t] = snap.reference.average.tonal[t] + c.mixMinusRef[t];

    EXPECT_EQ (toVector (tonalNotes (snap, false)), c.expected) << c.what;
    EXPECT_EQ (toVector (notesFor (snap, 0, false)), c.expected) << c.what;
}

// Expected when no band reaches 1.5 dB in either direction and no overall word applies.
const std::string tonalClose = "Tonal balance is close to the reference: within 1.5 dB in every range.";

// A band gets a line from 1.5 dB on, limit included; the three largest by magnitude are kept, and
// ties stay in band order. The overall sentence comes first and fits the mean of two bands:
// presence and air for brightness, sub bass and bass for the low end. Presence +3 and air 0 give
// 1.5, so "brighter"; upper mids and presence at -1.5 give only -0.75 for brightness, so no word.
// In the last case presence +2 and air +1 still give "brighter", though neither is among the three
// lines.
INSTANTIATE_TEST_SUITE_P (
    Cases, TonalNotes,
    ::testing::Values (
        TonalCase { "identical", { 0, 0, 0, 0, 0, 0, 0 }, { tonalClose } },
        TonalCase { "1.5 dB is a difference", { 0, 0, 0, 1.5f, 0, 0, 0 }, { "Mix has +1.5 dB more 500 Hz-2 kHz (mids) than the reference" } },
        TonalCase { "1.49 dB is not", { 0, 0, 0, 1.49f, 0, 0, 0 }, { tonalClose } },
        TonalCase { "negative difference has no sign", { 0, 0, 0, 0, -2.3f, 0, 0 }, { "Mix has 2.3 dB less 2-5 kHz (upper mids) than the reference" } },
        TonalCase { "air example", { 0, 0, 0, 0, 0, 0, 2.3f }, { "Mix has +2.3 dB more 10-20 kHz (air) than the reference" } },
        TonalCase { "three largest of four, by magnitude",
                    { 2.0f, -3.0f, 4.0f, 0, 0, 0, 2.5f },
                    { "Mix has +4.0 dB more 200-500 Hz (low-mids) than the reference",
                      "Mix has 3.0 dB less 60-200 Hz (bass) than the reference",
                      "Mix has +2.5 dB more 10-20 kHz (air) than the reference" } },
        TonalCase { "equal magnitudes keep band order",
                    { 0, 2.0f, 0, -2.0f, 0, 0, 0 },
                    { "Mix has +2.0 dB more 60-200 Hz (bass) than the reference",
                      "Mix has 2.0 dB less 500 Hz-2 kHz (mids) than the reference" } },
        TonalCase { "two bands at the threshold, no overall word",
                    { 0, 0, 0, 0, -1.5f, -1.5f, 0 },
                    { "Mix has 1.5 dB less 2-5 kHz (upper mids) than the reference",
                      "Mix has 1.5 dB less 5-10 kHz (presence) than the reference" } },
        TonalCase { "brightness of exactly -1.5 is darker",
                    { 0, 0, 0, 0, 0, -1.5f, -1.5f },
                    { "Overall the mix sounds darker than the reference.",
                      "Mix has 1.5 dB less 5-10 kHz (presence) than the reference",
                      "Mix has 1.5 dB less 10-20 kHz (air) than the reference" } },
        TonalCase { "presence +3 and air 0 is brighter; two overall words",
                    { 2.0f, 1.0f, 0, 0, 0, 3.0f, 0 },
                    { "Overall the mix sounds brighter and heavier in the low end than the reference.",
                      "Mix has +3.0 dB more 5-10 kHz (presence) than the reference",
                      "Mix has +2.0 dB more 20-60 Hz (sub bass) than the reference" } },
        TonalCase { "lighter low end with one band line",
                    { -2.0f, -1.0f, 0, 0, 0, 0, 0 },
                    { "Overall the mix sounds lighter in the low end than the reference.",
                      "Mix has 2.0 dB less 20-60 Hz (sub bass) than the reference" } },
        TonalCase { "overall word with its band line",
                    { 1.4f, 1.6f, 0, 0, 0, 0, 0 },
                    { "Overall the mix sounds heavier in the low end than the reference.",
                      "Mix has +1.6 dB more 60-200 Hz (bass) than the reference" } },
        TonalCase { "overall word from bands outside the three lines",
                    { 0, 0, 5.0f, -5.0f, 5.0f, 2.0f, 1.0f },
                    { "Overall the mix sounds brighter than the reference.",
                      "Mix has +5.0 dB more 200-500 Hz (low-mids) than the reference",
                      "Mix has 5.0 dB less 500 Hz-2 kHz (mids) than the reference",
                      "Mix has +5.0 dB more 2-5 kHz (upper mids) than the reference" } }));

// A band without a level on one side can't be compared, so it must neither produce a line nor pull
// the overall words with it.
TEST (TonalNotesMissingLevels, MinusInfinityOnEitherSideCountsAsNoDifference)
{
    auto snap = readySnapshot();
    // Plain subtraction would give minus infinity here, which would put the air band first in the
    // list and make the mix "darker".
    snap.mix.average.tonal[6] = -inf;          // air gone from the mix
    snap.reference.average.tonal[0] = -inf;    // no sub bass in the reference
    // A finite mix level over a missing reference level would give plus infinity by plain
    // subtraction, the opposite direction to the air band.
    snap.mix.average.tonal[0] = 5.0f;
    // Both sides missing is a case of its own, since minus infinity minus itself is NaN, which a
    // simple comparison with the limit handles differently from an infinite value.
    snap.mix.average.tonal[5] = -inf;
    snap.reference.average.tonal[5] = -inf;
    EXPECT_EQ (toVector (tonalNotes (snap, false)), std::vector<std::string> { tonalClose });
}

TEST (TonalNotesView, LiveAndAverageReadTheirOwnSpectra)
{
    auto snap = readySnapshot();
    // Index 3, the mids, belongs to neither pair behind the overall words, so the live view gives
    // the band line alone.
    snap.mix.live.tonal[3] += 3.0f;
    EXPECT_EQ (toVector (tonalNotes (snap, false)), std::vector<std::string> { tonalClose });
    EXPECT_EQ (toVector (tonalNotes (snap, true)), std::vector<std::string> { "Mix has +3.0 dB more 500 Hz-2 kHz (mids) than the reference" });
}

//==============================================================================
namespace
{
// Stereo statistics for the four bands of each side, in the order low, low-mid, high-mid and high,
// with the lines they should give.
struct StereoCase
{
    const char* what;
    std::array<StereoBandStats, 4> mix;
    std::array<StereoBandStats, 4> ref;
    std::vector<std::string> expected;
};

// The same values as in the ready side, used for bands that should stay silent in a case.
constexpr StereoBandStats plain { 0.2f, 0.8f };

class StereoNotes : public ::testing::TestWithParam<StereoCase>
{
};
} // namespace

// Works on the live spectra, where the tonal cases use the average ones. The average spectra
// remain equal, so reading the wrong view would give the "close" sentence.
TEST_P (StereoNotes, Sentences)
{
    const auto& c = GetParam();
    auto snap = readySnapshot();
    snap.mix.live.stereo = c.mix;
    snap.reference.live.stereo = c.ref;
    EXPECT_EQ (toVector (stereoNotes (snap, true)), c.expected) << c.what;
    EXPECT_EQ (toVector (notesFor (snap, 1, true)), c.expected) << c.what;
}

const std::string stereoClose = "Stereo width is close to the reference in every band.";

// The low band has a note of its own: the mix's side ratio must be above 0.15 and exceed the
// reference enough; 16% against 10% does, a gap just under 0.05 does not. That note replaces the
// width line, so 50% against 10% gives one line. Otherwise a width line needs a gap of 0.08 either
// way, limit included: 15% against 5% is "wider", 15% against 9% is nothing. A correlation below
// zero in the mix adds a line before the width line of its band.
INSTANTIATE_TEST_SUITE_P (
    Cases, StereoNotes,
    ::testing::Values (
        StereoCase { "identical", { plain, plain, plain, plain }, { plain, plain, plain, plain }, { stereoClose } },
        StereoCase { "low-end side content", { StereoBandStats { 0.16f, 0.8f }, plain, plain, plain },
                     { StereoBandStats { 0.10f, 0.8f }, plain, plain, plain },
                     { "Mix has more side content in the low end than the reference (16% vs 10%): check mono compatibility" } },
        StereoCase { "0.15 is not above 0.15: the wider note instead", { StereoBandStats { 0.15f, 0.8f }, plain, plain, plain },
                     { StereoBandStats { 0.05f, 0.8f }, plain, plain, plain },
                     { "Mix is wider in the low band (15% side vs 5%)" } },
        StereoCase { "0.15 with a small delta: nothing", { StereoBandStats { 0.15f, 0.8f }, plain, plain, plain },
                     { StereoBandStats { 0.09f, 0.8f }, plain, plain, plain }, { stereoClose } },
        StereoCase { "low-end delta just under 0.05: nothing", { StereoBandStats { 0.2f, 0.8f }, plain, plain, plain },
                     { StereoBandStats { 0.15f, 0.8f }, plain, plain, plain }, { stereoClose } },
        // 0.1f - 0.02f equals 0.08f in float, but is below 0.08 in double.
        StereoCase { "width delta of exactly 0.08", { plain, StereoBandStats { 0.1f, 0.9f }, plain, plain },
                     { plain, StereoBandStats { 0.02f, 0.9f }, plain, plain },
                     { "Mix is wider in the low-mid band (10% side vs 2%)" } },
        StereoCase { "width delta of exactly -0.08", { plain, plain, StereoBandStats { 0.02f, 0.9f }, plain },
                     { plain, plain, StereoBandStats { 0.1f, 0.9f }, plain },
                     { "Mix is narrower in the high-mid band (2% side vs 10%)" } },
        StereoCase { "negative correlation with matching width", { plain, plain, StereoBandStats { 0.2f, -0.35f }, plain },
                     { plain, plain, plain, plain },
                     { "Mix has negative correlation in the high-mid band (-0.35): parts of it may cancel in mono" } },
        StereoCase { "correlation line before the width line, bands in order",
                     { StereoBandStats { 0.5f, 0.3f }, plain, plain, StereoBandStats { 0.6f, -0.5f } },
                     { StereoBandStats { 0.1f, 0.9f }, plain, plain, StereoBandStats { 0.3f, 0.9f } },
                     { "Mix has more side content in the low end than the reference (50% vs 10%): check mono compatibility",
                       "Mix has negative correlation in the high band (-0.50): parts of it may cancel in mono",
                       "Mix is wider in the high band (60% side vs 30%)" } },
        StereoCase { "low band narrower; the reference's correlation is not judged",
                     { StereoBandStats { 0.05f, 0.9f }, plain, plain, plain },
                     { StereoBandStats { 0.25f, -0.9f }, plain, plain, StereoBandStats { 0.2f, -0.9f } },
                     { "Mix is narrower in the low band (5% side vs 25%)" } },
        StereoCase { "zero correlation is not negative", { StereoBandStats { 0.5f, 0.0f }, plain, plain, plain },
                     { StereoBandStats { 0.5f, 0.0f }, plain, plain, plain }, { stereoClose } }));

//==============================================================================
namespace
{
// The loudness readings and analysed time of both sides. The times are separate because the range
// note needs enough audio on each side.
struct DynamicsCase
{
    const char* what;
    LoudnessSnapshot mix;
    LoudnessSnapshot ref;
    double mixSeconds;
    double refSeconds;
    std::vector<std::string> expected;
};

// Sets just the three readings used by the dynamics notes, in the order PLR, crest factor,
// loudness range; the other fields keep their defaults.
LoudnessSnapshot dyn (float plr, float crest, float lra)
{
    LoudnessSnapshot s;
    s.plr = plr;
    s.crestDb = crest;
    s.lra = lra;
    return s;
}

class DynamicsNotes : public ::testing::TestWithParam<DynamicsCase>
{
};
} // namespace

TEST_P (DynamicsNotes, Sentences)
{
    const auto& c = GetParam();
    auto snap = readySnapshot();
    // The whole loudness part is replaced, so nothing from the ready side's readings is left,
    // while both spectra stay valid for the readiness check.
    snap.mix.loudness = c.mix;
    snap.reference.loudness = c.ref;
    snap.mix.secondsAnalysed = c.mixSeconds;
    snap.reference.secondsAnalysed = c.refSeconds;

    EXPECT_EQ (toVector (dynamicsNotes (snap)), c.expected) << c.what;
    // There is no live form: both views give the since-reset notes.
    EXPECT_EQ (toVector (notesFor (snap, 2, true)), c.expected) << c.what;
    EXPECT_EQ (toVector (notesFor (snap, 2, false)), c.expected) << c.what;
}

const std::string dynamicsClose = "Dynamics are close to the reference (PLR within 1.5 dB).";
// Expected when a PLR is missing although both sides pass the readiness check, so there is no side
// to name.
const std::string keepPlaying = "Keep playing: dynamics need a few seconds of audio.";

INSTANTIATE_TEST_SUITE_P (
    Cases, DynamicsNotes,
    ::testing::Values (
        DynamicsCase { "close", dyn (10.0f, 12.0f, 6.0f), dyn (11.4f, 13.9f, 7.9f), 30, 30, { dynamicsClose } },
        DynamicsCase { "compressed", dyn (8.0f, 12.0f, 6.0f), dyn (10.0f, 12.0f, 6.0f), 30, 30,
                       { "Mix is more compressed or limited: PLR 8.0 dB vs 10.0 dB in the reference" } },
        DynamicsCase { "compressed at exactly -1.5", dyn (8.5f, 12.0f, 6.0f), dyn (10.0f, 12.0f, 6.0f), 30, 30,
                       { "Mix is more compressed or limited: PLR 8.5 dB vs 10.0 dB in the reference" } },
        DynamicsCase { "headroom, values printed as magnitudes", dyn (3.0f, 12.0f, 6.0f), dyn (-1.0f, 12.0f, 6.0f), 30, 30,
                       { "Mix has more peak headroom (less limiting): PLR 3.0 dB vs 1.0 dB in the reference" } },
        DynamicsCase { "punchier", dyn (10.0f, 14.0f, 6.0f), dyn (10.0f, 11.0f, 6.0f), 30, 30,
                       { "Mix is punchier (higher crest factor): 14.0 dB vs 11.0 dB" } },
        DynamicsCase { "softer at exactly -2", dyn (10.0f, 9.0f, 6.0f), dyn (10.0f, 11.0f, 6.0f), 30, 30,
                       { "Mix has softer transients (lower crest factor): 9.0 dB vs 11.0 dB" } },
        DynamicsCase { "crest not finite", dyn (10.0f, -inf, 6.0f), dyn (10.0f, -inf, 6.0f), 30, 30, { dynamicsClose } },
        DynamicsCase { "varies more", dyn (10.0f, 12.0f, 8.0f), dyn (10.0f, 12.0f, 5.0f), 10.5, 11, { "Mix varies more in loudness: LRA 8.0 LU vs 5.0 LU" } },
        DynamicsCase { "more even", dyn (10.0f, 12.0f, 4.0f), dyn (10.0f, 12.0f, 7.0f), 30, 30, { "Mix is more even in loudness: LRA 4.0 LU vs 7.0 LU" } },
        DynamicsCase { "range needs more than 10 s on both sides", dyn (10.0f, 12.0f, 14.0f), dyn (10.0f, 12.0f, 5.0f), 10.0, 30, { dynamicsClose } },
        DynamicsCase { "range needs more than 10 s on the reference", dyn (10.0f, 12.0f, 14.0f), dyn (10.0f, 12.0f, 5.0f), 30, 10.0, { dynamicsClose } },
        DynamicsCase { "all three in order", dyn (6.0f, 15.0f, 2.0f), dyn (10.0f, 11.0f, 9.0f), 30, 30,
                       { "Mix is more compressed or limited: PLR 6.0 dB vs 10.0 dB in the reference",
                         "Mix is punchier (higher crest factor): 15.0 dB vs 11.0 dB",
                         "Mix is more even in loudness: LRA 2.0 LU vs 9.0 LU" } },
        DynamicsCase { "mix PLR missing, both sides ready", dyn (-inf, -inf, 0.0f), dyn (10.0f, 12.0f, 6.0f), 30, 30, { keepPlaying } },
        DynamicsCase { "reference PLR missing, both sides ready", dyn (10.0f, 12.0f, 6.0f), dyn (-inf, 12.0f, 0.0f), 30, 30, { keepPlaying } },
        DynamicsCase { "finite PLRs need no readiness", dyn (10.0f, 12.0f, 6.0f), dyn (10.0f, 12.0f, 6.0f), 0.5, 0.5, { dynamicsClose } }));

// Without a PLR the dynamics notes fall back to the readiness sentence of the average view,
// because they have no live form.
TEST (DynamicsNotesReadiness, MissingPlrAnswersWithTheAverageViewReadiness)
{
    auto snap = readySnapshot();
    snap.reference.loudness.plr = -inf;
    snap.reference.average.valid = false;
    snap.reference.live.valid = true;   // the live view being ready must not matter
    EXPECT_EQ (toVector (dynamicsNotes (snap)), std::vector<std::string> { referenceMissing });

    // One second is below the 2 s limit, so the mix now counts as not ready too, although its PLR
    // and its spectra are still valid.
    snap.mix.secondsAnalysed = 1.0;
    EXPECT_EQ (toVector (dynamicsNotes (snap)), std::vector<std::string> { bothMissing });
}

//==============================================================================
namespace
{
// One export request. No category means all three in turn, and an empty reference name leaves the
// name out of the title line.
struct ExportCase
{
    const char* what;
    bool live;
    const char* referenceName;
    std::optional<int> category;
    std::string expected;
};

/** Mix analysed for 161 s, reference for 185 s; a tonal, a stereo and a dynamics difference. */
AnalysisSnapshot exportSnapshot()
{
    auto snap = readySnapshot();
    // The two times differ so that swapped sides would show in the header: 161 s prints as 2:41
    // and 185 s as 3:05.
    snap.mix.secondsAnalysed = 161.0;
    snap.reference.secondsAnalysed = 185.0;
    // Only the average spectrum changes, here and in the next line, so a live export must report
    // both as close. The mean of presence and air is 1.15 dB, too little for an overall sentence.
    snap.mix.average.tonal[6] += 2.3f;
    snap.mix.average.stereo[3].sideRatio = 0.4f;
    // PLR 7 against 10 is a gap of -3 dB. This reading does not belong to a view, so the line
    // appears in both the average and the live export.
    snap.mix.loudness.plr = 7.0f;
    return snap;
}

class NotesExport : public ::testing::TestWithParam<ExportCase>
{
};
} // namespace

// Compares the complete text, so blank lines, the dash before each note and the final newline are
// part of what is checked.
TEST_P (NotesExport, ExactText)
{
    const auto& c = GetParam();
    EXPECT_EQ (notesAsText (exportSnapshot(), c.live, c.referenceName, c.category).toStdString(), c.expected) << c.what;
}

// The layout is a title line, a line with the view and times, then for each category a blank line,
// its name and its notes. The blank line belongs to the category that follows, so an unknown
// category leaves the two header lines with no blank line after them.
INSTANTIATE_TEST_SUITE_P (
    Cases, NotesExport,
    ::testing::Values (
        ExportCase { "all categories", false, "Final Master v3", std::nullopt,
                     "Travone comparison vs \"Final Master v3\"\n"
                     "Average since reset: mix 2:41, reference 3:05 analysed\n"
                     "\n"
                     "Tonal balance\n"
                     "- Mix has +2.3 dB more 10-20 kHz (air) than the reference\n"
                     "\n"
                     "Stereo width\n"
                     "- Mix is wider in the high band (40% side vs 20%)\n"
                     "\n"
                     "Dynamics\n"
                     "- Mix is more compressed or limited: PLR 7.0 dB vs 10.0 dB in the reference\n" },
        ExportCase { "stereo only, no name", false, "", 1,
                     "Travone comparison\n"
                     "Average since reset: mix 2:41, reference 3:05 analysed\n"
                     "\n"
                     "Stereo width\n"
                     "- Mix is wider in the high band (40% side vs 20%)\n" },
        // The live spectra hold no difference; dynamics keep the since-reset values.
        ExportCase { "live view, all categories", true, "Ref", std::nullopt,
                     "Travone comparison vs \"Ref\"\n"
                     "Live view: mix 2:41, reference 3:05 analysed\n"
                     "\n"
                     "Tonal balance\n"
                     "- Tonal balance is close to the reference: within 1.5 dB in every range.\n"
                     "\n"
                     "Stereo width\n"
                     "- Stereo width is close to the reference in every band.\n"
                     "\n"
                     "Dynamics\n"
                     "- Mix is more compressed or limited: PLR 7.0 dB vs 10.0 dB in the reference\n" },
        ExportCase { "dynamics only, live view line", true, "", 2,
                     "Travone comparison\n"
                     "Live view: mix 2:41, reference 3:05 analysed\n"
                     "\n"
                     "Dynamics\n"
                     "- Mix is more compressed or limited: PLR 7.0 dB vs 10.0 dB in the reference\n" },
        ExportCase { "unknown category: header only", false, "", 7,
                     "Travone comparison\n"
                     "Average since reset: mix 2:41, reference 3:05 analysed\n" }));

// With nothing analysed the header is still written, with times of 0:00, and the request to play
// both is repeated under each category.
TEST (NotesExportEmpty, DefaultSnapshot)
{
    // The adjacent literals up to the first plus sign are joined by the compiler, and the
    // std::string after it makes the rest ordinary string concatenation.
    EXPECT_EQ (notesAsText (AnalysisSnapshot {}, false, "", std::nullopt).toStdString(),
               "Travone comparison\n"
               "Average since reset: mix 0:00, reference 0:00 analysed\n"
               "\n"
               "Tonal balance\n"
               "- " + bothMissing + "\n"
               "\n"
               "Stereo width\n"
               "- " + bothMissing + "\n"
               "\n"
               "Dynamics\n"
               "- " + bothMissing + "\n");
}
