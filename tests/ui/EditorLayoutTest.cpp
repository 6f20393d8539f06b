/*
 * Pins the editor's geometry, its opening size and the expiry of its toasts to fixed expected
 * values. The first three tests call static functions of the editor with plain numbers, so they
 * need neither a window nor a processor. The last test builds two real editors one after the other
 * on the same processor, which carries the size from the first to the second.
 */
#include "ui/MeridonEditor.h"

#include <gtest/gtest.h>

using meridon::MeridonEditor;
using R = juce::Rectangle<int>;

namespace
{
struct LayoutCase
{
    int width, height;
    float scale;
    R header, footer, bandSolo, list, waveform, toggle, loudness, analysis;
};

class EditorLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P (EditorLayout, PlacesEveryPanel)
{
    const auto& c = GetParam();
    const auto l = MeridonEditor::computeLayout (c.width, c.height);
    // The scale may be off by a few float rounding steps, but the rectangles below must match to
    // the pixel.
    EXPECT_FLOAT_EQ (l.scale, c.scale);
    EXPECT_EQ (l.header, c.header);
    EXPECT_EQ (l.footer, c.footer);
    EXPECT_EQ (l.bandSoloBar, c.bandSolo);
    EXPECT_EQ (l.referenceList, c.list);
    EXPECT_EQ (l.waveformView, c.waveform);
    EXPECT_EQ (l.abToggle, c.toggle);
    EXPECT_EQ (l.loudnessPanel, c.loudness);
    EXPECT_EQ (l.analysisPanel, c.analysis);
}

// The expected scale is the smaller of width / 1000 and height / 660, and edges are whole pixels:
// at 800 x 528 it is 0.8, so the 52 px header becomes 41.6 and is expected as 42.
INSTANTIATE_TEST_SUITE_P (
    Sizes, EditorLayout,
    ::testing::Values (
        LayoutCase { 1000, 660, 1.0f, { 0, 0, 1000, 52 }, { 0, 636, 1000, 24 }, { 250, 12, 520, 28 },
                     { 12, 52, 254, 584 }, { 278, 52, 710, 175 }, { 278, 239, 369, 112 },
                     { 659, 239, 329, 112 }, { 278, 363, 710, 273 } },
        LayoutCase { 800, 528, 0.8f, { 0, 0, 800, 42 }, { 0, 509, 800, 19 }, { 200, 10, 416, 22 },
                     { 10, 42, 203, 467 }, { 223, 42, 567, 140 }, { 223, 192, 295, 90 },
                     { 528, 192, 262, 90 }, { 223, 292, 567, 217 } },
        LayoutCase { 2500, 1650, 2.5f, { 0, 0, 2500, 130 }, { 0, 1590, 2500, 60 }, { 625, 30, 1300, 70 },
                     { 30, 130, 634, 1460 }, { 694, 130, 1776, 438 }, { 694, 598, 924, 280 },
                     { 1648, 598, 822, 280 }, { 694, 908, 1776, 682 } },
        // The height limits the scale: the extra width goes to the columns.
        LayoutCase { 1200, 660, 1.0f, { 0, 0, 1200, 52 }, { 0, 636, 1200, 24 }, { 350, 12, 520, 28 },
                     { 12, 52, 306, 584 }, { 330, 52, 858, 175 }, { 330, 239, 446, 112 },
                     { 788, 239, 400, 112 }, { 330, 363, 858, 273 } },
        // The width limits the scale: the extra height goes to the waveform and the analysis.
        LayoutCase { 1000, 900, 1.0f, { 0, 0, 1000, 52 }, { 0, 876, 1000, 24 }, { 250, 12, 520, 28 },
                     { 12, 52, 254, 824 }, { 278, 52, 710, 247 }, { 278, 311, 369, 112 },
                     { 659, 311, 329, 112 }, { 278, 435, 710, 441 } }));

TEST (EditorSize, OpeningSizeDefaultsAndClamps)
{
    // Each side is clamped on its own to 800..2500 by 528..1650, without keeping the proportions:
    // 3000 x 600 opens at 2500 x 600.
    struct Case { std::pair<int, int> saved, opened; };
    const Case cases[] = {
        { { 0, 0 }, { 1000, 660 } },          // never saved
        { { 0, 700 }, { 1000, 660 } },        // one side missing gives the default for both
        { { -5, 700 }, { 1000, 660 } },
        { { 1200, 700 }, { 1200, 700 } },
        { { 1, 1 }, { 800, 528 } },           // a garbled state never opens a 1 x 1 window
        { { 100000, 90000 }, { 2500, 1650 } }, // nor a giant one
        { { 3000, 600 }, { 2500, 600 } },
    };
    for (const auto& c : cases)
        EXPECT_EQ (MeridonEditor::openingSize (c.saved), c.opened) << c.saved.first << " x " << c.saved.second;
}

TEST (EditorToast, ExpiryComparesAcrossTheCounterWrap)
{
    EXPECT_FALSE (MeridonEditor::hasExpired (1000, 7000));
    EXPECT_TRUE (MeridonEditor::hasExpired (7000, 7000));
    EXPECT_TRUE (MeridonEditor::hasExpired (7001, 7000));
    // Shown 1 s before the wrap: the expiry lies past it, and the counter just before the wrap is early.
    const juce::uint32 expiry = 0xffffffffu - 1000u + MeridonEditor::statusDurationMs;
    // Here 500 ms have passed since the toast was shown. The expiry has wrapped to a small number,
    // so a plain now >= expiry would already report it as expired.
    EXPECT_FALSE (MeridonEditor::hasExpired (0xffffffffu - 500u, expiry));
    EXPECT_FALSE (MeridonEditor::hasExpired (100u, expiry));
    EXPECT_TRUE (MeridonEditor::hasExpired (expiry, expiry));
    EXPECT_TRUE (MeridonEditor::hasExpired (expiry + 10u, expiry));
}
} // namespace

#include "engine/MeridonProcessor.h"

namespace
{
TEST (EditorSize, FreshInstanceOpensAtTheDefaultAndStoresIt)
{
    // Declared outside the inner scope so that it outlives the first editor and still holds the
    // size when the second one opens.
    meridon::MeridonProcessor processor;
    {
        MeridonEditor editor (processor);
        EXPECT_EQ (editor.getWidth(), 1000);
        EXPECT_EQ (editor.getHeight(), 660);
        EXPECT_EQ (processor.getSavedEditorSize(), std::make_pair (1000, 660));
        // Both sides lie within the limits, so reopening must give exactly this size back.
        editor.setSize (1200, 700);
    }
    MeridonEditor reopened (processor);
    EXPECT_EQ (reopened.getWidth(), 1200);
    EXPECT_EQ (reopened.getHeight(), 700);
}
} // namespace
