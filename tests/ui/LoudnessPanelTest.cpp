/*
 * Checks the loudness panel in layers: rounding, status rules and change detection on plain values
 * first, then layout, painting and clicks on a live panel. Readings take one path: processBlock,
 * or the publish helper in its place, stores them in the processor's readings, timerCallback takes
 * them rounded into a Shown, and statusFor turns that Shown into a text and a colour. A test that
 * changes a reading therefore has to call timerCallback, or let the message loop run the panel's
 * timer, before it looks at getShown again.
 */
#include "PanelTestSupport.h"
#include "support/UiTestSupport.h"
#include "ui/LoudnessPanel.h"
#include "ui/MeridonEditor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace meridon;
using namespace meridon::test;
using Shown = ui::LoudnessPanel::Shown;

namespace
{
constexpr float inf = std::numeric_limits<float>::infinity();
const float nan = std::numeric_limits<float>::quiet_NaN();

// Stands in for the audio thread: it writes the readings straight into the processor, so a test
// can give the panel exact values without running audio. The panel shows them only after its next
// poll.
void publish (UiReadings& r, float mixS, float mixI, float refS, float refI, float mixGain, float refGain, bool ready, bool loop)
{
    r.mixShortTermLufs = mixS;
    r.mixIntegratedLufs = mixI;
    r.referenceShortTermLufs = refS;
    r.referenceIntegratedLufs = refI;
    r.mixGainDb = mixGain;
    r.referenceGainDb = refGain;
    r.referenceReady = ready;
    r.matchUsesLoop = loop;
}

TEST (LoudnessPanel, RoundToTenthRoundsHalvesAwayFromZeroAndKeepsWhatIsNotFinite)
{
    // 1.25 is exactly representable in binary, so the pair 1.25 and -1.25 tests a true half: it
    // goes to 1.3 and -1.3, where rounding half up would give -1.2. For -0.04 a result of -0.0
    // passes too, since it compares equal to 0.0.
    const struct { float in, out; } cases[] = {
        { -14.04f, -14.0f }, { -14.06f, -14.1f }, { 1.25f, 1.3f }, { -1.25f, -1.3f }, { -0.04f, 0.0f },
        { -0.06f, -0.1f }, { 0.0f, 0.0f }, { -70.0f, -70.0f }, { 123456.78f, 123456.8f },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ui::LoudnessPanel::roundToTenth (c.in), c.out) << c.in;

    EXPECT_EQ (ui::LoudnessPanel::roundToTenth (inf), inf);
    EXPECT_EQ (ui::LoudnessPanel::roundToTenth (-inf), -inf);
    // NaN compares unequal to itself, so EXPECT_EQ could not confirm it.
    EXPECT_TRUE (std::isnan (ui::LoudnessPanel::roundToTenth (nan)));
}

// One row of the rule table: the state put into the panel's status function, and the exact text
// and colour expected back. The field what names the test and labels it in failure output.
struct StatusCase
{
    const char* what;
    Shown shown;
    const char* text;
    juce::Colour colour;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StatusCase; without it a failure would print the raw bytes of the struct.
void PrintTo (const StatusCase& c, std::ostream* os) { *os << c.what; }

// Builds a Shown with fixed short-term values and a fixed reference loudness of -15, so the rows
// of the status table differ only in the arguments given here. Nothing is rounded on this path: a
// row must pass gains as the panel would hold them after its poll.
Shown make (bool matchOn, bool ready, float mixI, float mixGain, float refGain, bool loop)
{
    Shown s;
    s.mixShortTerm = -12.0f;
    s.mixIntegrated = mixI;
    s.referenceShortTerm = -15.0f;
    s.referenceIntegrated = -15.0f;
    s.mixGainDb = mixGain;
    s.referenceGainDb = refGain;
    s.referenceReady = ready;
    s.matchOn = matchOn;
    s.matchUsesLoop = loop;
    return s;
}

class LoudnessStatus : public ::testing::TestWithParam<StatusCase> {};

// The status line is the first rule that applies, with these exact texts and colours.
TEST_P (LoudnessStatus, FirstApplicableRuleGivesTextAndColour)
{
    const auto& c = GetParam();
    const auto status = ui::LoudnessPanel::statusFor (c.shown);
    EXPECT_EQ (status.text, juce::String (c.text));
    EXPECT_EQ (status.colour, c.colour);
}

// Several rows also meet the condition of a later rule, which is how the order is tested: the
// first has a ready reference and a mix gain of -3.2, yet must report only that matching is off.
// The rows at -70.1 and -70.0 pin the threshold from both sides: -70.0 itself still counts as
// measured.
INSTANTIATE_TEST_SUITE_P (
    Rules, LoudnessStatus,
    ::testing::Values (
        StatusCase { "off wins over everything", make (false, true, -10.0f, -3.2f, 0.0f, true), "Loudness match is off", ui::Palette::textSecondary },
        StatusCase { "no reference", make (true, false, -10.0f, -3.2f, 0.0f, false), "Load a reference to match loudness", ui::Palette::textSecondary },
        StatusCase { "mix unmeasured", make (true, true, -inf, -3.2f, 0.0f, false), "Play your mix to measure it", ui::Palette::textSecondary },
        StatusCase { "mix below -70", make (true, true, -70.1f, -3.2f, 0.0f, false), "Play your mix to measure it", ui::Palette::textSecondary },
        StatusCase { "mix NaN", make (true, true, nan, -3.2f, 0.0f, false), "Play your mix to measure it", ui::Palette::textSecondary },
        StatusCase { "exactly -70 is measured", make (true, true, -70.0f, -3.2f, 0.0f, false),
                     "Mix turned down 3.2 dB to match; exports stay untouched", ui::Palette::mix },
        StatusCase { "mix down over a loop", make (true, true, -9.0f, -12.5f, 0.0f, true),
                     "Mix turned down 12.5 dB to match (loop); exports stay untouched", ui::Palette::mix },
        StatusCase { "smallest mix step", make (true, true, -9.0f, -0.1f, 0.0f, false),
                     "Mix turned down 0.1 dB to match; exports stay untouched", ui::Palette::mix },
        StatusCase { "reference down", make (true, true, -20.0f, 0.0f, -6.0f, false), "Reference turned down 6.0 dB to match", ui::Palette::reference },
        StatusCase { "reference down over a loop", make (true, true, -20.0f, 0.0f, -30.0f, true),
                     "Reference turned down 30.0 dB to match (loop)", ui::Palette::reference },
        StatusCase { "matched", make (true, true, -14.0f, 0.0f, 0.0f, false), "Levels matched", ui::Palette::textSecondary },
        StatusCase { "a gain that is not a number is no turn-down", make (true, true, -14.0f, nan, nan, false), "Levels matched",
                     ui::Palette::textSecondary }),
    [] (const auto& test)
    {
        // GoogleTest accepts only letters, digits and underscores in these names and needs them
        // unique within the suite. Spaces and hyphens become underscores and other characters are
        // dropped, so "mix below -70" turns into "mix_below__70". Two descriptions that differ
        // only in punctuation could collide.
        auto name = juce::String (test.param.what).replaceCharacters (" -", "__").retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_");
        return name.toStdString();
    });

// The poll rounds before it compares, so only changes of the one-decimal texts count; a value that
// is not a number never equals itself and always counts.
TEST (LoudnessPanel, ChangeDetectionComparesRoundedValuesAndNaNAlwaysChanges)
{
    Shown a = make (true, true, -14.0f, -1.0f, 0.0f, false);
    EXPECT_TRUE (a.sameAs (a));

    // Equal infinities compare equal, so an unmeasured mix does not count as a change at each
    // poll, unlike NaN.
    Shown infinite = a;
    infinite.mixIntegrated = -inf;
    EXPECT_TRUE (infinite.sameAs (infinite));

    // Pointers to members let one loop alter each float in turn, so a field left out of sameAs
    // fails here. A float added to Shown has to be added to this list to be covered.
    float Shown::*floats[] = { &Shown::mixShortTerm, &Shown::mixIntegrated, &Shown::referenceShortTerm,
                               &Shown::referenceIntegrated, &Shown::mixGainDb, &Shown::referenceGainDb };
    for (auto field : floats)
    {
        Shown b = a;
        // One step of the displayed precision, for example -14.0 to -13.9, has to be noticed.
        b.*field += 0.1f;
        EXPECT_FALSE (a.sameAs (b));
        b = a;
        b.*field = nan;
        // Comparing b with itself leaves the NaN as the sole reason for the difference.
        EXPECT_FALSE (b.sameAs (b));
    }
    bool Shown::*flags[] = { &Shown::referenceReady, &Shown::matchOn, &Shown::matchUsesLoop };
    for (auto field : flags)
    {
        Shown b = a;
        b.*field = ! (b.*field);
        EXPECT_FALSE (a.sameAs (b));
    }

    // The same rules through a live panel: -12.04 and -14.01 are published, and the poll must
    // store -12.0 and -14.0. The match switch is on without being set here, so it starts on by
    // default.
    MeridonProcessor p;
    ui::LoudnessPanel panel (p);
    publish (p.readings, -12.04f, -14.01f, -15.0f, -16.0f, -2.0f, 0.0f, true, false);
    panel.timerCallback();
    EXPECT_EQ (panel.getShown().mixShortTerm, -12.0f);
    EXPECT_EQ (panel.getShown().mixIntegrated, -14.0f);
    EXPECT_TRUE (panel.getShown().matchOn);

    // The poll has to carry NaN through to the shown value, not keep the previous -14.0.
    p.readings.mixIntegratedLufs = nan;
    panel.timerCallback();
    EXPECT_TRUE (std::isnan (panel.getShown().mixIntegrated));
}

// A panel opened before any audio ran shows no made-up reading: absent values, not 0.0 LUFS.
TEST (LoudnessPanelOpening, ShowsTheReadingsBeforeTheFirstPoll)
{
    MeridonProcessor p;
    // Neither timerCallback nor the message loop runs in this test, so what getShown returns was
    // filled in during construction.
    ui::LoudnessPanel panel (p);
    EXPECT_EQ (panel.getShown().mixIntegrated, -inf);
    EXPECT_EQ (panel.getShown().referenceIntegrated, -inf);
    EXPECT_TRUE (panel.getShown().matchOn);
    EXPECT_EQ (ui::LoudnessPanel::statusFor (panel.getShown()).text, "Load a reference to match loudness");
}

// A panel size with the bounds expected for the Reset button and the Match switch, in the panel's
// own coordinates.
struct LayoutCase
{
    int width, height;
    juce::Rectangle<int> reset, match;
};

TEST (LoudnessPanel, ResetAndMatchShareTheHeaderFromTheRight)
{
    // At width 329 Reset ends 10 px from the right edge (273 + 46 = 319) and Match ends 8 px
    // before it (177 + 88 = 265). At 120 Match is squeezed between the left margin of 10 and x =
    // 56, leaving 46 of its 88 px. At 60 only 40 px remain between the margins, so the 46 px Reset
    // sits centred at x = 7 and Match shrinks to a width of zero, not a negative one. The header
    // is 30 px high, or the panel's height if that is less.
    const LayoutCase cases[] = {
        { 329, 112, { 273, 5, 46, 20 }, { 177, 0, 88, 30 } },
        { 120, 112, { 64, 5, 46, 20 }, { 10, 0, 46, 30 } },
        { 60, 20, { 7, 0, 46, 20 }, { 10, 0, 0, 20 } },
    };
    MeridonProcessor p;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.width);
        ui::LoudnessPanel panel (p);
        panel.setSize (c.width, c.height);
        EXPECT_EQ (panel.getResetButton().getBounds(), c.reset);
        EXPECT_EQ (panel.getMatchToggle().getBounds(), c.match);
    }
}

