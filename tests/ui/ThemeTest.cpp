/*
 * Checks the theme's number formatting, scaled fonts, theme lookup, tooltip boxes and editor
 * background. The format tests run tables of input and expected text; the others build their own
 * Theme on the stack and set its scale directly. For tooltips, tooltipCases() pairs texts with
 * scales and TooltipBox receives one pair per run. That test sizes a box, derives the text area
 * from it, lays the text out at that width and finally draws it into an image whose pixels are
 * examined.
 */
#include "ui/Theme.h"

#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

using namespace meridon::ui;

namespace
{
// The bytes are wrapped in CharPointer_UTF8 because a plain juce::String literal is expected to
// hold ASCII only.
const juce::String minus = juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
const juce::String dashes = juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93\xe2\x80\x93"));

TEST (ThemeFormat, Lufs)
{
    const float inf = std::numeric_limits<float>::infinity();
    // -70.0 is the lowest level still printed as a number; just below it, and for infinities of
    // both signs and NaN, the text is dashes. 3.25 is an exact tie in binary and must give 3.2,
    // not 3.3.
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
    // Seconds are rounded before being split: 59.5 becomes 60 and so 1:00, never 0:60. Minutes
    // don't roll over into hours, so 3725 = 62 * 60 + 5 gives 62:05. Negative, non-finite and huge
    // values such as 1.0e300 fall back to 0:00.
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
        // The same theme is rescaled in place, so a font cached from an earlier scale would fail
        // here. At 2.5 the button font is 28.75 high, more than the button height of 20 passed in,
        // which therefore must not limit it.
        theme.scale = s;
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
    // other is declared after child and so destroyed before it; child must let go of it first.
    child.setLookAndFeel (nullptr);

    // A component with no themed ancestor and a null pointer must both yield the same fallback
    // object, not merely equal themes.
    EXPECT_EQ (&getTheme (&stray), &getTheme (nullptr));
    EXPECT_FLOAT_EQ (getTheme (&stray).scale, 1.0f);
    parent.setLookAndFeel (nullptr);
}

TEST (Theme, TooltipBoundsByQuadrant)
{
    Theme theme;
    const juce::Rectangle<int> parent (0, 0, 1000, 660);

    // Left of and above the parent's centre, the box opens to the right and below the point: 100 +
    // 24 and 100 + 6.
    const auto topLeft = theme.getTooltipBounds ("Short", { 100, 100 }, parent);
    EXPECT_EQ (topLeft.getPosition(), juce::Point<int> (124, 106));

    const auto bottomRight = theme.getTooltipBounds ("Short", { 900, 600 }, parent);
    // Past the centre on both axes the box flips, so its right and bottom edges are what keep a
    // fixed distance from the point.
    EXPECT_EQ (bottomRight.getRight(), 900 - 12);
    EXPECT_EQ (bottomRight.getBottom(), 600 - 6);

    // Near the right edge a long text's box is moved, not cut, to stay inside the parent.
    const auto wide = theme.getTooltipBounds (juce::String::repeatedString ("long tooltip text ", 20), { 990, 10 }, parent);
    // 360 characters are far too many for one line, so the box reaches its width cap, 400 at scale
    // 1.
    EXPECT_EQ (wide.getWidth(), 400);
    EXPECT_TRUE (parent.contains (wide));
}

struct TooltipCase
{
    juce::String name;
    juce::String text;
    float scale;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the same namespace as
// TooltipCase.
void PrintTo (const TooltipCase& c, std::ostream* os) { *os << c.name << " at " << c.scale; }

std::vector<TooltipCase> tooltipCases()
{
    // The editor's longest tips: the band-solo bar's, a reference row's (a long path with its
    // figures), a path with no space to wrap at, and a one-liner.
    const juce::String texts[][2] = {
        { "band-solo", "Solo one frequency band on both Mix and Reference, to compare bass with bass and so on.\n"
                       "Bands: Low < 150 Hz, Low-mid 150 Hz-1 kHz, High-mid 1-5 kHz, High > 5 kHz. Keys 1-4, 0 = off." },
        { "reference-row", "/home/engineer/Music/References/Some Artist - A Rather Long Song Title (Extended Club Mix) final master.wav\n"
                           "3:25  |  " + minus + "14.2 LUFS integrated  |  LRA 6.1 LU  |  peak -0.3 dBFS" },
        { "unbroken-path", "/home/engineer/Music/References/2024_sessions/client_album_masters/track_07_final_master_v3_24bit_48k.wav\n"
                           "File not found. Click to locate it." },
        { "short", "Play / pause the reference (Free mode)" },
    };
    std::vector<TooltipCase> cases;
    for (const auto& t : texts)
        for (const auto s : { 0.8f, 1.0f, 2.5f })
            cases.push_back ({ t[0], t[1], s });
    return cases;
}

class TooltipBox : public ::testing::TestWithParam<TooltipCase> {};

// The box holds its whole text: as tall as the text wrapped at the box's inner width, every
// character drawn, no line past the width, the first and last lines inside the box.
TEST_P (TooltipBox, HoldsTheWholeTextAtEveryScale)
{
    const auto& c = GetParam();
    Theme theme;
    theme.scale = c.scale;
    // The parent is large enough for the cap at scale 2.5, 1000 pixels, to fit without the box
    // being moved or limited.
    const auto box = theme.getTooltipBounds (c.text, { 100, 100 }, { 0, 0, 2500, 1650 });
    const auto area = theme.tooltipTextArea (box.getWidth(), box.getHeight());
    const auto inner = area.getWidth();
    const auto textHeight = area.getHeight();
    EXPECT_LE (box.getWidth(), juce::roundToInt (400.0f * c.scale)) << "the width cap grows with the font";

    juce::AttributedString plain (c.text);
    plain.setFont (theme.font (12.0f));
    plain.setWordWrap (juce::AttributedString::byWord);
    juce::TextLayout wrapped;
    // A plain JUCE layout gives a height to compare with that doesn't depend on layoutTooltip.
    wrapped.createLayout (plain, inner);
    EXPECT_GE (textHeight, wrapped.getHeight());

    const auto drawn = theme.layoutTooltip (c.text, inner);
    EXPECT_GE (textHeight, drawn.getHeight());
    const auto [glyphs, right] = meridon::test::measureLayout (drawn);
    // Spaces and line breaks are left out of the expected count; each remaining character must
    // have one glyph.
    EXPECT_EQ (glyphs, c.text.removeCharacters (" \n").length()) << "characters were lost";
    EXPECT_LE (right, inner + 0.5f);

    // Drawn: bright text in the top and the bottom third of the text area.
    juce::Image image (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
    {
        // The inner scope ends the Graphics context, so drawing is finished before the image is
        // saved and read.
        juce::Graphics g (image);
        theme.drawTooltip (g, c.text, box.getWidth(), box.getHeight());
    }
    meridon::test::savePng (image, "tooltip-" + c.name + "-" + juce::String (c.scale));
    const auto text = area.toNearestInt();
    // Integer division leaves any remainder in the middle: a height of 16 gives 5 rows at the top
    // and 5 at the bottom.
    const auto third = text.getHeight() / 3;
    EXPECT_TRUE (meridon::test::regionHasColour (image, text.withHeight (third), Palette::textBright, 60));
    EXPECT_TRUE (meridon::test::regionHasColour (image, text.withTop (text.getBottom() - third), Palette::textBright, 60));
}

// Without a name generator the cases are numbered in the order tooltipCases() returns them, 0 to
// 11, so reordering the texts or scales renumbers the tests.
INSTANTIATE_TEST_SUITE_P (Texts, TooltipBox, ::testing::ValuesIn (tooltipCases()));

TEST (Theme, BackgroundGridDrawsOnlyInsideTheClipWithTheSamePixels)
{
    Theme theme;
    const juce::Rectangle<int> area (0, 0, 300, 200);
    juce::Image whole (juce::Image::ARGB, 300, 200, true), part (juce::Image::ARGB, 300, 200, true);
    {
        juce::Graphics g (whole);
        drawEditorBackground (g, area, theme);
    }
    // The clip starts away from the origin, so a grid positioned from the clip instead of from
    // area would show up as shifted pixels.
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
