/*
 * Checks the analysis panel's three comparison charts, first through the free functions that
 * format figures and work out scales and bar lengths, then through painted pixels. The pixel tests
 * build a ChartPanel, write figures straight into the panel's snapshot, render it and look for the
 * mix and reference colours at computed places. Those places come from the panel's own plot
 * rectangles, read after a render, or from layout sums repeated here, so a change to the chart
 * layout has to be made in these tests as well. Figures that are not finite play the part of
 * missing measurements throughout.
 */
#include "AnalysisPanelTestAccess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace meridon;
using ui::AnalysisPanel;
using Access = ui::AnalysisPanelTestAccess;
using RF = juce::Rectangle<float>;

namespace
{
// Missing readings for the tests: the formatters turn infinities and NaN into a dash, while scales
// and curves leave such points out.
constexpr float inf = std::numeric_limits<float>::infinity();
const float notANumber = std::numeric_limits<float>::quiet_NaN();

// Expected texts spell characters outside ASCII as UTF-8 bytes, which a plain juce::String
// constructor does not accept. The literals are split after the escapes, as in "\x92" "12",
// because a hex escape would otherwise swallow the digits that follow.
juce::String u (const char* utf8)
{
    return juce::String (juce::CharPointer_UTF8 (utf8));
}

// A level spectrum gives every display point the same value, so a test can overwrite single points
// and know exactly which one decides the result.
analysis::SpectrumSnapshot flatSpectrum (float level)
{
    analysis::SpectrumSnapshot s;
    s.valid = true;
    s.display.fill (level);
    return s;
}

/** True when some pixel of the column x in [top, bottom) is near the colour. */
bool columnHas (const juce::Image& image, float x, float top, float bottom, juce::Colour colour, int tolerance = 40)
{
    // Rows are clamped to the image, so a range that reaches past an edge is cut short, and an
    // empty one gives false. The column is not clamped and has to be inside.
    for (int y = std::max (0, (int) top); y < std::min (image.getHeight(), (int) bottom); ++y)
        if (test::colourDistance (image.getPixelAt ((int) x, y), colour) <= tolerance)
            return true;
    return false;
}

// Coordinates are truncated, which picks the pixel containing the point: x = 26.9 reads column 26.
// The tolerance absorbs blending at edges and with the background.
bool near (const juce::Image& image, float x, float y, juce::Colour colour, int tolerance = 40)
{
    return test::colourDistance (image.getPixelAt ((int) x, (int) y), colour) <= tolerance;
}

/** A panel at the editor's default panel size and scale 1, showing the given tab and view. */
struct ChartPanel
{
    ChartPanel (int tab, bool live = false, int width = 710)
    {
        processor.analysis.stop(); // only the snapshot handed over below is shown
        panel.setSize (width, 273);
        // Tabs are 90 pixels wide here, so tab 1 is clicked at x = 135 and tab 2 at 225, the
        // middle of each. Tab 0 is showing from the start and needs no click.
        if (tab != 0)
            ui::clickAt (Access::tabs (panel), { 45.0f + 90.0f * (float) tab, 10.0f });
        if (live)
            ui::clickAt (Access::modes (panel), { 100.0f, 10.0f });
    }

    juce::Image render (const juce::String& name) { return test::snapshot (panel, name); }
    // A reference into the panel itself: what a test writes here is what the next render draws,
    // with no poll in between.
    analysis::AnalysisSnapshot& snapshot() { return Access::snapshot (panel); }
    // Scale 1 goes with the size set in the constructor; at another scale the footer taken off the
    // chart box would have a different height.
    RF chart() const { return Access::chartRect (panel, 1.0f); }

    // Declared before the panel, which is built from it and must be destroyed first.
    MeridonProcessor processor;
    AnalysisPanel panel { processor };
};
} // namespace

//==============================================================================
TEST (ChartFormat, Levels)
{
    struct Case { float value; int decimals; juce::String text; };
    // Negative levels use the real minus sign U+2212, not the keyboard hyphen, and any value that
    // is not finite becomes an en dash whatever the number of decimals.
    const Case cases[] = {
        { -12.0f, 0, u ("\xe2\x88\x92" "12") }, { 0.0f, 0, "0" }, { 6.0f, 0, "6" }, { -10.04f, 1, u ("\xe2\x88\x92" "10.0") },
        { 3.14159f, 2, "3.14" }, { -inf, 1, u ("\xe2\x80\x93") }, { inf, 0, u ("\xe2\x80\x93") }, { notANumber, 0, u ("\xe2\x80\x93") },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ui::formatChartDb (c.value, c.decimals), c.text) << c.value;
}

