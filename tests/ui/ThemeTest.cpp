/*
 * Pins down how values are printed, how fonts scale, which theme a component gets, where tooltips
 * sit and how the background is drawn. The formatters run through tables of inputs and exact
 * strings. The other tests each build their own Theme, so a scale set in one cannot leak into the
 * next. Tooltip heights are derived from the theme's own font, so they hold whatever typeface is
 * installed.
 */
#include "ui/Theme.h"

#include <gtest/gtest.h>

#include <limits>

using namespace meridon::ui;

namespace
{
const juce::String minus = juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
const juce::String dashes = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93\xe2\x80\x93"));

TEST (ThemeFormat, Lufs)
{
    const float inf = std::numeric_limits<float>::infinity();
    // -70.0 is the lowest value still printed as a number; -70.01, infinities and NaN become
    // dashes. 3.25 is exact in binary, so it is a true tie, and 3.2 is expected, not 3.3.
    const struct { float value; juce::String text; } cases[] = {
        { -14.04f, minus + "14.0" }, { -6.5f, minus + "6.5" }, { 0.0f, "0.0" }, { 3.25f, "3.2" },
        { -70.0f, minus + "70.0" }, { -70.01f, dashes }, { -inf, dashes }, { inf, dashes },
        { std::numeric_limits<float>::quiet_NaN(), dashes },
    };
    for (const auto& c : cases)
    {
        EXPECT_EQ (formatLufs (c.value), c.text) << c.value;
        EXPECT_FALSE (formatLufs (c.value).containsChar ('-')) << "ASCII hyphen for " << c.value;
    }
}

TEST (ThemeFormat, Duration)
{
    // Seconds are rounded before being split into minutes: 59.5 becomes 60, hence 1:00, never
    // 0:60. Minutes do not roll over into hours, so 3725 gives 62:05. Negative, non-finite and
    // absurdly large inputs all give 0:00.
    const struct { double seconds; const char* text; } cases[] = {
        { 75.4, "1:15" }, { 59.5, "1:00" }, { 0.49, "0:00" }, { 3725.0, "62:05" }, { 3600.0, "60:00" },
        { -3.0, "0:00" }, { std::numeric_limits<double>::quiet_NaN(), "0:00" },
        { std::numeric_limits<double>::infinity(), "0:00" }, { 1.0e300, "0:00" }, { 1800.0, "30:00" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (formatDuration (c.seconds), juce::String (c.text)) << c.seconds;
}

TEST (Theme, FontsScale)
{
    Theme theme;
    juce::TextButton button;
    for (const float s : { 0.8f, 1.0f, 2.5f })
    {
        theme.scale = s;
        // The height passed in stays 20 while the font goes from 9.2 to 28.75, so only the scale
        // decides the size.
        EXPECT_FLOAT_EQ (theme.getTextButtonFont (button, 20).getHeight(), 11.5f * s);
        EXPECT_FLOAT_EQ (theme.getPopupMenuFont().getHeight(), 13.0f * s);
        EXPECT_TRUE (theme.font (12.0f, juce::Font::bold).isBold());
        EXPECT_FALSE (theme.font (12.0f).isBold());
    }
}

TEST (Theme, GetThemeFindsTheInstalledOneOrTheFallback)
{
    Theme editorTheme;
    editorTheme.scale = 2.0f;
    juce::Component parent, child, stray;
    parent.setLookAndFeel (&editorTheme);
    parent.addChildComponent (child);
    EXPECT_EQ (&getTheme (&child), &editorTheme);

    // Another look and feel below the themed parent hides it.
    juce::LookAndFeel_V4 other;
    child.setLookAndFeel (&other);
    EXPECT_NE (&getTheme (&child), &editorTheme);
    EXPECT_FLOAT_EQ (getTheme (&child).scale, 1.0f);
    // The second look and feel is declared after the child and so destroyed before it; it must be
    // detached first.
    child.setLookAndFeel (nullptr);

    EXPECT_EQ (&getTheme (&stray), &getTheme (nullptr));
    EXPECT_FLOAT_EQ (getTheme (&stray).scale, 1.0f);
    parent.setLookAndFeel (nullptr);
}

TEST (Theme, TooltipBoundsByQuadrant)
{
    Theme theme;
    const juce::Rectangle<int> parent (0, 0, 1000, 660);
    const auto f = theme.font (12.0f);

    // Left of and above the parent's centre, the tooltip opens right and down from the mouse: 100
    // + 24, 100 + 6.
    const auto topLeft = theme.getTooltipBounds ("Short", { 100, 100 }, parent);
    EXPECT_EQ (topLeft.getPosition(), juce::Point<int> (124, 106));
    EXPECT_EQ (topLeft.getHeight(), (int) f.getHeight() + 10);

    // Past the centre both ways it flips, ending left of and above the mouse, at 888 and 594.
    const auto bottomRight = theme.getTooltipBounds ("Short", { 900, 600 }, parent);
    EXPECT_EQ (bottomRight.getRight(), 900 - 12);
    EXPECT_EQ (bottomRight.getBottom(), 600 - 6);

    // Too wide for 400 pixels: three lines' height, kept inside the parent.
    const auto longText = juce::String::repeatedString ("long tooltip text ", 20);
    const auto wide = theme.getTooltipBounds (longText, { 990, 10 }, parent);
    EXPECT_EQ (wide.getWidth(), 400);
    // The line count multiplies the unrounded font height; truncating first could lose pixels.
    EXPECT_EQ (wide.getHeight(), (int) (3.0f * f.getHeight()) + 10);
    EXPECT_TRUE (parent.contains (wide));

    // Explicit line breaks get a line each.
    const auto twoLines = theme.getTooltipBounds ("File not found.\nClick to locate it.", { 100, 100 }, parent);
    EXPECT_EQ (twoLines.getHeight(), (int) (2.0f * f.getHeight()) + 10);
    EXPECT_LT (twoLines.getWidth(), 400);
    const auto manyLines = theme.getTooltipBounds ("a\nb\nc\nd\ne\nf", { 100, 100 }, parent);
    // Six lines get the height of four, the cap.
    EXPECT_EQ (manyLines.getHeight(), (int) (4.0f * f.getHeight()) + 10);
}

TEST (Theme, BackgroundGridDrawsOnlyInsideTheClipWithTheSamePixels)
{
    Theme theme;
    const juce::Rectangle<int> area (0, 0, 300, 200);
    juce::Image whole (juce::Image::ARGB, 300, 200, true), part (juce::Image::ARGB, 300, 200, true);
    {
        juce::Graphics g (whole);
        drawEditorBackground (g, area, theme);
    }
    // A grid anchored to the clip's corner instead of the area's would shift its lines and fail
    // the comparison.
    const juce::Rectangle<int> clip (47, 33, 91, 58);
    {
        juce::Graphics g (part);
        g.reduceClipRegion (clip);
        drawEditorBackground (g, area, theme);
    }
    for (int y = clip.getY(); y < clip.getBottom(); ++y)
        for (int x = clip.getX(); x < clip.getRight(); ++x)
            ASSERT_EQ (whole.getPixelAt (x, y).getARGB(), part.getPixelAt (x, y).getARGB()) << x << "," << y;
}
} // namespace
