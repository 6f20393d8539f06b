/*
 * Checks that the band solo parameter, the bar that shows it and the editor's digit keys stay in
 * step. Tests drive one end, with a key, a press at a chosen pixel or automation from another
 * thread, and then read the others: the raw parameter, getCurrentBand and the number of change
 * gestures. Parameter values are set before the editor or bar is built, so it opens on them, and a
 * gesture counter is attached after that setup so only the tested action counts. The last group
 * paints the bar into an image and identifies the selection by colour.
 */
#include "PanelTestSupport.h"
#include "support/UiTestSupport.h"
#include "ui/BandSoloBar.h"
#include "ui/MeridonEditor.h"

#include <gtest/gtest.h>

using namespace meridon;
using namespace meridon::test;

namespace
{
constexpr const char* band = ParamIDs::bandSolo;
constexpr const char* crossover = ParamIDs::crossoverMode;

// One key press from a known starting band. No expected gestures can mean two things: the key was
// passed on, or it was consumed but there was nothing to change.
struct KeyCase
{
    int startBand;
    juce::juce_wchar key;
    bool numberPad;
    // The expected return value of keyPressed; false leaves the key for whoever handles it next.
    bool consumed;
    int expectBand;
    int expectGestures;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the same namespace as
// KeyCase. The cast to char is enough because the table holds only ASCII digits.
void PrintTo (const KeyCase& c, std::ostream* os)
{
    *os << "band " << c.startBand << ", key " << (char) c.key << (c.numberPad ? " (keypad)" : "");
}

class BandSoloKeys : public ::testing::TestWithParam<KeyCase> {};

// The editor's digits go to selectBand: a band's digit selects it, the selected band's digit
// or 0 turns band solo off, and other digits are passed on.
TEST_P (BandSoloKeys, DigitSelectsTogglesOrClears)
{
    const auto& c = GetParam();
    MeridonProcessor p;
    setRaw (p, band, (float) c.startBand);
    MeridonEditor editor (p);
    GestureCounter gestures (param (p, band));

    // Keypad digits have key codes of their own, so keypad '4' is numberPad0 + 4 while the main
    // key is the character code itself. The text character passed along is '4' in both cases, and
    // the sum needs the keypad codes to be consecutive.
    const auto code = c.numberPad ? juce::KeyPress::numberPad0 + (int) (c.key - '0') : (int) c.key;
    EXPECT_EQ (editor.keyPressed (juce::KeyPress (code, juce::ModifierKeys(), c.key)), c.consumed);

    // The parameter and the bar's own idea of the band are compared separately, since either could
    // change without the other.
    EXPECT_EQ (juce::roundToInt (raw (p, band)), c.expectBand);
    EXPECT_EQ (editor.getBandSoloBar().getCurrentBand(), c.expectBand);
    gestures.expectCompleteGestures (c.expectGestures);
}

// From band 2, '2' toggles to 0 while '3' moves straight to 3, one gesture each. '0' with solo
// already off is consumed without a gesture, so no empty edit reaches the host. '5' and '9' have
// no band and return false.
INSTANTIATE_TEST_SUITE_P (Keys, BandSoloKeys,
                          ::testing::Values (KeyCase { 2, '2', false, true, 0, 1 },
                                             KeyCase { 2, '3', false, true, 3, 1 },
                                             KeyCase { 2, '0', false, true, 0, 1 },
                                             KeyCase { 0, '0', false, true, 0, 0 },
                                             KeyCase { 0, '1', false, true, 1, 1 },
                                             KeyCase { 1, '1', false, true, 0, 1 },
                                             KeyCase { 0, '4', true, true, 4, 1 },
                                             KeyCase { 4, '4', true, true, 0, 1 },
                                             KeyCase { 3, '5', false, false, 3, 0 },
                                             KeyCase { 3, '9', false, false, 3, 0 }));

TEST (BandSoloBar, DigitsWithAModifierArePassedOn)
{
    MeridonProcessor p;
    MeridonEditor editor (p);
    for (auto mod : { juce::ModifierKeys::shiftModifier, juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier })
        EXPECT_FALSE (editor.keyPressed (juce::KeyPress ('2', juce::ModifierKeys (mod), '2')));
    // The return values alone would not show a key that was acted on and still passed on. Three
    // such presses would toggle 0, 2, 0, 2 and end on 2, not 0.
    EXPECT_EQ (raw (p, band), 0.0f);
}

TEST (BandSoloBar, SelectBandClampsDigitsAboveTheLastBand)
{
    MeridonProcessor p;
    ui::BandSoloBar bar (p);
    // The five names have indices 0 to 4, so 7 becomes 4. Negative numbers clamp as well: -3
    // becomes 0, and because the bar stands at 4 by then, the move is visible.
    bar.selectBand (7);
    EXPECT_EQ (bar.getCurrentBand(), ui::bandNames.size() - 1);
    bar.selectBand (-3);
    EXPECT_EQ (bar.getCurrentBand(), 0);
}

struct HitCase
{
    // In the bar's own coordinates, for the 520 x 28 size set in the test.
    float x, y;
    juce::ModifierKeys::Flags buttons;
    int expectBand; // -1: the press is outside the selector and changes nothing
};

void PrintTo (const HitCase& c, std::ostream* os) { *os << "press at " << c.x << ", " << c.y; }

class BandSoloHits : public ::testing::TestWithParam<HitCase> {};

// At 520 x 28 and scale 1 the selector spans x 76 to 388 and y 2 to 26, five segments of 62.4;
// its right and bottom edges are outside.
TEST_P (BandSoloHits, PressMapsToItsSegment)
{
    const auto& c = GetParam();
    MeridonProcessor p;
    // No row of the table expects band 2, so starting there makes each hit a real change with one
    // gesture, and a miss shows as band 2 with none.
    setRaw (p, band, 2.0f);
    ui::BandSoloBar bar (p);
    bar.setSize (520, 28);
    GestureCounter gestures (param (p, band));

    pressAt (bar, { c.x, c.y }, c.buttons);

    const auto expected = c.expectBand < 0 ? 2 : c.expectBand;
    EXPECT_EQ (bar.getCurrentBand(), expected);
    EXPECT_EQ (juce::roundToInt (raw (p, band)), expected);
    gestures.expectCompleteGestures (expected == 2 ? 0 : 1);
}

// The segment is the whole part of (x - 76) / 62.4: 138 gives 0.99, so segment 0, and 139 gives
// 1.01, so segment 1. 387.9 is still in segment 4, while 388 gives exactly 5 and is outside. The
// row at 300 uses the right button, which selects like the left one. 30 and 450 fall on the
// caption and the switch.
INSTANTIATE_TEST_SUITE_P (Segments, BandSoloHits,
                          ::testing::Values (HitCase { 76.0f, 14.0f, juce::ModifierKeys::leftButtonModifier, 0 },
                                             HitCase { 138.0f, 14.0f, juce::ModifierKeys::leftButtonModifier, 0 },
                                             HitCase { 139.0f, 14.0f, juce::ModifierKeys::leftButtonModifier, 1 },
                                             HitCase { 200.0f, 2.0f, juce::ModifierKeys::leftButtonModifier, 1 },
                                             HitCase { 300.0f, 25.9f, juce::ModifierKeys::rightButtonModifier, 3 },
                                             HitCase { 387.9f, 14.0f, juce::ModifierKeys::leftButtonModifier, 4 },
                                             HitCase { 388.0f, 14.0f, juce::ModifierKeys::leftButtonModifier, -1 },
                                             HitCase { 200.0f, 26.0f, juce::ModifierKeys::leftButtonModifier, -1 },
                                             HitCase { 200.0f, 1.9f, juce::ModifierKeys::leftButtonModifier, -1 },
                                             HitCase { 75.9f, 14.0f, juce::ModifierKeys::leftButtonModifier, -1 },
                                             HitCase { 30.0f, 14.0f, juce::ModifierKeys::leftButtonModifier, -1 },
                                             HitCase { 450.0f, 14.0f, juce::ModifierKeys::leftButtonModifier, -1 }));

// A bar no wider than caption plus switch has an empty selector: no press selects anything, the
// switch keeps at most the bar's width, and painting copes.
TEST (BandSoloBar, ABarTooNarrowForTheSelectorIgnoresPresses)
{
    // At 520 the selector ends 132 before the right edge and starts at 76, so 208 is the width at
    // which exactly nothing is left for it. The smaller widths would make it negative.
    for (const auto width : { 208, 150, 60, 0 })
    {
        SCOPED_TRACE (width);
        MeridonProcessor p;
        setRaw (p, band, 1.0f);
        ui::BandSoloBar bar (p);
        bar.setSize (width, 28);
        GestureCounter gestures (param (p, band));

        // Half-pixel steps over the whole width, both ends included, so even a sliver of a segment
        // would be hit. At width 0 this is a single press at x = 0.
        for (float x = 0.0f; x <= (float) width; x += 0.5f)
            pressAt (bar, { x, 14.0f });
        gestures.expectCompleteGestures (0);
        EXPECT_EQ (bar.getCurrentBand(), 1);

        // The switch stays at the right edge: at 208 it covers x 84 to 208, at 60 it takes the
        // whole bar, and at 0 its bounds are empty.
        const auto t = std::min (124, width);
        EXPECT_EQ (bar.getLinearPhaseToggle().getBounds(), juce::Rectangle<int> (width - t, 0, t, 28));
        renderComponent (bar);
    }
}

TEST (BandSoloBar, HostAutomationMovesTheSelectionAndTheSwitchBothWays)
{
    MeridonProcessor p;
    ui::BandSoloBar bar (p);
    auto& toggle = bar.getLinearPhaseToggle();
    EXPECT_FALSE (toggle.getToggleState());

    automateFromHostThread (p, band, 3.0f);
    // The change comes from another thread, so the bar may follow only once messages have been
    // dispatched. Waiting for the condition avoids both a premature comparison and a fixed delay.
    EXPECT_TRUE (travone::test::dispatchUntil ([&] { return bar.getCurrentBand() == 3; }));
    automateFromHostThread (p, crossover, 1.0f);
    EXPECT_TRUE (travone::test::dispatchUntil ([&] { return toggle.getToggleState(); }));
    // Switching back matters as much as switching on: a handler that only ever set the toggle
    // would pass the step before.
    automateFromHostThread (p, crossover, 0.0f);
    EXPECT_TRUE (travone::test::dispatchUntil ([&] { return ! toggle.getToggleState(); }));
    automateFromHostThread (p, band, 0.0f);
    EXPECT_TRUE (travone::test::dispatchUntil ([&] { return bar.getCurrentBand() == 0; }));
}

TEST (BandSoloBar, OpensShowingTheParameters)
{
    MeridonProcessor p;
    // Both values are set before the bar exists and no messages are dispatched before the checks,
    // so the constructor itself has to read the parameters.
    setRaw (p, band, 4.0f);
    setRaw (p, crossover, 1.0f);
    ui::BandSoloBar bar (p);
    EXPECT_EQ (bar.getCurrentBand(), 4);
    EXPECT_TRUE (bar.getLinearPhaseToggle().getToggleState());
}

TEST (BandSoloBar, TooltipsNameTheBandsAndTheLinearPhaseLatency)
{
    MeridonProcessor p;
    ui::BandSoloBar bar (p);
    EXPECT_EQ (bar.getTooltip(),
               "Solo one frequency band on both Mix and Reference, to compare bass with bass and so on.\n"
               "Bands: Low < 150 Hz, Low-mid 150 Hz-1 kHz, High-mid 1-5 kHz, High > 5 kHz. Keys 1-4, 0 = off.");
    // 4095 taps at 48 kHz: half of them is 42.7 ms.
    EXPECT_EQ (bar.getLinearPhaseToggle().getTooltip(),
               "Linear-phase bands: steeper and phase-accurate, but add about 43 ms of latency (reported to your "
               "DAW, which compensates). Off: zero-latency crossovers.");
    EXPECT_EQ (bar.getTitle(), "Band solo");
    EXPECT_EQ (ui::bandNames, juce::StringArray ({ "Off", "Low", "Low-mid", "High-mid", "High" }));
    // The selector's labels and the parameter's value strings must match in text and order,
    // because the index into one is the value of the other. Renaming a band in one place fails
    // here.
    EXPECT_EQ (ui::bandNames, param (p, band).getAllValueStrings());
}

// Clicking the switch through a real window sets "crossoverMode" as one gesture per click and
// leaves keyboard focus with the editor, so the digits still work afterwards.
TEST (BandSoloBar, LinearPhaseClicksAreGesturesAndKeepTheEditorsKeys)
{
    MeridonProcessor p;
    MeridonEditor editor (p);
    // Keyboard focus needs a component that is on screen, so the editor goes into a real window
    // before it grabs the focus.
    DesktopWindow window (editor, 1000, 660);
    editor.grabKeyboardFocus();
    auto& bar = editor.getBandSoloBar();
    auto& toggle = bar.getLinearPhaseToggle();
    GestureCounter gestures (param (p, crossover));

    window.clickOn (toggle);
    EXPECT_EQ (raw (p, crossover), 1.0f);
    EXPECT_TRUE (toggle.getToggleState());
    window.clickOn (toggle);
    EXPECT_EQ (raw (p, crossover), 0.0f);
    gestures.expectCompleteGestures (2);

    // The argument includes the toggle's children, so focus taken by an inner component would fail
    // too.
    EXPECT_FALSE (toggle.hasKeyboardFocus (true));
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &editor);