// The whole path: the processor plays a real reference file against a mix with matching on; the
// panel shows what the audio thread published and says which side was turned down, and by how much.
struct MatchCase
{
    // Peak amplitudes of two sines of the same frequency, so their loudness difference follows
    // from the ratio alone. The prefix is the start of the status text for the louder side.
    float mixAmplitude, referenceAmplitude;
    const char* prefix;
    juce::Colour colour;
};

void PrintTo (const MatchCase& c, std::ostream* os) { *os << "mix " << c.mixAmplitude << " against reference " << c.referenceAmplitude; }

class LoudnessPanelWithProcessor : public ::testing::TestWithParam<MatchCase> {};

TEST_P (LoudnessPanelWithProcessor, ShowsTheMatchOfARealReference)
{
    const auto& c = GetParam();
    MeridonProcessor p;
    setRaw (p, ParamIDs::syncMode, 0.0f);
    setRaw (p, ParamIDs::loudnessMatch, 1.0f);
    // The blocks fed later must fit this preparation: processAudio uses 512 samples by default,
    // and the signals are made at 48 kHz.
    p.prepareToPlay (48000.0, 512);
    MeridonEditor editor (p);
    auto& panel = editor.getLoudnessPanel();

    const auto file = writeTestReference ("reference.wav", travone::test::makeSine (2, 48000 * 4, 48000.0, 1000.0, c.referenceAmplitude), 48000.0);
    p.library.addFiles ({ file });
    // The reference becomes available asynchronously, so the message loop has to run until the
    // active entry has its audio. Processing before that would give the matching nothing to
    // measure.
    ASSERT_TRUE (travone::test::dispatchUntil ([&] { auto* e = p.library.getActiveEntry(); return e != nullptr && e->audio != nullptr; }));

    // One second holds exactly 1000 cycles, so processAudio can repeat it for four seconds without
    // a jump at the seam that would disturb the measurement.
    const auto mix = travone::test::makeSine (2, 48000, 48000.0, 1000.0, c.mixAmplitude);
    processAudio (p, mix, 48000 * 4);
    // Polls directly, without waiting for the timer. No audio runs after this point until the loop
    // section, so the readings compared below stay still.
    panel.timerCallback();

    const auto& shown = panel.getShown();
    EXPECT_TRUE (shown.referenceReady);
    EXPECT_TRUE (shown.matchOn);
    EXPECT_EQ (shown.mixIntegrated, ui::LoudnessPanel::roundToTenth (p.readings.mixIntegratedLufs.load()));
    EXPECT_EQ (shown.referenceIntegrated, ui::LoudnessPanel::roundToTenth (p.readings.referenceIntegratedLufs.load()));
    // 0.5 against 0.05 is 20 dB; the quieter side stays at unity.
    const auto difference = 20.0f * std::log10 (c.mixAmplitude / c.referenceAmplitude);
    // Both values are rounded to a tenth, which alone can move their difference by up to 0.1 dB;
    // the tolerance of 0.2 leaves room for that and for small measuring errors.
    EXPECT_NEAR (shown.mixIntegrated - shown.referenceIntegrated, difference, 0.2f);
    // Picks the gain of the louder side. With 0.5 against 0.05 that is the mix gain, expected near
    // -20 dB; with the amplitudes swapped it is the reference gain, again near -20 dB.
    const auto cut = c.mixAmplitude > c.referenceAmplitude ? shown.mixGainDb : shown.referenceGainDb;
    EXPECT_NEAR (cut, -std::abs (difference), 0.2f);

    auto status = ui::LoudnessPanel::statusFor (shown);
    // The number is built from the gain actually shown, so a cut of -19.9 expects "19.9 dB to
    // match" and the text cannot disagree with the readout.
    EXPECT_TRUE (status.text.startsWith (juce::String (c.prefix) + juce::String (-cut, 1) + " dB to match")) << status.text;
    EXPECT_EQ (status.colour, c.colour);
    EXPECT_EQ (status.text.contains ("exports stay untouched"), c.mixAmplitude > c.referenceAmplitude);

    // A loop in the reference: matching uses the loop's loudness, and the panel says so.
    p.library.setLoop (0, { 1.0, 2.0, true });
    // The condition feeds a block itself on each try: matchUsesLoop is published by audio
    // processing, so running the message loop alone would wait until the timeout.
    ASSERT_TRUE (travone::test::dispatchUntil ([&] {
        processAudio (p, mix, 512);
        return p.readings.matchUsesLoop.load();
    }, 5000));
    panel.timerCallback();
    EXPECT_TRUE (panel.getShown().matchUsesLoop);
    status = ui::LoudnessPanel::statusFor (panel.getShown());
    EXPECT_TRUE (status.text.contains (" dB to match (loop)")) << status.text;
    // The side is part of the name so that the two parameterized runs do not overwrite each
    // other's picture.
    const auto shot = juce::String ("loudness-") + (c.mixAmplitude > c.referenceAmplitude ? "mix-down-loop" : "reference-down-loop");
    snapshot (panel, shot);
}