TEST (ChartFormat, SignedLevels)
{
    struct Case { float value; int decimals; juce::String text; };
    // Zero takes a plus sign, so a signed figure always shows one: 0 with one decimal is "+0.0".
    // Only a missing value has no sign.
    const Case cases[] = {
        { 1.53f, 1, "+1.5" }, { -0.204f, 2, u ("\xe2\x88\x92" "0.20") }, { 0.0f, 1, "+0.0" }, { 12.0f, 0, "+12" },
        { -12.0f, 0, u ("\xe2\x88\x92" "12") }, { 0.85f, 2, "+0.85" }, { notANumber, 1, u ("\xe2\x80\x93") }, { -inf, 2, u ("\xe2\x80\x93") },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ui::formatChartSignedDb (c.value, c.decimals), c.text) << c.value;
}

TEST (ChartFormat, Frequencies)
{
    struct Case { float hz; const char* text; };
    const Case cases[] = {
        { 50.0f, "50" }, { 150.0f, "150" }, { 632.456f, "632" }, { 999.6f, "1000" }, // rounded below the "k" threshold
        { 1000.0f, "1k" }, { 1000.4f, "1.0004k" }, { 1001.0f, "1.0k" }, { 1500.0f, "1.5k" }, { 2000.0f, "2k" },
        { 5000.0f, "5k" }, { 10000.0f, "10k" }, { 12345.6f, "12.3456k" }, { 20000.0f, "20k" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ui::formatFrequency (c.hz), c.text) << c.hz;
}

TEST (ChartAxis, ThreeDecadesAcrossTheWidthBothWays)
{
    // The axis is logarithmic: 20 Hz to 20 kHz is three decades over 420 pixels, 140 per decade.
    // 632.456 Hz is 1.5 decades above 20 Hz, so it lands at 44 + 210 = 254, the middle.
    const RF area (44.0f, 54.0f, 420.0f, 111.0f);
    EXPECT_NEAR (ui::frequencyToX (20.0f, area), 44.0f, 1e-3f);
    EXPECT_NEAR (ui::frequencyToX (20000.0f, area), 464.0f, 1e-3f);
    EXPECT_NEAR (ui::frequencyToX (632.456f, area), 254.0f, 1e-2f);
    EXPECT_NEAR (ui::xToFrequency (44.0f, area), 20.0f, 1e-3f);
    EXPECT_NEAR (ui::xToFrequency (254.0f, area), 632.456f, 0.01f);
    // The round trip is compared as a ratio, because one absolute tolerance could not suit both 20
    // Hz and 20 kHz.
    for (const float hz : { 20.0f, 31.5f, 100.0f, 1000.0f, 4567.0f, 19999.0f })
        EXPECT_NEAR (ui::xToFrequency (ui::frequencyToX (hz, area), area) / hz, 1.0f, 1e-5f) << hz;

    EXPECT_EQ (ui::tonalPointIndex (20.0f), 0);
    EXPECT_EQ (ui::tonalPointIndex (20000.0f), 239);
    // 1000 Hz is 1.699 of 3 decades up, and 1.699 / 3 x 239 = 135.35, which rounds to 135.
    EXPECT_EQ (ui::tonalPointIndex (1000.0f), 135);
    EXPECT_EQ (ui::tonalPointIndex (5.0f), 0);      // beyond the ends: clamped
    EXPECT_EQ (ui::tonalPointIndex (1.0e6f), 239);
    // The logarithm of 0 is not finite, so this input needs the clamp before it can become an
    // index.
    EXPECT_EQ (ui::tonalPointIndex (0.0f), 0);
}

//==============================================================================
TEST (TonalScale, TopLineFollowsTheLoudestValidSide)
{
    struct Case { float mixMax, refMax; bool mixValid, refValid; float top; };
    // The louder valid side decides, rounded up to a multiple of 6: -7.2 gives -6, 0.5 gives 6,
    // and -12 is already a multiple and stays. With neither side valid the top is 0.
    const Case cases[] = {
        { -7.2f, -20.0f, true, true, -6.0f }, // rounded up to a multiple of 6
        { -20.0f, -12.0f, true, true, -12.0f },
        { 0.5f, -3.0f, true, true, 6.0f },
        { 30.0f, -13.0f, false, true, -12.0f }, // an invalid side does not count
        { -7.0f, -7.0f, false, false, 0.0f },
    };
    for (const auto& c : cases)
    {
        // The floor of -40 lies below each tested maximum, so only the overwritten points can set
        // the top.
        auto m = flatSpectrum (-40.0f), r = flatSpectrum (-40.0f);
        m.display[100] = c.mixMax;
        r.display[30] = c.refMax;
        m.display[5] = inf;  // not finite: ignored
        r.display[6] = notANumber;
        m.valid = c.mixValid;
        r.valid = c.refValid;
        EXPECT_FLOAT_EQ (ui::tonalLevelTop (m, r), c.top) << c.mixMax << " / " << c.refMax;
    }
}

TEST (TonalScale, DifferenceRangeInStepsOfThree)
{
    struct Case { float difference; bool bothValid; float range; };
    // The range is the largest absolute difference rounded up to a multiple of 3 and held between
    // 6 and 18: 9.0 stays 9, 9.1 becomes 12, -17 becomes 18, and 30 is cut to 18. Unless both
    // sides are valid it is the minimum, 6.
    const Case cases[] = {
        { 4.0f, true, 6.0f }, { 0.0f, true, 6.0f }, { 9.0f, true, 9.0f }, { 9.1f, true, 12.0f },
        { 10.0f, true, 12.0f }, { -17.0f, true, 18.0f }, { 30.0f, true, 18.0f }, { 30.0f, false, 6.0f },
    };
    for (const auto& c : cases)
    {
        auto m = flatSpectrum (-20.0f), r = flatSpectrum (-20.0f);
        m.display[50] = -20.0f + c.difference;
        // A point missing on one side never counts.
        m.display[200] = -inf;
        r.display[201] = 40.0f;
        m.display[201] = -inf;
        r.valid = c.bothValid;
        EXPECT_FLOAT_EQ (ui::tonalDifferenceRange (m, r), c.range) << c.difference;
    }
}

TEST (TonalReadout, Text)
{
    // The difference is taken from the unrounded levels: -10.04 + 12 = 1.96, shown as +2.0. If
    // either side is missing, its level becomes a dash and the difference is left out altogether.
    EXPECT_EQ (ui::tonalReadoutText (1000.0f, -10.04f, -12.0f),
               u ("1k Hz   Mix \xe2\x88\x92" "10.0   Ref \xe2\x88\x92" "12.0   \xce\x94 +2.0 dB"));
    EXPECT_EQ (ui::tonalReadoutText (632.456f, -3.0f, -inf), u ("632 Hz   Mix \xe2\x88\x92" "3.0   Ref \xe2\x80\x93"));
    EXPECT_EQ (ui::tonalReadoutText (20.0f, -inf, 0.0f), u ("20 Hz   Mix \xe2\x80\x93   Ref 0.0"));
}

//==============================================================================
TEST (ChartCurve, ANonFiniteYLeavesAGap)
{
    juce::Image image (juce::Image::ARGB, 100, 20, true);
    {
        juce::Graphics g (image);
        std::vector<juce::Point<float>> points;
        // Points 40 to 59 have no usable y, with an infinity among the NaNs so that both kinds are
        // covered. The line should stop at x = 39 and start again at 60.
        for (int x = 0; x < 100; ++x)
            points.push_back ({ (float) x, (x >= 40 && x < 60) ? (x == 50 ? inf : notANumber) : 10.0f });
        ui::strokeCurve (g, points, juce::Colours::white, 2.0f);
    }
    EXPECT_GT (image.getPixelAt (20, 10).getAlpha(), 200);
    EXPECT_GT (image.getPixelAt (80, 10).getAlpha(), 200);
    // 42 and 57 are three pixels from the nearest finite points, beyond the reach of a 2-pixel
    // stroke, so a line drawn across the gap is the only thing that could colour them.
    for (const int x : { 42, 50, 57 })
        EXPECT_EQ (image.getPixelAt (x, 10).getAlpha(), 0) << x;

    // No finite point: nothing at all.
    juce::Image empty (juce::Image::ARGB, 20, 20, true);
    {
        juce::Graphics g (empty);
        ui::strokeCurve (g, { { 1.0f, notANumber }, { 10.0f, -inf } }, juce::Colours::white, 2.0f);
        // An empty list is a separate case: there is no first point to start a path from.
        ui::strokeCurve (g, {}, juce::Colours::white, 2.0f);
    }
    EXPECT_FALSE (test::regionHasPixelUnlike (empty, empty.getBounds(), juce::Colour (0x00000000), 0));
}

TEST (ChartLegend, StaysWithinTheWidthItIsGiven)
{
    MeridonProcessor processor;
    AnalysisPanel panel (processor);
    // The image is 500 wide, so even the 400 case, whose limit is 20 + 400 + 7 = 427, leaves blank
    // columns in which an overrun would show.
    for (const float width : { 0.0f, 30.0f, 60.0f, 400.0f })
    {
        juce::Image image (juce::Image::ARGB, 500, 20, true);
        {
            juce::Graphics g (image);
            Access::drawLegend (panel, g, { 20.0f, 2.0f, width, 16.0f });
        }
        // The swatch bar is 12 s wide, centred in a slot that may be narrower: at most 6 s over.
        EXPECT_FALSE (test::regionHasPixelUnlike (image, { (int) (20.0f + width + 7.0f), 0, 500, 20 }, juce::Colour (0x00000000), 0)) << width;
        if (width > 0.0f) // with no width at all both swatches fall on the same spot
        {
            EXPECT_TRUE (near (image, 26.0f, 10.0f, ui::Palette::mixChart, 8)) << width;
        }
        if (width >= 400.0f)
        {
            EXPECT_TRUE (test::regionHasPixelUnlike (image, { 60, 0, 100, 20 }, juce::Colour (0x00000000), 0))
                << "the reference entry follows";
        }
    }
}

//==============================================================================
TEST (TonalChart, CurvesDifferenceAndGapsAboveTheAudioBand)
{
    ChartPanel p (0);
    auto& snap = p.snapshot();
    snap.mix.average = flatSpectrum (-10.0f);
    snap.reference.average = flatSpectrum (-16.0f);
    // Point 221 lies at 20 x 10^(3 x 221 / 239), about 11.9 kHz. The probe at 19 kHz further down
    // is therefore well inside the gap.
    for (int j = 221; j < 240; ++j)
        snap.mix.average.display[(size_t) j] = -inf; // above half the sample rate
    const auto image = p.render ("tonal-synthetic");
    // Read after the render, so that the rectangles are those of the image being examined.
    const auto plot = Access::tonalPlot (p.panel), strip = Access::tonalDiff (p.panel);
    ASSERT_FALSE (plot.isEmpty());

    // Top -6: the mix at -10 and the reference at -16 of the 36 dB scale.
    const float x = ui::frequencyToX (300.0f, plot) + 2.0f;
    // The scale runs from -42 at the bottom to -6 at the top. A level of -10 sits 32/36 of the
    // height above the bottom and -16 sits 26/36, far enough apart for the narrow searches below
    // not to meet the other curve.
    const auto yOf = [&] (float v) { return plot.getBottom() - (v + 42.0f) / 36.0f * plot.getHeight(); };
    EXPECT_TRUE (columnHas (image, x, yOf (-10.0f) - 2.0f, yOf (-10.0f) + 2.0f, ui::Palette::mixChart));
    EXPECT_TRUE (columnHas (image, x, yOf (-16.0f) - 2.0f, yOf (-16.0f) + 2.0f, ui::Palette::referenceChart));
    // The mix curve ends where its values do.
    const float high = ui::frequencyToX (19000.0f, plot);
    EXPECT_FALSE (columnHas (image, high, plot.getY(), plot.getBottom(), ui::Palette::mixChart));
    EXPECT_TRUE (columnHas (image, high, plot.getY(), plot.getBottom(), ui::Palette::referenceChart));

    // +6 dB more in the mix on a +-6 strip: shaded in the mix colour above the zero line, nothing below.
    const float z = strip.getBottom() - 0.5f * strip.getHeight();
    // A quarter of the strip above its zero line stands for +3 dB on a range of 6. That is inside
    // the area shaded for a +6 difference, and the mirrored point below must stay plain.
    const auto above = image.getPixelAt ((int) x, (int) (z - 0.25f * strip.getHeight()));
    const auto below = image.getPixelAt ((int) x, (int) (z + 0.25f * strip.getHeight()));
    // Compares the two samples with each other, so the test does not depend on how strongly the
    // shading is blended.
    EXPECT_GT (above.getBlue(), below.getBlue() + 20) << "shaded";
    EXPECT_LT (test::colourDistance (below, ui::Palette::panelBottom), 12) << "not shaded";
}

TEST (TonalChart, WaitingForAudioWithoutEitherSide)
{
    ChartPanel p (0);
    const auto image = p.render ("tonal-empty");
    const auto plot = Access::tonalPlot (p.panel), strip = Access::tonalDiff (p.panel);
    const auto centre = plot.getCentre();
    EXPECT_TRUE (test::regionHasPixelUnlike (image, RF (centre.x - 40.0f, centre.y - 6.0f, 80.0f, 12.0f).toNearestInt(),
                                             ui::Palette::panelTop, 50)) << "Waiting for audio";
    // No strip captions: the strip's top-right corner holds only the grid.
    EXPECT_FALSE (test::regionHasPixelUnlike (image, RF (strip.getRight() - 60.0f, strip.getY() + 3.0f, 55.0f, 10.0f).toNearestInt(),
                                              ui::Palette::panelTop, 30));
    // The pointer over the plot draws no readout.
    ui::moveTo (p.panel, centre);
    const auto withPointer = test::renderComponent (p.panel);
    // The reference is the same pixel of the image drawn without a pointer, so grid or gradient at
    // that spot does not matter. It is where a readout box to the right of the pointer would be.
    EXPECT_TRUE (near (withPointer, centre.x + 30.0f, plot.getY() + 12.0f, image.getPixelAt ((int) centre.x + 30, (int) plot.getY() + 12), 2));
}

TEST (TonalChart, PointerReadoutFlipsNearTheRightEdge)
{
    ChartPanel p (0);
    p.snapshot().mix.average = flatSpectrum (-10.0f);
    // Renders once before the plot rectangle is read, since the pointer positions are derived from
    // it.
    p.render ("tonal-before-pointer");
    const auto plot = Access::tonalPlot (p.panel);
    const float boxY = plot.getY() + 12.0f;

    ui::moveTo (p.panel, { plot.getX() + 40.0f, plot.getCentreY() });
    auto image = p.render ("tonal-pointer-left");
    // The probe is 15 pixels right of the pointer; the next check, at the pointer's own column,
    // makes sure the box does not cover it.
    EXPECT_TRUE (near (image, plot.getX() + 55.0f, boxY, ui::Palette::surface, 6)) << "box to the right of the pointer";
    EXPECT_TRUE (near (image, plot.getX() + 40.0f, plot.getY() + 8.0f, ui::Palette::surface, 6) == false);

    // Only 5 pixels remain to the right of the pointer here, so the box has to flip. The probe at
    // 20 from the edge is again 15 pixels away, now on the left.
    ui::moveTo (p.panel, { plot.getRight() - 5.0f, plot.getCentreY() });
    image = p.render ("tonal-pointer-right");
    EXPECT_TRUE (near (image, plot.getRight() - 20.0f, boxY, ui::Palette::surface, 6)) << "box to the left of the pointer";
    // The mix dot at the pointer, on the curve.
    const float y = plot.getBottom() - 32.0f / 36.0f * plot.getHeight();
    // A flat -10 on the -42 to -6 scale is 32/36 of the plot height above the bottom, so the dot
    // must be there whatever the pointer's own height.
    EXPECT_TRUE (near (image, plot.getRight() - 5.0f, y, ui::Palette::mixChart, 30));

    ui::leave (p.panel);
    image = p.render ("tonal-pointer-gone");
    // Leaving has to clear the stored pointer position, or the box would stay at the last place.
    EXPECT_FALSE (near (image, plot.getRight() - 20.0f, boxY, ui::Palette::surface, 6));
}

//==============================================================================
TEST (StereoChart, Texts)
{
    EXPECT_EQ (ui::stereoBandRangeText (0), u ("20\xe2\x80\x93" "150 Hz"));
    EXPECT_EQ (ui::stereoBandRangeText (1), u ("150\xe2\x80\x93" "1k Hz"));
    EXPECT_EQ (ui::stereoBandRangeText (2), u ("1k\xe2\x80\x93" "5k Hz"));
    EXPECT_EQ (ui::stereoBandRangeText (3), u ("5k\xe2\x80\x93" "20k Hz"));

    // The ratio is shown as a whole percentage, 0.234 as 23%, while the correlation always carries
    // a sign, so +1.00 and not 1.00.
    EXPECT_EQ (ui::stereoValueText ({ 0.234f, 0.85f }), "23%   corr +0.85");
    EXPECT_EQ (ui::stereoValueText ({ 0.0f, 1.0f }), "0%   corr +1.00");
    EXPECT_EQ (ui::stereoValueText ({ 1.0f, -0.5f }), u ("100%   corr \xe2\x88\x92" "0.50"));
}

TEST (StereoChart, BarLengths)
{
    struct Case { float ratio, track, scale, length; };
    // The length is ratio x track, held between a stub of 2 x scale and the track: 0.5 x 222 =
    // 111, and 1.7 is cut to 222. At scale 2.5, 0.005 gives 1.11, which the stub raises to 5. The
    // stub also wins over a track of 0 and over NaN.
    const Case cases[] = {
        { 0.0f, 222.0f, 1.0f, 2.0f }, { 0.5f, 222.0f, 1.0f, 111.0f }, { 1.0f, 222.0f, 1.0f, 222.0f },
        { 1.7f, 222.0f, 1.0f, 222.0f }, { -0.3f, 222.0f, 1.0f, 2.0f }, { 0.5f, 0.0f, 1.0f, 2.0f },
        { 0.005f, 222.0f, 2.5f, 5.0f }, { notANumber, 222.0f, 1.0f, 2.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (ui::stereoBarLength (c.ratio, c.track, c.scale), c.length) << c.ratio;
}

namespace
{
// Repeats the stereo chart's layout at scale 1: the track's left edge and width, the top of the
// first row and the row height. It has to follow any change in the drawing code.
struct StereoGeometry
{
    float tx, tw, bt, rh;
    float mixBarY (int k) const { return bt + rh * ((float) k + 0.5f) - 5.0f; } // middle of the 8-pixel mix bar
    // The two bars of a band sit 5 pixels either side of the row's middle, so sampling their
    // centres keeps clear of both edges.
    float refBarY (int k) const { return bt + rh * ((float) k + 0.5f) + 5.0f; }
};

StereoGeometry stereoGeometry (RF A)
{
    const float tx = A.getX() + 110.0f;
    const float bt = A.getY() + 20.0f;
    // The track is what remains after 110 pixels on the left and 120 on the right, held at 0 in a
    // narrow chart. Four rows share the height left between the 20 pixels above and the 14 below.
    return { tx, std::max (A.getRight() - tx - 120.0f, 0.0f), bt, (A.getBottom() - 14.0f - bt) / 4.0f };
}
} // namespace

TEST (StereoChart, BarsOnTheScaleAndNothingForAMissingSide)
{
    ChartPanel p (1);
    // Only the mix side is made valid, so anything drawn for the reference is an error.
    auto& mix = p.snapshot().mix.average;
    mix.valid = true;
    const float ratios[] = { 0.0f, 0.5f, 1.0f, 1.7f };
    for (int k = 0; k < 4; ++k)
        mix.stereo[(size_t) k].sideRatio = ratios[k];
    const auto image = p.render ("stereo-synthetic");
    const auto g = stereoGeometry (p.chart());
    // The probes lie a few pixels either side of the bar ends, which tells something only if the
    // track is much longer than that.
    ASSERT_GT (g.tw, 100.0f);

    EXPECT_TRUE (near (image, g.tx + 1.0f, g.mixBarY (0), ui::Palette::mixChart)) << "a 2 s stub at mono";
    EXPECT_FALSE (near (image, g.tx + 5.0f, g.mixBarY (0), ui::Palette::mixChart));
    // Ratio 0.5 must end halfway along the track; probes 3 pixels before and after the spot pin
    // the end down without depending on edge blending.
    EXPECT_TRUE (near (image, g.tx + 0.5f * g.tw - 3.0f, g.mixBarY (1), ui::Palette::mixChart)) << "ends under uncorrelated";
    EXPECT_FALSE (near (image, g.tx + 0.5f * g.tw + 3.0f, g.mixBarY (1), ui::Palette::mixChart));
    EXPECT_TRUE (near (image, g.tx + g.tw - 3.0f, g.mixBarY (2), ui::Palette::mixChart)) << "reaches out of phase";
    EXPECT_FALSE (near (image, g.tx + g.tw + 3.0f, g.mixBarY (3), ui::Palette::mixChart)) << "no further than the track";
    for (int k = 0; k < 4; ++k)
    {
        EXPECT_FALSE (near (image, g.tx + 1.0f, g.refBarY (k), ui::Palette::referenceChart)) << k;
        // Value text beside the mix bar only.
        EXPECT_TRUE (test::regionHasPixelUnlike (image, RF (g.tx + g.tw + 8.0f, g.bt + g.rh * (float) k + 2.0f, 80.0f, g.rh * 0.5f - 2.0f).toNearestInt(),
                                                 ui::Palette::panelTop, 60)) << k;
        // The lower half of each row is where the reference text would go. Its tolerance is
        // tighter than that of the mix text, so even faint writing is caught.
        EXPECT_FALSE (test::regionHasPixelUnlike (image, RF (g.tx + g.tw + 8.0f, g.bt + g.rh * ((float) k + 0.5f) + 1.0f, 80.0f, g.rh * 0.5f - 3.0f).toNearestInt(),
                                                  ui::Palette::panelTop, 25)) << k;
    }
}

TEST (StereoChart, LiveRedrawsFromTheOtherSpectrum)
{
    ChartPanel p (1);
    auto& snap = p.snapshot();
    snap.mix.average.valid = snap.mix.live.valid = true;
    snap.reference.average.valid = snap.reference.live.valid = true;
    // The values are crossed over: the mix goes from 0.2 to 0.8 between average and live, the
    // reference from 0.8 to 0.2. At half the track only a 0.8 bar is long enough, so both answers
    // must swap when the view does.
    snap.mix.average.stereo[0].sideRatio = 0.2f;
    snap.mix.live.stereo[0].sideRatio = 0.8f;
    snap.reference.average.stereo[0].sideRatio = 0.8f;
    snap.reference.live.stereo[0].sideRatio = 0.2f;
    const auto g = stereoGeometry (p.chart());
    const float x = g.tx + 0.5f * g.tw;

    const auto average = p.render ("stereo-average");
    EXPECT_FALSE (near (average, x, g.mixBarY (0), ui::Palette::mixChart));
    EXPECT_TRUE (near (average, x, g.refBarY (0), ui::Palette::referenceChart));
    // Only the view changes between the two renders; the snapshot stays as it was.
    ui::clickAt (Access::modes (p.panel), { 100.0f, 10.0f });
    const auto live = p.render ("stereo-live");
    EXPECT_TRUE (near (live, x, g.mixBarY (0), ui::Palette::mixChart));
    EXPECT_FALSE (near (live, x, g.refBarY (0), ui::Palette::referenceChart));
}

TEST (StereoChart, TooNarrowForATrackDrawsStubs)
{
    // At 330 wide the side margins use up the chart, so the track is 0 and even ratio 1 gives just
    // the 2-pixel stub.
    ChartPanel p (1, false, 330);
    auto& mix = p.snapshot().mix.average;
    mix.valid = true;
    mix.stereo[2].sideRatio = 1.0f;
    const auto image = p.render ("stereo-narrow");
    const auto g = stereoGeometry (p.chart());
    EXPECT_EQ (g.tw, 0.0f);
    EXPECT_TRUE (near (image, g.tx + 1.0f, g.mixBarY (2), ui::Palette::mixChart));
    EXPECT_FALSE (near (image, g.tx + 5.0f, g.mixBarY (2), ui::Palette::mixChart));
}

//==============================================================================
namespace
{
analysis::LoudnessSnapshot history (std::initializer_list<float> values)
{
    // Every other figure keeps its default, and the values fill the array from the front with the
    // count kept in step. A list must not be longer than the array.
    analysis::LoudnessSnapshot l;
    for (const auto v : values)
        l.history[(size_t) l.historyCount++] = v;
    return l;
}
} // namespace

TEST (DynamicsScale, LevelRangeAndStep)
{
    struct Case { analysis::LoudnessSnapshot mix, reference; float top, bottom, step; };
    // The top is the loudest value rounded up to a multiple of 3, the bottom the quietest rounded
    // down: -9.8 and -14.2 give -9 and -15, then the bottom drops to -21 for the minimum range. In
    // the second case -6 to -42 is 36, so the step grows to 12. In the fourth, -70 and below are
    // left out and only -23 counts.
    const Case cases[] = {
        { history ({ -14.2f, -11.0f }), history ({ -9.8f }), -9.0f, -21.0f, 6.0f },   // at least 12 LU of range
        { history ({ -40.0f, -20.0f }), history ({ -8.0f }), -6.0f, -42.0f, 12.0f },   // more than 24: lines every 12
        { {}, {}, -6.0f, -30.0f, 6.0f },                                               // nothing measured yet
        { history ({ -23.0f, -70.0f, -inf, notANumber }), history ({ -71.0f }), -21.0f, -33.0f, 6.0f }, // silence does not count
        { history ({ -12.0f, -36.0f }), {}, -12.0f, -36.0f, 6.0f },                     // exactly 24: still 6
    };
    for (const auto& c : cases)
    {
        const auto s = ui::dynamicsLevelScale (c.mix, c.reference);
        EXPECT_FLOAT_EQ (s.top, c.top);
        EXPECT_FLOAT_EQ (s.bottom, c.bottom);
        EXPECT_FLOAT_EQ (s.step, c.step);
    }

    // Only the first historyCount values count, and a garbled count reads no further than the array.
    auto l = history ({ -20.0f });
    // A leftover louder value just past the count; if it were read, the top would be -3 instead of
    // -18.
    l.history[1] = -3.0f;
    EXPECT_FLOAT_EQ (ui::dynamicsLevelScale (l, {}).top, -18.0f);
    l.historyCount = 100000;
    // The whole array holds the same level, so an oversized count that stops at its end still
    // gives -18.
    l.history.fill (-20.0f);
    EXPECT_FLOAT_EQ (ui::dynamicsLevelScale (l, {}).top, -18.0f);
    // A negative count behaves like an empty history and gives the same top as nothing measured.
    l.historyCount = -5;
    EXPECT_FLOAT_EQ (ui::dynamicsLevelScale (l, {}).top, -6.0f);
}

TEST (DynamicsBars, ValueTextsAndLengths)
{
    struct Text { float value; const char* unit; juce::String text; };
    // A missing figure is a dash alone, without its unit, while zero or negative figures keep
    // theirs.
    const Text texts[] = {
        { 9.4f, "dB", "9.4 dB" }, { 6.0f, "LU", "6.0 LU" }, { 25.0f, "dB", "25.0 dB" },
        { -2.5f, "dB", "-2.5 dB" }, // these keep the plain hyphen-minus
        { -inf, "dB", u ("\xe2\x80\x93") }, { notANumber, "LU", u ("\xe2\x80\x93") },
    };
    for (const auto& t : texts)
        EXPECT_EQ (ui::dynamicsValueText (t.value, t.unit), t.text) << t.value;

    struct Length { float value, fullScale, fullLength, scale, length; };
    // The length is value / fullScale x fullLength, with the same stub and cap as the stereo bars:
    // 10 of 20 gives 50 and 25 of 20 stops at 100. At scale 2.5, 0.1 gives 0.5, raised to 5.
    const Length lengths[] = {
        { 25.0f, 20.0f, 100.0f, 1.0f, 100.0f }, { 10.0f, 20.0f, 100.0f, 1.0f, 50.0f }, { 0.0f, 24.0f, 100.0f, 1.0f, 2.0f },
        { -3.0f, 20.0f, 100.0f, 1.0f, 2.0f }, { 0.1f, 20.0f, 100.0f, 2.5f, 5.0f }, { 10.0f, 20.0f, 0.0f, 1.0f, 2.0f },
    };
    for (const auto& l : lengths)
        EXPECT_FLOAT_EQ (ui::dynamicsBarLength (l.value, l.fullScale, l.fullLength, l.scale), l.length) << l.value;
}

TEST (DynamicsChart, BarsStubsAndAHistoryOverTheRightHalf)
{
    ChartPanel p (2, true); // Live chosen before: the chart has no live form
    auto& snap = p.snapshot();
    // 25 is above the full scale of the PLR bar, while crest and loudness range are a real 0. A
    // measured zero must draw a stub, unlike the absent reference PLR, which draws no bar.
    snap.mix.loudness.plr = 25.0f;
    snap.mix.loudness.crestDb = 0.0f;
    snap.mix.loudness.lra = 0.0f;
    snap.reference.loudness.crestDb = 12.0f; // reference PLR absent
    for (int j = 0; j < 300; ++j)
        snap.mix.loudness.history[(size_t) j] = -14.0f;
    snap.mix.loudness.historyCount = 300;
    const auto image = p.render ("dynamics-synthetic");

    const auto A = p.chart();
    const float bt = A.getY() + 22.0f, bh = A.getBottom() - bt, rh = bh / 3.0f;
    // Bars take the left 44 % of the chart. Of that, 92 pixels before the bars and 52 after them
    // are reserved, and the value texts are looked for in the latter.
    const float lw = 0.44f * A.getWidth();
    const float bx = A.getX() + 92.0f, bw = lw - 92.0f - 52.0f;
    const auto mixY = [&] (int row) { return bt + rh * ((float) row + 0.5f) - 5.0f; };
    const auto refY = [&] (int row) { return bt + rh * ((float) row + 0.5f) + 5.0f; };

    EXPECT_TRUE (near (image, bx + bw - 3.0f, mixY (0), ui::Palette::mixChart)) << "PLR above full scale: full length";
    EXPECT_FALSE (near (image, bx + bw + 3.0f, mixY (0), ui::Palette::mixChart));
    EXPECT_FALSE (near (image, bx + 3.0f, refY (0), ui::Palette::referenceChart)) << "absent: no bar";
    EXPECT_TRUE (near (image, bx + 1.0f, mixY (1), ui::Palette::mixChart)) << "crest 0: a stub";
    EXPECT_FALSE (near (image, bx + 5.0f, mixY (1), ui::Palette::mixChart));
    // 12 of a full scale of 24 ends exactly halfway, bracketed by one probe on each side.
    EXPECT_TRUE (near (image, bx + 0.5f * bw - 2.0f, refY (1), ui::Palette::referenceChart)) << "12 of 24 dB";
    EXPECT_FALSE (near (image, bx + 0.5f * bw + 3.0f, refY (1), ui::Palette::referenceChart));
    EXPECT_TRUE (near (image, bx + 1.0f, mixY (2), ui::Palette::mixChart)) << "loudness range 0: a stub";
    // Value texts for present and absent figures alike.
    for (int row = 0; row < 3; ++row)
        for (const auto y : { mixY (row), refY (row) })
            EXPECT_TRUE (test::regionHasPixelUnlike (image, RF (bx + bw + 6.0f, y - 5.0f, 40.0f, 10.0f).toNearestInt(), ui::Palette::panelTop, 60)) << row;

    // 300 values span the right half of the plot, the newest at the right edge.
    const float hx = A.getX() + lw + 18.0f + 34.0f;
    // The history plot starts 52 pixels right of the bar section and leaves 14 pixels free at the
    // bottom.
    const RF plot (hx, bt, A.getRight() - hx, bh - 14.0f);
    EXPECT_TRUE (columnHas (image, plot.getRight() - 0.25f * plot.getWidth(), plot.getY(), plot.getBottom(), ui::Palette::mixChart));
    EXPECT_TRUE (columnHas (image, plot.getRight() - 2.0f, plot.getY(), plot.getBottom(), ui::Palette::mixChart));
    // Three quarters of the way back from the right edge is beyond the oldest of the 300 values. A
    // curve there would mean that the history was stretched to the full width or aligned to the
    // left.
    EXPECT_FALSE (columnHas (image, plot.getRight() - 0.75f * plot.getWidth(), plot.getY(), plot.getBottom(), ui::Palette::mixChart));
    EXPECT_FALSE (columnHas (image, plot.getRight() - 0.25f * plot.getWidth(), plot.getY(), plot.getBottom(), ui::Palette::referenceChart));
}