    // After clicks on the switch and on a segment, the editor's digits still reach the bar.
    window.clickAt (editor.getLocalPoint (&bar, juce::Point<float> (bar.getWidth() * 0.4f, bar.getHeight() * 0.5f)));
    EXPECT_GT (bar.getCurrentBand(), 0);
    EXPECT_EQ (juce::Component::getCurrentlyFocusedComponent(), &editor);
    // Which segment lies at 40 % of the width depends on the bar's size, so the band is read back
    // instead of assumed. Its own digit must then turn solo off.
    const auto selected = bar.getCurrentBand();
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress ('0' + selected, {}, (juce::juce_wchar) ('0' + selected))));
    EXPECT_EQ (bar.getCurrentBand(), 0);
}

struct BarPaintCase
{
    int selected;
    // Names the saved image and also labels the test case in GoogleTest's output.
    const char* shot;
};

void PrintTo (const BarPaintCase& c, std::ostream* os) { *os << c.shot; }

class BandSoloPaint : public ::testing::TestWithParam<BarPaintCase> {};

// The caption and the selector's outline light up while a band is soloed; the selected segment
// carries the highlight (border colour for Off, translucent accent for a band) and bright bold text.
TEST_P (BandSoloPaint, CaptionOutlineAndHighlightShowTheSelection)
{
    const auto& c = GetParam();
    MeridonProcessor p;
    setRaw (p, band, (float) c.selected);
    // Declared before the bar so that it is destroyed after it; a component must not outlive the
    // look-and-feel it uses.
    ui::Theme theme;
    ui::BandSoloBar bar (p);
    bar.setLookAndFeel (&theme);
    bar.setSize (520, 28);
    // Over the editor's dark header, as in the window.
    juce::Image image (juce::Image::ARGB, 520, 28, true);
    {
        // The graphics context ends with this block, so drawing is finished before the image is
        // saved and its pixels are read.
        juce::Graphics g (image);
        g.fillAll (ui::Palette::backgroundTop);
        bar.paintEntireComponent (g, true);
    }
    savePng (image, c.shot);
    bar.setLookAndFeel (nullptr);

    const auto soloed = c.selected > 0;
    // Ends at x = 72, short of the selector's left edge at 76, so the outline and the first
    // segment cannot add pixels to the count.
    const juce::Rectangle<int> caption (0, 0, 72, 28);
    EXPECT_GT (pixelsNear (image, caption, soloed ? ui::Palette::accent : ui::Palette::textSecondary, 30), 10);
    EXPECT_EQ (pixelsNear (image, caption, soloed ? ui::Palette::textSecondary : ui::Palette::accent, 30), 0);

    // The outline at the selector's left end: the gradient starts at the mix colour.
    const juce::Rectangle<int> leftEnd (76, 10, 3, 8);
    if (soloed)
        EXPECT_GT (pixelsNear (image, leftEnd, ui::Palette::mix, 90), 0);
    else
        EXPECT_EQ (pixelsNear (image, leftEnd, ui::Palette::mix, 90), 0);

    // Alpha 0x4c is 76 of 255, about 30 % accent over the surface colour. The expected colour is
    // blended here because the painted pixel holds the mixture, not the accent.
    const auto highlight = c.selected == 0 ? ui::Palette::border : ui::Palette::surface.overlaidWith (ui::Palette::accent.withAlpha ((juce::uint8) 0x4c));
    for (int i = 0; i < ui::bandNames.size(); ++i)
    {
        SCOPED_TRACE (i);
        // Centres run from 107 for Off to 357 for High. Row 5 lies above the label box, which
        // starts at row 7, so the sample is the segment's fill and not its text.
        const auto centre = juce::roundToInt (76.0f + 62.4f * ((float) i + 0.5f));
        const auto pixel = image.getPixelAt (centre, 5);
        // Starts 3 pixels into the segment and ends about 3 before the next, so a neighbour's
        // highlight or label is not counted. For i = 1 it covers x 141 to 197, and the next
        // segment starts at 200.8.
        const juce::Rectangle<int> label (juce::roundToInt (76.0f + 62.4f * (float) i) + 3, 7, 56, 14);
        if (i == c.selected)
        {
            EXPECT_LE (colourDistance (pixel, highlight), 6);
            EXPECT_GT (pixelsNear (image, label, ui::Palette::textBright, 30), 3);
        }
        else
        {
            EXPECT_LE (colourDistance (pixel, ui::Palette::surface), 6);
            EXPECT_EQ (pixelsNear (image, label, ui::Palette::textBright, 30), 0);
            // Without this, a label that was not drawn at all would pass the check for missing
            // bright text.
            EXPECT_GT (pixelsNear (image, label, ui::Palette::textSecondary, 30), 0);
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Selections, BandSoloPaint,
                          ::testing::Values (BarPaintCase { 0, "band-solo-off" }, BarPaintCase { 1, "band-solo-low" },
                                             BarPaintCase { 2, "band-solo-low-mid" }, BarPaintCase { 4, "band-solo-high" }));

} // namespace