// The same two levels with the sides swapped, so each side is turned down once.
INSTANTIATE_TEST_SUITE_P (Sides, LoudnessPanelWithProcessor,
                          ::testing::Values (MatchCase { 0.5f, 0.05f, "Mix turned down ", ui::Palette::mix },
                                             MatchCase { 0.05f, 0.5f, "Reference turned down ", ui::Palette::reference }));

// Reset and Match clicked through a real window: Reset only raises the request, which the audio
// thread takes back to restart the mix meter; Match is one gesture; both leave the editor's keys working.
TEST (LoudnessPanel, ResetRestartsTheMixMeasurementAndMatchIsOneGesture)
{
    MeridonProcessor p;
    setRaw (p, ParamIDs::syncMode, 0.0f);
    p.prepareToPlay (48000.0, 512);
    MeridonEditor editor (p);
    // Declared after the editor, so it is destroyed first and takes the editor off the desktop
    // while the editor still exists.
    DesktopWindow window (editor, 1000, 660);
    // Sets the starting point for the focus check at the end, which shows that clicking the two
    // controls did not move the focus.
    editor.grabKeyboardFocus();
    auto& panel = editor.getLoudnessPanel();

    const auto file = writeTestReference ("reference.wav", travone::test::makeSine (2, 48000 * 2, 48000.0, 500.0, 0.2f), 48000.0);
    p.library.addFiles ({ file });
    ASSERT_TRUE (travone::test::dispatchUntil ([&] { auto* e = p.library.getActiveEntry(); return e != nullptr && e->audio != nullptr; }));
    const auto mix = travone::test::makeSine (2, 48000, 48000.0, 1000.0, 0.3f);
    processAudio (p, mix, 48000 * 2);
    panel.timerCallback();
    // A finite reading is needed first; otherwise the -inf expected after the reset would prove
    // nothing.
    ASSERT_TRUE (std::isfinite (panel.getShown().mixIntegrated));

    window.clickOn (panel.getResetButton());
    // No block has been processed since the click, so the request must still be standing.
    EXPECT_TRUE (p.readings.resetMixRequest.load());
    panel.timerCallback();
    EXPECT_TRUE (std::isfinite (panel.getShown().mixIntegrated)); // nothing changes until the audio thread acts

    // One block is enough for the request to be taken back. Its 512 samples last about 10.7 ms,
    // far less than the 400 ms blocks integrated loudness is gated on, so the mix still reads -inf
    // afterwards.
    processAudio (p, mix, 512);
    EXPECT_FALSE (p.readings.resetMixRequest.load());
    panel.timerCallback();
    EXPECT_EQ (panel.getShown().mixIntegrated, -inf);
    EXPECT_EQ (ui::LoudnessPanel::statusFor (panel.getShown()).text, "Play your mix to measure it");
    EXPECT_EQ (ui::formatLufs (panel.getShown().mixIntegrated), juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93\xe2\x80\x93")));
    snapshot (panel, "loudness-after-reset");

    // Created after the Reset click, so it counts just what the Match click does: one begin, one
    // value change and one end.
    GestureCounter gestures (param (p, ParamIDs::loudnessMatch));
    window.clickOn (panel.getMatchToggle());
    EXPECT_EQ (raw (p, ParamIDs::loudnessMatch), 0.0f);
    gestures.expectCompleteGestures (1);
    panel.timerCallback();
    EXPECT_FALSE (panel.getShown().matchOn);
    EXPECT_EQ (ui::LoudnessPanel::statusFor (panel.getShown()).text, "Loudness match is off");

    // The key below is handed to the editor directly, which would work without focus, so the focus
    // is checked separately.
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &editor);
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress (juce::KeyPress::spaceKey)));
    EXPECT_EQ (raw (p, ParamIDs::listenReference), 1.0f);
}

// Changes the parameter from a second thread and calls neither timerCallback nor the switch
// itself, so both must follow through the message loop: the switch by its parameter connection,
// the shown values by the running timer.
TEST (LoudnessPanel, HostAutomationMovesTheMatchSwitchAndThePollFollows)
{
    MeridonProcessor p;
    ui::LoudnessPanel panel (p);
    EXPECT_TRUE (panel.getMatchToggle().getToggleState());

    automateFromHostThread (p, ParamIDs::loudnessMatch, 0.0f);
    ASSERT_TRUE (travone::test::dispatchUntil ([&] { return ! panel.getMatchToggle().getToggleState(); }));
    // The panel's own 66 ms poll picks it up.
    ASSERT_TRUE (travone::test::dispatchUntil ([&] { return panel.getShown().referenceReady == false && ! panel.getShown().matchOn
                                                           && panel.getShown().mixIntegrated == -inf; }, 2000));
    automateFromHostThread (p, ParamIDs::loudnessMatch, 1.0f);
    ASSERT_TRUE (travone::test::dispatchUntil ([&] { return panel.getShown().matchOn; }, 2000));
}

// The readings to publish, the state of the match parameter and the colour expected in the status
// strip. The field shot serves as both the picture's file name and the label in failure output.
struct PaintCase
{
    const char* shot;
    float mixI, refI, mixGain, refGain;
    bool ready, loop, match;
    juce::Colour statusColour;
};

void PrintTo (const PaintCase& c, std::ostream* os) { *os << c.shot; }

class LoudnessPaint : public ::testing::TestWithParam<PaintCase> {};

// Pixels at chosen places: the status strip in the rule's colour, the block labels in the mix and
// reference colours, and the REFERENCE value dim dashes when no reference is ready.
TEST_P (LoudnessPaint, StatusAndReadoutsAreDrawnInTheirColours)
{
    const auto& c = GetParam();
    MeridonProcessor p;
    setRaw (p, ParamIDs::loudnessMatch, c.match ? 1.0f : 0.0f);
    // Declared before the panel so that it outlives it; the look-and-feel is also cleared once the
    // picture is taken, because a component does not own the one it is given.
    ui::Theme theme;
    ui::LoudnessPanel panel (p);
    panel.setLookAndFeel (&theme);
    panel.setSize (329, 112);
    // The short-term values sit 1 above the integrated ones. For an unmeasured side -inf + 1 is
    // still -inf, so both of its values stay absent.
    publish (p.readings, c.mixI + 1.0f, c.mixI, c.refI + 1.0f, c.refI, c.mixGain, c.refGain, c.ready, c.loop);
    panel.timerCallback();
    const auto image = snapshot (panel, c.shot);
    panel.setLookAndFeel (nullptr);

    // Fixed coordinates for the 329 by 112 panel: 12 px margins leave a width of 305, and the 24
    // px strip ends at the bottom edge (88 + 24). A change to the size or layout means changing
    // these rectangles too.
    const juce::Rectangle<int> status (12, 88, 305, 24);
    EXPECT_GT (pixelsNear (image, status, c.statusColour, 30), 10);
    for (auto other : { ui::Palette::mix, ui::Palette::reference })
    {
        // The colour of a side that was not turned down must be absent from the strip; a
        // secondary-coloured status excludes both.
        if (other != c.statusColour)
        {
            EXPECT_EQ (pixelsNear (image, status, other, 30), 0);
        }
    }

    EXPECT_GT (pixelsNear (image, { 12, 30, 60, 12 }, ui::Palette::mix, 30), 3);        // "MIX"
    EXPECT_GT (pixelsNear (image, { 164, 30, 80, 12 }, ui::Palette::reference, 30), 3); // "REFERENCE"
    // The large values are bright text in both blocks (a number or the two dashes).
    EXPECT_GT (pixelsNear (image, { 12, 42, 60, 28 }, ui::Palette::textBright, 30), 10);
    EXPECT_GT (pixelsNear (image, { 164, 42, 60, 28 }, ui::Palette::textBright, 10), 5);
}

// The matched row publishes a mix gain of -0.04, which the poll rounds to 0.0, so the status must
// be the neutral one and not a turn-down of 0.0 dB.
INSTANTIATE_TEST_SUITE_P (
    States, LoudnessPaint,
    ::testing::Values (PaintCase { "loudness-match-off", -12.0f, -14.0f, 0.0f, 0.0f, true, false, false, ui::Palette::textSecondary },
                       PaintCase { "loudness-no-reference", -12.0f, -inf, 0.0f, 0.0f, false, false, true, ui::Palette::textSecondary },
                       PaintCase { "loudness-mix-unmeasured", -inf, -14.0f, 0.0f, 0.0f, true, false, true, ui::Palette::textSecondary },
                       PaintCase { "loudness-mix-down", -8.0f, -14.0f, -6.0f, 0.0f, true, false, true, ui::Palette::mix },
                       PaintCase { "loudness-reference-down-loop", -18.0f, -9.5f, 0.0f, -8.5f, true, true, true, ui::Palette::reference },
                       PaintCase { "loudness-matched", -14.0f, -14.0f, -0.04f, 0.0f, true, false, true, ui::Palette::textSecondary }));

} // namespace

namespace
{
// An editor size, the gains to publish and the full text they must produce. The panel gets its
// size from the editor's layout, so the strip is tested as users get it.
struct FitCase
{
    int width, height;
    float mixGain, referenceGain;
    const char* text;
};

void PrintTo (const FitCase& c, std::ostream* os) { *os << c.width << "x" << c.height << ": " << c.text; }

class LoudnessStatusFit : public ::testing::TestWithParam<FitCase> {};

// The longest status texts are whole at every window size: wrapped in the status font at the
// strip's width they fit the strip's height, no character lost and no line past the strip.
TEST_P (LoudnessStatusFit, TheLongestStatusFitsItsStrip)
{
    const auto& c = GetParam();
    MeridonProcessor p;
    MeridonEditor editor (p);
    editor.setSize (c.width, c.height);
    auto& panel = editor.getLoudnessPanel();
    // Reference ready and loop in use, because the loop note makes the text longer; the gains come
    // from the row.
    publish (p.readings, -6.0f, -6.0f, -20.0f, -20.0f, c.mixGain, c.referenceGain, true, true);
    panel.timerCallback();

    const auto status = ui::LoudnessPanel::statusFor (panel.getShown());
    // Stops here if the text is another one, since the fit of a shorter status would say nothing
    // about the longest.
    ASSERT_EQ (status.text, c.text);
    const auto strip = panel.statusArea();
    // Lays the text out with the panel's own font and strip width, so the measurements below
    // depend on the editor size under test.
    const auto layout = ui::LoudnessPanel::layoutStatus (status, panel.statusFont(), strip.getWidth());
    EXPECT_LE (layout.getHeight(), strip.getHeight());
    const auto [glyphs, right] = measureLayout (layout);
    // Spaces are left out of the expected count, so only visible characters are compared. A text
    // cut short or ended with an ellipsis would change the number.
    EXPECT_EQ (glyphs, status.text.removeCharacters (" ").length()) << "characters were lost";
    EXPECT_LE (right, strip.getWidth() + 0.5f);

    // Drawn inside the strip in the rule's colour.
    const auto image = snapshot (panel, juce::String ("loudness-longest-status-") + (c.mixGain < 0.0f ? "mix-" : "reference-")
                                            + juce::String (c.width) + "x" + juce::String (c.height));
    // The strip has fractional coordinates, so it is widened to whole pixels before pixels are
    // counted.
    const auto area = strip.getSmallestIntegerContainer();
    EXPECT_GT (pixelsNear (image, area, status.colour, 40), 10);
    if (layout.getNumLines() > 1)
    {
        // Two lines: text near the strip's top and near its bottom, where one centred line has none.
        const auto quarter = area.getHeight() / 4;
        // If the two lines were drawn on top of each other or cut off, one of these outer quarters
        // would hold too few coloured pixels.
        EXPECT_GT (pixelsNear (image, area.withHeight (quarter), status.colour, 40), 10);
        EXPECT_GT (pixelsNear (image, area.withTop (area.getBottom() - quarter), status.colour, 40), 10);
    }
}

// The published -99.94 is rounded to -99.9 before it is shown, giving two digits before the point.
// These strings must match the status texts exactly, so a change of wording has to be made here as
// well.
const char* const mixDown = "Mix turned down 99.9 dB to match (loop); exports stay untouched";
const char* const referenceDown = "Reference turned down 99.9 dB to match (loop)";

// The mix text is the longer of the two, and it is the one also tried at the largest size.
INSTANTIATE_TEST_SUITE_P (EditorSizes, LoudnessStatusFit,
                          ::testing::Values (FitCase { 800, 528, -99.94f, 0.0f, mixDown },
                                             FitCase { 1000, 660, -99.94f, 0.0f, mixDown },
                                             FitCase { 2500, 1650, -99.94f, 0.0f, mixDown },
                                             FitCase { 800, 528, 0.0f, -99.94f, referenceDown },
                                             FitCase { 1000, 660, 0.0f, -99.94f, referenceDown }));
} // namespace
