/*
 * Draws the comparison of a mix with a reference as three tabs, tonal balance, stereo width and
 * dynamics, with a column of written notes beside the chart. A timer polls the processor's
 * analysis for a new generation, copies the results into a scratch snapshot, compares that with
 * the one on display and repaints just the regions whose visible content changed. Painting, the
 * footer, the notes and the clipboard text then read the stored snapshot, so they agree with each
 * other. The free functions at the top hold the number formatting, axis mapping and scale choices,
 * separate from the drawing code that uses them. Layout is computed in resized, which must have
 * run before paint, the timer's partial repaints and the mouse handling can use the chart and
 * notes rectangles.
 */
#include "ui/AnalysisPanel.h"

#include "analysis/ComparisonNotes.h"
#include "analysis/SpectrumAnalyser.h"
#include "engine/BandSoloFilter.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace meridon::ui
{

namespace
{
// The bytes go through CharPointer_UTF8 because a plain char pointer given to juce::String is
// expected to hold ASCII.
const juce::String minusSign (juce::CharPointer_UTF8 ("\xe2\x88\x92"));
const juce::String enDash (juce::CharPointer_UTF8 ("\xe2\x80\x93"));
const juce::String delta (juce::CharPointer_UTF8 ("\xce\x94"));

int r (float x)
{
    return juce::roundToInt (x);
}

// Replaces the colour's own alpha instead of multiplying it. The cast selects the 0 to 255
// overload of withAlpha, not the float one that takes 0 to 1: 0x40 is 64 of 255, about a quarter
// opaque.
juce::Colour withAlphaByte (juce::Colour c, int alpha)
{
    return c.withAlpha ((juce::uint8) alpha);
}

// A line of thickness 1 is a filled rectangle one pixel wide or high.
void verticalLine (juce::Graphics& g, float x, float top, float height)
{
    g.fillRect (juce::Rectangle<float> (x, top, 1.0f, std::max (height, 0.0f)));
}

void horizontalLine (juce::Graphics& g, float left, float y, float width)
{
    g.fillRect (juce::Rectangle<float> (left, y, std::max (width, 0.0f), 1.0f));
}

// Frequency of display point j, spaced evenly on a log axis: j = 0 is 20 Hz, j = 239 is 20 kHz,
// and j = 120 is about 642 Hz. tonalPointIndex is the inverse, so the 20, 1000 and 239 must stay
// the same in both.
float displayFrequency (int j)
{
    return 20.0f * std::pow (1000.0f, (float) j / 239.0f);
}

const char* const tabNames[] = { "Tonal balance", "Stereo width", "Dynamics" };

// The loops over the history use this clamped count, so a count outside the range cannot lead them
// past the end of the array.
int clampedHistoryCount (const analysis::LoudnessSnapshot& l)
{
    return juce::jlimit (0, analysis::kHistoryLength, l.historyCount);
}

// Values at or below -70, and infinities or NaN, are left out of the level scale and become gaps
// in the history curve.
bool countsForHistory (float v)
{
    return std::isfinite (v) && v > -70.0f;
}
} // namespace

//==============================================================================
juce::String formatMinutesSeconds (double seconds)
{
    // The engine never publishes a negative or non-finite time; a garbled one still reads 0:00.
    if (! std::isfinite (seconds) || seconds < 0.0 || seconds > 2.0e9)
        seconds = 0.0;
    // The limit of 2.0e9 above keeps this rounding within an int. Minutes do not roll over into
    // hours: 125.4 s reads 2:05 and 3600 s reads 60:00.
    const int n = juce::roundToInt (seconds);
    return juce::String (n / 60) + ":" + juce::String (n % 60).paddedLeft ('0', 2);
}

// Points whose y is not finite act as pen-up marks: the curve stops there and the next finite
// point starts a new sub-path, so missing data shows as a gap and not as a line bridging it. The x
// values are not tested.
void strokeCurve (juce::Graphics& g, const std::vector<juce::Point<float>>& points, juce::Colour colour, float thickness)
{
    juce::Path path;
    bool inRun = false, any = false;
    for (const auto& p : points)
    {
        if (! std::isfinite (p.y))
        {
            inRun = false;
            continue;
        }
        if (inRun)
            path.lineTo (p);
        else
            path.startNewSubPath (p);
        inRun = any = true;
    }
    // Without a single finite point nothing is stroked and the graphics colour stays as the caller
    // left it.
    if (! any)
        return;
    g.setColour (colour);
    g.strokePath (path, juce::PathStrokeType (thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
}

// Writes a level with a typographic minus sign in place of the ASCII hyphen, and a lone en dash
// for a value that is not finite: -12.34 with one decimal reads −12.3.
juce::String formatChartDb (float value, int decimals)
{
    if (! std::isfinite (value))
        return enDash;
    return juce::String (value, decimals).replace ("-", minusSign);
}

// The sign is written by hand from the unrounded value and the digits come from its absolute
// value, so no ASCII hyphen can slip in. Zero counts as positive and gets a plus.
juce::String formatChartSignedDb (float value, int decimals)
{
    if (! std::isfinite (value))
        return enDash;
    return (value >= 0.0f ? juce::String ("+") : minusSign) + juce::String (std::abs (value), decimals);
}

// Shortens axis and readout frequencies: 440 reads 440, 1500 reads 1.5k and 2000 reads 2k. The
// unit is left to the caller, since the axis labels go without one.
juce::String formatFrequency (float hz)
{
    if (! std::isfinite (hz))
        return enDash;
    if (hz < 1000.0f)
        return juce::String (r (hz));
    const float k = hz / 1000.0f;
    // The decimal is given only below 10 kHz and only when at least 1 Hz remains beyond the whole
    // thousand, so a round 5000 reads 5k and not 5.0k.
    if (hz < 10000.0f && std::fmod (hz, 1000.0f) >= 1.0f)
        return juce::String (k, 1) + "k";
    return juce::String (k, 0) + "k";
}

// Log mapping of 20 Hz to 20 kHz onto the area's width: 1.30103 is log10 of 20 and the range spans
// three decades, so 200 Hz falls one third of the way across. The frequency must be above zero,
// and values outside the range land outside the area.
float frequencyToX (float hz, const juce::Rectangle<float>& area)
{
    return area.getX() + (std::log10 (hz) - 1.30103f) / 3.0f * area.getWidth();
}

// Inverse of frequencyToX with the same constants. It divides by the width, so the area must not
// be empty; the hover test in drawTonalChart cannot pass for a plot of zero width.
float xToFrequency (float x, const juce::Rectangle<float>& area)
{
    return std::pow (10.0f, (x - area.getX()) / area.getWidth() * 3.0f + 1.30103f);
}

// Picks one top level for both curves, so they share an axis: the highest finite value of the
// valid sides, rounded up to a multiple of 6. A peak of -31.2 gives -30, and a peak of exactly -30
// stays there.
float tonalLevelTop (const analysis::SpectrumSnapshot& mix, const analysis::SpectrumSnapshot& reference)
{
    float highest = -1000.0f;
    for (const auto* side : { &mix, &reference })
        if (side->valid)
            for (const auto v : side->display)
                if (std::isfinite (v) && v > highest)
                    highest = v;
    // The starting value of -1000 doubles as the mark for nothing found, in which case the axis
    // tops out at 0.
    return highest > -1000.0f ? 6.0f * std::ceil (highest / 6.0f) : 0.0f;
}

// Half-height of the difference strip in dB: the largest absolute difference, at least 6, rounded
// up to a multiple of 3 and capped at 18. A largest difference of 7.4 gives 9, while 25 gives 18
// and the excess is clamped when drawn. Unless both sides are valid it stays at 6.
float tonalDifferenceRange (const analysis::SpectrumSnapshot& mix, const analysis::SpectrumSnapshot& reference)
{
    float d = 6.0f;
    if (mix.valid && reference.valid)
        for (int j = 0; j < analysis::kNumDisplayPoints; ++j)
            if (std::isfinite (mix.display[(size_t) j]) && std::isfinite (reference.display[(size_t) j]))
                d = std::max (d, std::abs (mix.display[(size_t) j] - reference.display[(size_t) j]));
    return std::min (3.0f * std::ceil (d / 3.0f), 18.0f);
}

// Nearest display point to a frequency, the inverse of displayFrequency: 1000 Hz gives a position
// of about 135.3 and so index 135.
int tonalPointIndex (float hz)
{
    const float position = std::log (hz / 20.0f) / std::log (1000.0f) * 239.0f;
    // Zero Hz gives minus infinity here and a negative frequency gives NaN; both return the first
    // point, because NaN fails the comparison too. Only plus infinity returns the last.
    if (! std::isfinite (position))
        return position > 0.0f ? 239 : 0;
    // The inner clamp works on the float before rounding, so the conversion to int stays in range;
    // the outer one then enforces the index limits.
    return juce::jlimit (0, 239, r (juce::jlimit (-1.0f, 240.0f, position)));
}

// Builds the hover text. The levels are relative to the chart's top, which cancels out in the
// difference: -3.2 against -5.0 adds Δ +1.8 dB. A side without data arrives as minus infinity,
// reads as an en dash and suppresses the difference.
juce::String tonalReadoutText (float hz, float mixRelative, float referenceRelative)
{
    auto text = formatFrequency (hz) + " Hz   Mix " + formatChartDb (mixRelative, 1) + "   Ref "
                + formatChartDb (referenceRelative, 1);
    if (std::isfinite (mixRelative) && std::isfinite (referenceRelative))
        text << "   " << delta << " " << formatChartSignedDb (mixRelative - referenceRelative, 1) << " dB";
    return text;
}

// Band k lies between edges k and k + 1, so the edge table needs one more entry than there are
// bands. The index is not checked here.
juce::String stereoBandRangeText (int band)
{
    return formatFrequency (kBandEdges[(size_t) band]) + enDash + formatFrequency (kBandEdges[(size_t) band + 1]) + " Hz";
}

juce::String stereoValueText (const analysis::StereoBandStats& stats)
{
    return juce::String (r (stats.sideRatio * 100.0f)) + "%   corr " + formatChartSignedDb (stats.correlation, 2);
}

// Clamps the ratio to 0 to 1 and treats a non-finite one as 0, then enforces a minimum stub of two
// scaled pixels so that a mono band still shows a bar. The stub wins even when the track is
// narrower than that.
float stereoBarLength (float sideRatio, float trackWidth, float scale)
{
    const float ratio = std::isfinite (sideRatio) ? std::min (std::max (sideRatio, 0.0f), 1.0f) : 0.0f;
    return std::max (ratio * trackWidth, 2.0f * scale);
}

// Chooses the history's axis from the values of both sides that pass countsForHistory, rounding
// outwards to multiples of 3. Values from -21.5 to -8.2 give a top of -6, a bottom of -24 and grid
// lines every 6; a range wider than 24 gets lines every 12.
DynamicsLevelScale dynamicsLevelScale (const analysis::LoudnessSnapshot& mix, const analysis::LoudnessSnapshot& reference)
{
    float hi = -std::numeric_limits<float>::infinity(), lo = std::numeric_limits<float>::infinity();
    for (const auto* side : { &mix, &reference })
        for (int j = 0; j < clampedHistoryCount (*side); ++j)
            if (const auto v = side->history[(size_t) j]; countsForHistory (v))
            {
                hi = std::max (hi, v);
                lo = std::min (lo, v);
            }
    // Reached when neither side has a usable value. The stand-by axis from -6 to -30 spans exactly
    // 24, so its step stays 6.
    if (! std::isfinite (hi))
    {
        hi = -6.0f;
        lo = -30.0f;
    }
    const float top = 3.0f * std::ceil (hi / 3.0f);
    // At least 12 are kept between top and bottom, so nearly constant loudness is not magnified
    // and the level mapping never divides by zero: values from -11 to -9.5 give a top of -9 and a
    // bottom of -21, not -12.
    const float bottom = std::min (3.0f * std::floor (lo / 3.0f), top - 12.0f);
    return { top, bottom, top - bottom > 24.0f ? 12.0f : 6.0f };
}

juce::String dynamicsValueText (float value, const juce::String& unit)
{
    if (! std::isfinite (value))
        return enDash;
    return juce::String (value, 1) + " " + unit;
}

// Scales a figure to the bar track: 10 on a full scale of 20 fills half. Larger figures stop at
// the full length, and small or negative ones keep a stub of two scaled pixels. The caller must
// filter out NaN, which fails both comparisons and would come back as a full bar.
float dynamicsBarLength (float value, float fullScale, float fullLength, float scale)
{
    const float length = value / fullScale * fullLength;
    return 2.0f * scale > length ? 2.0f * scale : std::min (fullLength, length);
}

//==============================================================================
AnalysisPanel::Selector::Selector (juce::StringArray itemTexts)
    : items (std::move (itemTexts))
{
}

int AnalysisPanel::Selector::segmentAt (float x, int width, int numItems) noexcept
{
    if (numItems < 1 || width <= 0)
        return 0;
    const float k = x / (float) width * (float) numItems;
    // Written as a negated test so that NaN is caught together with zero and negative positions.
    if (! (k > 0.0f))
        return 0;
    return std::min ((int) k, numItems - 1);
}

// A press on the segment already selected does nothing, so onChange reports real changes only. The
// selection is updated before the callback runs, which lets the callback read the new state.
void AnalysisPanel::Selector::mouseDown (const juce::MouseEvent& e)
{
    const int k = segmentAt (e.position.x, getWidth(), items.size());
    if (k == selected)
        return;
    selected = k;
    repaint();
    if (onChange)
        onChange (k);
}

void AnalysisPanel::Selector::paint (juce::Graphics& g)
{
    const auto& theme = getTheme (this);
    const float s = theme.scale;
    // The half-pixel inset centres the one-pixel outline on whole pixels, so its outer half is not
    // cut off at the component's edge.
    const juce::Rectangle<float> body (0.5f, 0.5f, std::max ((float) getWidth() - 1.0f, 0.0f),
                                       std::max ((float) getHeight() - 1.0f, 0.0f));
    const float c = body.getHeight() / 2.0f;
    g.setColour (Palette::surface);
    g.fillRoundedRectangle (body, c);
    g.setColour (Palette::border);
    g.drawRoundedRectangle (body, c, 1.0f);

    const int n = items.size();
    if (n < 1)
        return;
    const float sw = body.getWidth() / (float) n;
    for (int i = 0; i < n; ++i)
    {
        const float xi = (float) i * sw + 0.5f;
        if (i == selected)
        {
            const juce::Rectangle<float> highlight (xi + 2.0f * s, 0.5f + 2.0f * s,
                                                    std::max (std::max (sw, 0.0f) - 4.0f * s, 0.0f),
                                                    std::max (body.getHeight() - 4.0f * s, 0.0f));
            g.setColour (withAlphaByte (Palette::accent, 0x40));
            g.fillRoundedRectangle (highlight, c);
            drawAccentOutline (g, highlight, 1.2f);
        }
    }
    // The labels are drawn in a second pass, after the highlight, so the highlight never tints or
    // covers a text.
    for (int i = 0; i < n; ++i)
    {
        const float xi = (float) i * sw + 0.5f;
        const bool on = i == selected;
        g.setColour (on ? Palette::textBright : Palette::textSecondary);
        g.setFont (theme.font (11.0f, on ? juce::Font::bold : juce::Font::plain));
        g.drawText (items[i], juce::Rectangle<float> (xi, 0.5f, std::max (sw, 0.0f), body.getHeight()),
                    juce::Justification::centred, true);
    }
}

//==============================================================================
AnalysisPanel::AnalysisPanel (MeridonProcessor& p)
    : processor (p), resetButton ("Reset"), copyButton ("Copy")
{
    setTitle ("Comparison");

    tabSelector = std::make_unique<Selector> (juce::StringArray { tabNames[0], tabNames[1], tabNames[2] });
    // The callback dereferences modeSelector, which is created further down, so it must not run
    // before the constructor has got that far. It writes the selection itself as well, so calling
    // onChange directly, without a mouse press, also moves the highlight. A repaint is enough to
    // switch tabs because the snapshot holds the data for each of them.
    tabSelector->onChange = [this] (int i)
    {
        currentTab = i;
        tabSelector->selected = i;
        modeSelector->setVisible (currentTab != 2); // liveMode is kept for the way back
        tabSelector->repaint();
        repaint();
    };
    addAndMakeVisible (*tabSelector);

    modeSelector = std::make_unique<Selector> (juce::StringArray { "Average", "Live" });
    // Live mode changes which spectrum spectrumFor returns and which notes are built. No new data
    // is fetched: both variants are already in the snapshot.
    modeSelector->onChange = [this] (int i)
    {
        liveMode = i == 1;
        modeSelector->selected = liveMode ? 1 : 0;
        modeSelector->repaint();
        repaint();
    };
    addAndMakeVisible (*modeSelector);

    // Clicks leave the keyboard focus with the editor, whose shortcuts keep working.
    for (auto* b : { &resetButton, &copyButton })
    {
        b->setWantsKeyboardFocus (false);
        b->setMouseClickGrabsKeyboardFocus (false);
    }

    resetButton.setTooltip ("Start the comparison again (both mix and reference)");
    // This only asks the engine for a reset. The old figures stay on screen until timerCallback
    // sees a new generation and copies it.
    resetButton.onClick = [this] { processor.analysis.requestReset (true); };
    addAndMakeVisible (resetButton);

    copyButton.setTooltip ("Copy all notes as text, to paste into your session notes, a chat or an email.\n"
                           "Right-click the notes to copy just this tab.");
    copyButton.onClick = [this] { copyNotes (true); };
    addAndMakeVisible (copyButton);

    // About 15 polls a second. A poll costs little while nothing has been published, since
    // timerCallback returns after a single load and compare.
    startTimer (66);
}

AnalysisPanel::~AnalysisPanel()
{
    stopTimer();
}

// Also serves as the comparison key in timerCallback, so the footer is repainted only when its
// wording changes, at most about once per analysed second on each side. The dynamics tab keeps the
// average caption whatever the mode, because its figures do not depend on live mode.
juce::String AnalysisPanel::footerText (const analysis::AnalysisSnapshot& snap, bool live, int tab)
{
    const juce::String caption = live && tab != 2 ? "Live (last few seconds)" : "Average since reset";
    return caption + ":  mix " + formatMinutesSeconds (snap.mix.secondsAnalysed) + "  |  reference "
           + formatMinutesSeconds (snap.reference.secondsAnalysed) + "  (silence ignored)";
}

// The order is tied to the menu: the first text gets id 1 and the second id 2 in showNotesMenu.
// The clamp keeps an out-of-range tab from reading past tabNames.
juce::StringArray AnalysisPanel::notesMenuItems (int tab)
{
    return { "Copy " + juce::String (tabNames[juce::jlimit (0, 2, tab)]).toLowerCase() + " notes", "Copy all notes" };
}

// Copies from the stored snapshot and not from a fresh one, so the text matches the notes on
// display. An empty category stands for all notes; otherwise the tab index doubles as the
// category. Without an active reference the name is passed as an empty string.
void AnalysisPanel::copyNotes (bool all)
{
    const auto* entry = processor.library.getActiveEntry();
    const juce::String referenceName = entry != nullptr ? entry->name : juce::String();
    const std::optional<int> category = all ? std::nullopt : std::optional<int> (currentTab);
    juce::SystemClipboard::copyTextToClipboard (analysis::notesAsText (snapshot, liveMode, referenceName, category));
    if (onMessage)
        onMessage (all ? juce::String ("All notes copied: paste them anywhere")
                       : analysis::categoryName (currentTab) + " notes copied");
}

// Compares the old and new snapshots before overwriting the old one, then invalidates regions.
// Repaints are deferred by JUCE, so paint runs later and finds the new snapshot in place.
void AnalysisPanel::timerCallback()
{
    if (processor.analysis.resultsGeneration.load() == lastGeneration)
        return;
    processor.analysis.copyResults (polled);
    // The copy may already hold a newer publication than the counter read above.
    lastGeneration = polled.generation;

    // The engine publishes after silent passes too: only what this tab shows decides what is
    // repainted, and the rest of the new snapshot is kept for the other tabs and the copies.
    const bool chartChanged = chartDiffers (snapshot, polled);
    const bool footerChanged = footerText (snapshot, liveMode, currentTab) != footerText (polled, liveMode, currentTab);
    const bool notesChanged = notesFor (snapshot) != notesFor (polled);
    // Must follow the three comparisons above, which would otherwise compare the new data with
    // itself.
    snapshot = polled;

    const auto chartBox = chartArea.toFloat();
    // Same footer height as in paint; the two must match for the partial repaint to cover the
    // text. The chart region already includes the footer, hence the else branch below, where
    // rounding down takes in a partly covered top pixel row.
    const float fh = std::min (chartBox.getHeight(), 16.0f * getTheme (this).scale);
    if (chartChanged)
        repaint (chartRepaintArea());
    else if (footerChanged)
        repaint (chartArea.withTop ((int) std::floor (chartBox.getBottom() - fh)));
    // The last note may run past the box, down to the panel's edge.
    if (notesChanged)
        repaint (notesArea.withBottom (getHeight()));
}

// The dynamics notes take no live flag, as that tab has no live variant.
juce::StringArray AnalysisPanel::notesFor (const analysis::AnalysisSnapshot& snap) const
{
    return currentTab == 0 ? analysis::tonalNotes (snap, liveMode)
         : currentTab == 1 ? analysis::stereoNotes (snap, liveMode)
                           : analysis::dynamicsNotes (snap);
}

// Compares just the data the current tab draws, so a change that matters to another tab causes no
// chart repaint here.
bool AnalysisPanel::chartDiffers (const analysis::AnalysisSnapshot& a, const analysis::AnalysisSnapshot& b) const
{
    // Float comparison: a value that is not a number never equals itself and counts as a change.
    const auto sameSpectrum = [this] (const analysis::SideSnapshot& x, const analysis::SideSnapshot& y)
    {
        const auto& p = analysis::spectrumFor (x, liveMode);
        const auto& q = analysis::spectrumFor (y, liveMode);
        if (p.valid != q.valid)
            return false;
        if (currentTab == 0)
            return p.display == q.display;
        return std::equal (p.stereo.begin(), p.stereo.end(), q.stereo.begin(),
                           [] (const analysis::StereoBandStats& u, const analysis::StereoBandStats& v)
                           { return u.sideRatio == v.sideRatio && u.correlation == v.correlation; });
    };
    const auto sameLoudness = [] (const analysis::LoudnessSnapshot& x, const analysis::LoudnessSnapshot& y)
    {
        // The counts are compared first, so by the time the histories are walked the clamped count
        // of one side holds for the other too.
        return x.plr == y.plr && x.crestDb == y.crestDb && x.lra == y.lra && x.historyCount == y.historyCount
            && std::equal (x.history.begin(), x.history.begin() + clampedHistoryCount (x), y.history.begin());
    };
    if (currentTab == 2)
        return ! (sameLoudness (a.mix.loudness, b.mix.loudness) && sameLoudness (a.reference.loudness, b.reference.loudness));
    return ! (sameSpectrum (a.mix, b.mix) && sameSpectrum (a.reference, b.reference));
}

juce::Rectangle<int> AnalysisPanel::chartRepaintArea() const
{
    // The tonal readout may sit left of the chart when the chart is narrow: the panel's margin
    // is repainted with it.
    return chartArea.withLeft (0);
}

//==============================================================================
void AnalysisPanel::resized()
{
    // The header is cut into slots: title, tabs, then mode selector and reset button packed to the
    // right. Slots shrink in a narrow panel, but the controls keep their full width and are
    // centred on their slots, so they may overlap. At scale 1 and a width of 800 the tabs start at
    // 112, the mode selector runs from 610 to 730 and the reset button from 738 to 788.
    const float s = getTheme (this).scale;
    const int W = getWidth(), H = getHeight();

    const int m = r (12.0f * s);
    const int hh = std::min (H, r (34.0f * s));
    headerArea = { m, 0, std::max (W - 2 * m, 0), std::max (hh, 0) };
    const int hw = headerArea.getWidth();

    const int selectorHeight = r (22.0f * s);
    const int y = (hh - selectorHeight) / 2;
    const int tw = std::min (hw, r (100.0f * s));
    const int ts = std::min (hw - tw, r (270.0f * s));
    const int tabWidth = r (270.0f * s);
    tabSelector->setBounds (m + tw + (ts - tabWidth) / 2, y, tabWidth, selectorHeight);

    // From here on the space right of the tabs is used from its right edge inwards: reset button,
    // a gap of 8, then the mode selector. Each min stops a slot from taking more than is left.
    const int q = hw - tw - ts;
    const int L = m + tw + ts;
    const int rs = std::min (q, r (50.0f * s));
    const int resetWidth = r (50.0f * s);
    resetButton.setBounds (L + q - rs + (rs - resetWidth) / 2, y, resetWidth, selectorHeight);
    const int afterReset = q - rs;
    const int qp = afterReset - std::min (afterReset, r (8.0f * s));
    const int ms = std::min (qp, r (120.0f * s));
    const int modeWidth = r (120.0f * s);
    modeSelector->setBounds (L + qp - ms + (ms - modeWidth) / 2, y, modeWidth, selectorHeight);

    const int iw = std::max (W - 2 * m, 0);
    const int b = std::max (H - hh, 0);
    const int bh = b - std::min (b, r (10.0f * s));
    // The notes get 32 % of the inner width and the chart the rest less a gap of 14. At scale 1
    // and a width of 800 the inner width is 776, the notes take 248 and the chart 514.
    const int nw = std::min (iw, r ((float) iw * 0.32f));
    notesArea = { m + iw - nw, hh, nw, bh };
    // Sits on the row of the notes heading, 8 scaled pixels in from the right edge, since its
    // offset is 54 and its width 46.
    copyButton.setBounds (notesArea.getRight() - r (54.0f * s), notesArea.getY() + r (6.0f * s), r (46.0f * s), r (18.0f * s));
    chartArea = { m, hh, (iw - nw) - std::min (iw - nw, r (14.0f * s)), bh };
}

void AnalysisPanel::paint (juce::Graphics& g)
{
    const auto& theme = getTheme (this);
    const float s = theme.scale;
    drawPanelBackground (g, getLocalBounds().toFloat(), theme, false);

    g.setColour (Palette::textSecondary);
    g.setFont (theme.font (11.0f, juce::Font::bold).withExtraKerningFactor (0.1f));
    g.drawText ("COMPARISON", headerArea.toFloat(), juce::Justification::centredLeft, true);

    const auto chartBox = chartArea.toFloat();
    const float fh = std::min (chartBox.getHeight(), 16.0f * s);
    // The footer strip is taken off first, so the chart functions receive an area that already
    // excludes it and need not know about it.
    const auto chart = chartBox.withTrimmedBottom (fh);
    if (currentTab == 0)
        drawTonalChart (g, chart);
    else if (currentTab == 1)
        drawStereoChart (g, chart);
    else
        drawDynamicsChart (g, chart);

    g.setColour (Palette::textDim);
    g.setFont (theme.font (10.0f, juce::Font::plain));
    g.drawText (footerText (snapshot, liveMode, currentTab),
                juce::Rectangle<float> (chartBox.getX(), chartBox.getBottom() - fh, chartBox.getWidth(), fh),
                juce::Justification::bottomLeft, true);

    drawNotes (g, notesArea.toFloat(), notesFor (snapshot));
}

// Stacks the notes from the top, consuming the inner rectangle as it goes. With 164 pixels below
// the heading at scale 1 and notes 28 high, each takes 35 with its gap; after four, 24 remain and
// a fifth is still begun, after which the loop ends.
void AnalysisPanel::drawNotes (juce::Graphics& g, juce::Rectangle<float> area, const juce::StringArray& notes)
{
    const auto& theme = getTheme (this);
    const float s = theme.scale;
    g.setColour (withAlphaByte (Palette::background, 0x80));
    g.fillRoundedRectangle (area, 6.0f * s);

    auto inner = juce::Rectangle<float> (area.getX() + 10.0f * s, area.getY() + 8.0f * s,
                                         std::max (area.getWidth() - 20.0f * s, 0.0f),
                                         std::max (area.getHeight() - 16.0f * s, 0.0f));

    const float hd = std::min (inner.getHeight(), 16.0f * s);
    g.setColour (Palette::textDim);
    g.setFont (theme.font (10.0f, juce::Font::bold).withExtraKerningFactor (0.1f));
    g.drawText ("WHAT'S DIFFERENT", inner.withHeight (hd), juce::Justification::centredLeft, true);
    inner.removeFromTop (hd);
    inner.removeFromTop (std::min (inner.getHeight(), 4.0f * s));

    // The first note is set in bold only when it is an overall verdict followed by at least one
    // more note; a verdict standing alone stays plain.
    const bool verdictFirst = notes.size() >= 2 && notes[0].startsWith ("Overall");
    const float textWidth = inner.getWidth() - 12.0f * s;
    for (int i = 0; i < notes.size() && inner.getHeight() > 12.0f * s; ++i)
    {
        const bool emphasised = i == 0 && verdictFirst;
        juce::AttributedString text;
        text.setJustification (juce::Justification::topLeft);
        text.setWordWrap (juce::AttributedString::byWord);
        text.append (notes[i], theme.font (11.5f, emphasised ? juce::Font::bold : juce::Font::plain), Palette::textBright);
        juce::TextLayout layout;
        // The width is kept at 1 or more so that a very narrow panel still gives the layout a
        // positive width to wrap to.
        layout.createLayout (text, std::max (textWidth, 1.0f));
        const float lh = layout.getHeight();

        g.setColour (Palette::textDim);
        g.fillEllipse (inner.getX() + s, inner.getY() + 5.5f * s, 4.0f * s, 4.0f * s);
        // Not clipped: the last note drawn may run past the box when it is taller than what is left.
        layout.draw (g, { inner.getX() + 12.0f * s, inner.getY(), std::max (textWidth, 0.0f),
                          std::max (std::min (inner.getHeight(), lh), 0.0f) });
        inner.removeFromTop (std::min (inner.getHeight(), lh + 7.0f * s));
    }
}

//==============================================================================
void AnalysisPanel::mouseMove (const juce::MouseEvent& e)
{
    // The position is stored on each tab, but only the tonal chart draws from it, so the other
    // tabs skip the repaint.
    hoverPosition = e.position;
    if (currentTab == 0)
        repaint (chartRepaintArea());
}

void AnalysisPanel::mouseExit (const juce::MouseEvent&)
{
    // The chart areas start at x = 0 or further right, so this position fails the hover test and
    // the readout disappears.
    hoverPosition = { -1.0f, -1.0f };
    repaint (chartRepaintArea());
}

void AnalysisPanel::mouseDown (const juce::MouseEvent& e)
{
    if (! e.mods.isRightButtonDown() || ! notesArea.contains (e.getPosition()))
        return;
    showNotesMenu (e.getScreenPosition());
}

// The menu is asynchronous and the panel may be deleted while it is open; the SafePointer then
// yields null and the choice is dropped. The one-pixel target area makes the menu open at the
// click instead of at the panel's edge.
void AnalysisPanel::showNotesMenu (juce::Point<int> screenPosition)
{
    const auto texts = notesMenuItems (currentTab);
    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel()); // a menu never takes the look of the component it opens from
    menu.addItem (1, texts[0], true, false);
    menu.addItem (2, texts[1], true, false);
    menu.showMenuAsync (juce::PopupMenu::Options()
                            .withTargetComponent (this)
                            .withTargetScreenArea (juce::Rectangle<int> (screenPosition.x, screenPosition.y, 1, 1)),
                        [safe = juce::Component::SafePointer<AnalysisPanel> (this)] (int result)
                        {
                            if (auto* panel = safe.getComponent())
                                panel->notesMenuChosen (result);
                        });
}

void AnalysisPanel::notesMenuChosen (int result)
{
    // JUCE reports 0 when the menu is dismissed without a choice, which falls through here and
    // copies nothing.
    if (result == 1 || result == 2)
        copyNotes (result == 2);
}

//==============================================================================
void AnalysisPanel::drawLegend (juce::Graphics& g, const juce::Rectangle<float>& row)
{
    const auto& theme = getTheme (this);
    const float s = theme.scale;
    const auto font = theme.font (10.5f, juce::Font::plain);
    g.setFont (font);

    float x = row.getX();
    float available = row.getWidth();
    // Hands out consecutive slots from the left, each cut to the width still available, so in a
    // row that is too short the later texts shrink to nothing instead of running past its end.
    auto take = [&] (float wanted)
    {
        const float w = std::min (available, wanted);
        const float start = x;
        x += w;
        available -= w;
        return std::make_pair (start, w);
    };

    const std::pair<const char*, juce::Colour> entries[] = { { "Mix", Palette::mixChart },
                                                             { "Reference", Palette::referenceChart } };
    for (size_t i = 0; i < 2; ++i)
    {
        const auto [slotX, slotW] = take (12.0f * s);
        g.setColour (entries[i].second);
        g.fillRoundedRectangle (slotX + (slotW - 12.0f * s) / 2.0f, row.getCentreY() - 1.5f * s, 12.0f * s, 3.0f * s, 1.5f * s);
        take (5.0f * s);
        const juce::String label (entries[i].first);
        // The two extra pixels keep the measured text from being shortened with an ellipsis
        // through rounding.
        const auto [labelX, labelW] = take (font.getStringWidthFloat (label) + 2.0f);
        g.setColour (Palette::textSecondary);
        g.drawText (label, juce::Rectangle<float> (labelX, row.getY(), labelW, row.getHeight()), juce::Justification::centredLeft, true);
        if (i == 0)
            take (14.0f * s);
    }
}

// Draws the spectrum plot over a strip with the difference of mix minus reference, both on the
// same frequency axis. At scale 1 and a height of 240 the legend and its gap take 20 and the
// labels 14; of the remaining 206 the plot gets 62 %, about 128, and the strip about 72 after a
// gap of 6.
void AnalysisPanel::drawTonalChart (juce::Graphics& g, const juce::Rectangle<float>& A)
{
    const auto& theme = getTheme (this);
    const float s = theme.scale;
    const auto& M = analysis::spectrumFor (snapshot.mix, liveMode);
    const auto& R = analysis::spectrumFor (snapshot.reference, liveMode);

    // Layout: legend, gap, then from the bottom the frequency labels; the rest is split between
    // the spectrum plot and the difference strip.
    const float lh = std::min (A.getHeight(), 16.0f * s);
    const float px = A.getX() + 32.0f * s;
    const float pw = std::max (A.getRight() - px, 0.0f);
    drawLegend (g, { px, A.getY(), pw, lh });
    float rest = A.getHeight() - lh;
    const float gap = std::min (rest, 4.0f * s);
    rest -= gap;
    const float labelRowH = std::min (rest, 14.0f * s);
    const float h = rest - labelRowH;
    const float plotTop = A.getY() + lh + gap;
    const float plotH = std::min (h, 0.62f * h);
    const float gap2 = std::min (h - plotH, 6.0f * s);
    const float stripH = h - plotH - gap2;
    tonalPlotArea = { px, plotTop, pw, plotH };
    tonalDiffArea = { px, plotTop + plotH + gap2, pw, stripH };
    const auto plot = tonalPlotArea, strip = tonalDiffArea;
    const float labelTop = plotTop + h;

    const float top = tonalLevelTop (M, R);
    // The plot shows a fixed window of 36 dB below the shared top, whatever the levels are.
    const float bottom = top - 36.0f;
    // Levels are clamped to the window, so a curve runs along the edge instead of leaving the
    // plot. With a top of -30 the bottom is -66, and -48 lands halfway up.
    auto levelY = [&] (float v) { return plot.getBottom() - (std::min (std::max (v, bottom), top) - bottom) / 36.0f * plot.getHeight(); };
    const float D = tonalDifferenceRange (M, R);
    auto diffY = [&] (float d) { return strip.getBottom() - (std::min (std::max (d, -D), D) + D) / (2.0f * D) * strip.getHeight(); };

    g.setFont (theme.font (9.5f, juce::Font::plain));
    for (const float F : { 50.0f, 100.0f, 200.0f, 500.0f, 1000.0f, 2000.0f, 5000.0f, 10000.0f })
    {
        const float x = frequencyToX (F, plot);
        g.setColour (Palette::grid);
        verticalLine (g, x, plot.getY(), plot.getHeight());
        verticalLine (g, x, strip.getY(), strip.getHeight());
        g.setColour (Palette::textDim);
        g.drawText (formatFrequency (F), juce::Rectangle<float> (x - 20.0f, labelTop, 40.0f, labelRowH), juce::Justification::centred, true);
    }

    // Four lines, 12 dB apart. The labels are relative to the top, reading 0 dB, −12 and −24, and
    // the lowest line has none. The 0.1 tolerance absorbs float error in the accumulated steps.
    for (float v = bottom; v <= top + 0.1f; v += 12.0f)
    {
        const float y = levelY (v);
        g.setColour (Palette::grid);
        horizontalLine (g, plot.getX(), y, plot.getWidth());
        if (v > bottom + 0.1f)
        {
            g.setColour (Palette::textDim);
            g.drawText (v >= top - 0.1f ? juce::String ("0 dB") : formatChartDb (v - top, 0),
                        juce::Rectangle<float> (A.getX(), y - 6.0f, 32.0f * s - 4.0f, 12.0f), juce::Justification::centredRight, true);
        }
    }

    for (const float d : { -D, 0.0f, D })
    {
        const float y = diffY (d);
        g.setColour (d == 0.0f ? Palette::textDim : Palette::grid);
        horizontalLine (g, strip.getX(), y, strip.getWidth());
        g.setColour (Palette::textDim);
        g.drawText (d == 0.0f ? juce::String ("0") : formatChartSignedDb (d, 0),
                    juce::Rectangle<float> (A.getX(), y - 6.0f, 32.0f * s - 4.0f, 12.0f), juce::Justification::centredRight, true);
    }

    // The grid and labels are already drawn at this point; leaving here skips the curves, the
    // strip's captions and the hover readout.
    if (! M.valid && ! R.valid)
    {
        g.setColour (Palette::textDim);
        g.setFont (theme.font (12.0f, juce::Font::plain));
        g.drawText ("Waiting for audio", plot, juce::Justification::centred, true);
        return;
    }

    auto curveOf = [&] (const analysis::SpectrumSnapshot& side)
    {
        std::vector<juce::Point<float>> points;
        points.reserve ((size_t) analysis::kNumDisplayPoints);
        for (int j = 0; j < analysis::kNumDisplayPoints; ++j)
        {
            const float v = side.display[(size_t) j];
            // Non-finite values are turned into NaN explicitly, because levelY would clamp an
            // infinity to the plot's edge and strokeCurve would draw a line there instead of a
            // gap.
            points.push_back ({ frequencyToX (displayFrequency (j), plot),
                                std::isfinite (v) ? levelY (v) : std::numeric_limits<float>::quiet_NaN() });
        }
        return points;
    };
    // The reference is drawn first so that the mix curve lies on top where they cross.
    if (R.valid)
        strokeCurve (g, curveOf (R), Palette::referenceChart, 2.0f * s);
    if (M.valid)
        strokeCurve (g, curveOf (M), Palette::mixChart, 2.0f * s);

    if (M.valid && R.valid)
    {
        const float z = diffY (0.0f);
        // Two filled shapes share the zero line as their base. Since y grows downwards, the
        // smaller of zero line and value traces where the mix is higher and the larger traces
        // where it is lower; the other shape stays flat on the zero line meanwhile. With mix -40,
        // reference -43 and a range of 6, the difference of +3 sits three quarters up the strip.
        juce::Path more, less, line;
        more.startNewSubPath (strip.getX(), z);
        less.startNewSubPath (strip.getX(), z);
        bool lineStarted = false;
        for (int j = 0; j < analysis::kNumDisplayPoints; ++j)
        {
            const float m = M.display[(size_t) j], rv = R.display[(size_t) j];
            // A point missing on either side is skipped, not treated as a break: the fills and the
            // line connect straight across it, unlike the curves above.
            if (! std::isfinite (m) || ! std::isfinite (rv))
                continue;
            const float x = frequencyToX (displayFrequency (j), strip);
            const float y = diffY (m - rv);
            more.lineTo (x, std::min (z, y));
            less.lineTo (x, std::max (z, y));
            if (lineStarted)
                line.lineTo (x, y);
            else
                line.startNewSubPath (x, y);
            lineStarted = true;
        }
        more.lineTo (strip.getRight(), z);
        less.lineTo (strip.getRight(), z);
        more.closeSubPath();
        less.closeSubPath();
        g.setColour (withAlphaByte (Palette::mixChart, 0x59));
        g.fillPath (more);
        g.setColour (withAlphaByte (Palette::referenceChart, 0x59));
        g.fillPath (less);
        if (lineStarted)
        {
            g.setColour (Palette::textSecondary);
            g.strokePath (line, juce::PathStrokeType (1.5f * s, juce::PathStrokeType::mitered, juce::PathStrokeType::butt));
        }
    }

    {
        const auto font = theme.font (9.5f, juce::Font::plain);
        g.setFont (font);
        const juce::String captions[] = { "mix has more", "mix has less" };
        for (int i = 0; i < 2; ++i)
        {
            const float w = font.getStringWidthFloat (captions[i]) + 8.0f * s;
            const float ph = 13.0f * s;
            // The captions follow the strip's direction, positive differences up, so the first
            // sits at the top and the second at the bottom. They come after the fills, on a mostly
            // opaque pill, to stay readable.
            const float y = i == 0 ? strip.getY() + 2.0f * s : strip.getBottom() - 2.0f * s - ph;
            const juce::Rectangle<float> pill (strip.getRight() - 2.0f * s - w, y, w, ph);
            g.setColour (withAlphaByte (Palette::panelTop, 0xd9));
            g.fillRoundedRectangle (pill, 3.0f * s);
            g.setColour (Palette::textDim);
            g.drawText (captions[i], pill, juce::Justification::centred, true);
        }
    }

    const auto U = plot.getUnion (strip);
    const auto hp = hoverPosition;
    // The union of both areas includes the gap between them, so the readout does not flicker as
    // the pointer crosses it. An empty area can never satisfy these bounds.
    if (hp.x >= U.getX() && hp.y >= U.getY() && hp.x < U.getRight() && hp.y < U.getBottom())
    {
        const float f = xToFrequency (hp.x, plot);
        // The levels come from the nearest display point, while the text shows the pointer's own
        // frequency and the dots sit at the pointer's x.
        const int j = tonalPointIndex (f);
        const float mixRel = M.valid ? M.display[(size_t) j] - top : -std::numeric_limits<float>::infinity();
        const float refRel = R.valid ? R.display[(size_t) j] - top : -std::numeric_limits<float>::infinity();

        g.setColour (withAlphaByte (Palette::textSecondary, 0x99));
        verticalLine (g, hp.x, U.getY(), U.getHeight());

        const std::pair<float, juce::Colour> dots[] = { { mixRel, Palette::mixChart }, { refRel, Palette::referenceChart } };
        for (const auto& [rel, colour] : dots)
        {
            if (! std::isfinite (rel))
                continue;
            // The values were made relative for the text, so the top is added back before mapping
            // them to a height.
            const float y = levelY (rel + top);
            g.setColour (Palette::panelTop);
            g.fillEllipse (juce::Rectangle<float> (10.0f * s, 10.0f * s).withCentre ({ hp.x, y }));
            g.setColour (colour);
            g.fillEllipse (juce::Rectangle<float> (7.0f * s, 7.0f * s).withCentre ({ hp.x, y }));
        }

        const auto text = tonalReadoutText (f, mixRel, refRel);
        const auto font = theme.font (11.0f, juce::Font::bold);
        const float w = font.getStringWidthFloat (text) + 16.0f * s;
        float left = hp.x + 10.0f * s;
        // The box moves to the left of the pointer when it would cross the right edge. With the
        // edge at 526, the pointer at 450 and a box 200 wide, it would end at 660, so it starts at
        // 240 instead.
        if (left + w > U.getRight())
            left = hp.x - w - 10.0f * s;
        const juce::Rectangle<float> box (left, plot.getY() + 2.0f * s, w, 20.0f * s);
        g.setColour (Palette::surface);
        g.fillRoundedRectangle (box, 4.0f * s);
        g.setColour (Palette::border);
        g.drawRoundedRectangle (box, 4.0f * s, 1.0f);
        g.setColour (Palette::textBright);
        g.setFont (font);
        g.drawText (text, box, juce::Justification::centred, true);
    }
}

//==============================================================================
void AnalysisPanel::drawStereoChart (juce::Graphics& g, const juce::Rectangle<float>& A)
{
    // One row per band, with the name and range on the left, paired bars in the middle and the
    // values on the right. The track is what remains after 110 for the labels and 120 for the
    // values, both scaled: a chart 514 wide at scale 1 leaves 284.
    const auto& theme = getTheme (this);
    const float s = theme.scale;
    const auto& M = analysis::spectrumFor (snapshot.mix, liveMode);
    const auto& R = analysis::spectrumFor (snapshot.reference, liveMode);

    const float labelW = 110.0f * s;
    const float lh = std::min (A.getHeight(), 16.0f * s);
    drawLegend (g, { A.getX() + labelW, A.getY(), std::max (A.getRight() - (A.getX() + labelW), 0.0f), lh });
    float rest = A.getHeight() - lh;
    const float gap = std::min (rest, 4.0f * s);
    rest -= gap;
    const float ch = std::min (rest, 14.0f * s);
    const float bt = A.getY() + lh + gap;
    const float bh = rest - ch;
    const float captionTop = bt + bh;
    const float tx = A.getX() + labelW;
    const float tw = std::max (std::max (A.getRight() - tx, 0.0f) - 120.0f * s, 0.0f);

    g.setFont (theme.font (9.5f, juce::Font::plain));
    const std::pair<float, const char*> ticks[] = { { 0.0f, "mono" }, { 0.25f, "25%" }, { 0.5f, "uncorrelated" },
                                                    { 0.75f, "75%" }, { 1.0f, "out of phase" } };
    for (const auto& [v, label] : ticks)
    {
        // Uses the same 0 to 1 mapping as stereoBarLength, so the end of a bar can be read against
        // these lines.
        const float x = tx + std::min (std::max (v, 0.0f), 1.0f) * tw;
        g.setColour (Palette::grid);
        verticalLine (g, x, bt, bh);
        g.setColour (Palette::textDim);
        g.drawText (label, juce::Rectangle<float> (x - 40.0f, captionTop, 80.0f, ch), juce::Justification::centred, true);
    }

    // The divisor is a literal while the loop runs to kNumStereoBands; the two have to agree for
    // the rows to fill the height exactly.
    const float rh = bh / 4.0f;
    // Bars take 28 % of the row but at most 8 scaled pixels. With a row of 51.5 at scale 1 the bar
    // is 8 thick, the mix spans 9 to 1 above the row's middle and the reference 1 to 9 below it.
    const float b = std::min (0.28f * rh, 8.0f * s);
    const float corner = std::min (b / 2.0f, 4.0f * s);
    const float vx = tx + tw + 8.0f * s;
    const float vw = std::max (A.getRight() - vx, 0.0f);
    for (int k = 0; k < analysis::kNumStereoBands; ++k)
    {
        const float y0 = bt + (float) k * rh;
        const float ym = y0 + 0.5f * rh;
        g.setColour (Palette::textBright);
        g.setFont (theme.font (11.5f, juce::Font::bold));
        g.drawText (analysis::kStereoBandNames[(size_t) k], juce::Rectangle<float> (A.getX(), y0, labelW, 0.55f * rh),
                    juce::Justification::bottomLeft, true);
        g.setColour (Palette::textDim);
        g.setFont (theme.font (9.5f, juce::Font::plain));
        g.drawText (stereoBandRangeText (k), juce::Rectangle<float> (A.getX(), y0 + 0.55f * rh, labelW, 0.45f * rh),
                    juce::Justification::topLeft, true);

        if (M.valid)
        {
            g.setColour (Palette::mixChart);
            g.fillRoundedRectangle (tx, ym - b - s, stereoBarLength (M.stereo[(size_t) k].sideRatio, tw, s), b, corner);
        }
        if (R.valid)
        {
            g.setColour (Palette::referenceChart);
            g.fillRoundedRectangle (tx, ym + s, stereoBarLength (R.stereo[(size_t) k].sideRatio, tw, s), b, corner);
        }

        g.setFont (theme.font (10.0f, juce::Font::plain));
        g.setColour (Palette::textSecondary);
        if (M.valid)
            g.drawText (stereoValueText (M.stereo[(size_t) k]), juce::Rectangle<float> (vx, y0, vw, ym - y0),
                        juce::Justification::bottomLeft, true);
        if (R.valid)
            g.drawText (stereoValueText (R.stereo[(size_t) k]), juce::Rectangle<float> (vx, ym, vw, y0 + rh - ym),
                        juce::Justification::topLeft, true);
    }
}

//==============================================================================
void AnalysisPanel::drawDynamicsChart (juce::Graphics& g, const juce::Rectangle<float>& A)
{
    // The left 44 % shows three paired figures and the rest, after a gap, the loudness history. A
    // chart 514 wide at scale 1 gives the left part about 226, of which labels take 92 and values
    // 52, leaving about 82 for the bars.
    const auto& theme = getTheme (this);
    const float s = theme.scale;
    const auto& mixL = snapshot.mix.loudness;
    const auto& refL = snapshot.reference.loudness;

    const float lh = std::min (A.getHeight(), 16.0f * s);
    drawLegend (g, { A.getX() + 4.0f * s, A.getY(), std::max (A.getWidth() - 4.0f * s, 0.0f), lh });
    const float rest = A.getHeight() - lh;
    const float gap = std::min (rest, 6.0f * s);
    const float bt = A.getY() + lh + gap;
    const float bh = rest - gap;
    const float lw = std::min (A.getWidth(), 0.44f * A.getWidth());
    const float hgap = std::min (A.getWidth() - lw, 18.0f * s);
    const juce::Rectangle<float> H (A.getX() + lw + hgap, bt, A.getWidth() - lw - hgap, bh);

    // Bars: three rows of paired mix and reference figures.
    struct Row
    {
        const char* label;
        const char* unit;
        float mix, reference, fullScale;
    };
    // Mix and reference share one full scale per row, so their bars compare directly. A figure
    // above it fills the track, while the text beside it still gives the real number.
    const Row rows[] = { { "PLR", "dB", mixL.plr, refL.plr, 20.0f },
                         { "Crest factor", "dB", mixL.crestDb, refL.crestDb, 24.0f },
                         { "Loudness range", "LU", mixL.lra, refL.lra, 20.0f } };
    const float rh = bh / 3.0f;
    const float b = std::min (0.25f * rh, 8.0f * s);
    const float bx = A.getX() + 92.0f * s;
    const float bw = std::max (std::max (lw - 92.0f * s, 0.0f) - 52.0f * s, 0.0f);
    for (int i = 0; i < 3; ++i)
    {
        const auto& row = rows[i];
        const float y0 = bt + (float) i * rh;
        const float ym = y0 + 0.5f * rh;
        g.setColour (Palette::textBright);
        g.setFont (theme.font (11.0f, juce::Font::bold));
        g.drawText (row.label, juce::Rectangle<float> (A.getX(), y0, 92.0f * s, rh), juce::Justification::centredLeft, true);
        g.setColour (Palette::grid);
        verticalLine (g, bx, y0 + 0.2f * rh, 0.6f * rh);

        const std::pair<float, juce::Colour> values[] = { { row.mix, Palette::mixChart }, { row.reference, Palette::referenceChart } };
        for (int side = 0; side < 2; ++side)
        {
            const auto [v, colour] = values[side];
            const float top = side == 0 ? ym - b - s : ym + s;
            // Without a finite value no bar is drawn, but the text below still appears and shows
            // an en dash.
            if (std::isfinite (v))
            {
                g.setColour (colour);
                g.fillRoundedRectangle (bx, top, dynamicsBarLength (v, row.fullScale, bw, s), b, std::min (b / 2.0f, 4.0f * s));
            }
            g.setColour (Palette::textSecondary);
            g.setFont (theme.font (10.0f, juce::Font::plain));
            g.drawText (dynamicsValueText (v, row.unit), juce::Rectangle<float> (bx + bw + 6.0f * s, top - 3.0f * s, 52.0f * s, b + 6.0f * s),
                        juce::Justification::centredLeft, true);
        }
    }

    // History: the last 60 s of short-term loudness, the newest value at the right edge.
    const float ch = std::min (H.getHeight(), 14.0f * s);
    const juce::Rectangle<float> P (H.getX() + 34.0f * s, H.getY(), std::max (H.getWidth() - 34.0f * s, 0.0f), H.getHeight() - ch);
    const float captionTop = H.getBottom() - ch;
    // One scale for both sides, so equal heights mean equal loudness.
    const auto scale = dynamicsLevelScale (mixL, refL);
    auto levelY = [&] (float v)
    {
        return P.getBottom() - (std::min (std::max (v, scale.bottom), scale.top) - scale.bottom) / (scale.top - scale.bottom) * P.getHeight();
    };

    g.setFont (theme.font (9.5f, juce::Font::plain));
    // Lines are counted down from the top, so the bottom edge gets one only if the range is a
    // multiple of the step: from -6 to -21 they fall at -6, -12 and -18.
    for (float v = scale.top; v >= scale.bottom - 0.1f; v -= scale.step)
    {
        const float y = levelY (v);
        g.setColour (Palette::grid);
        horizontalLine (g, P.getX(), y, P.getWidth());
        g.setColour (Palette::textDim);
        g.drawText (formatChartDb (v, 0), juce::Rectangle<float> (H.getX(), y - 6.0f, 34.0f * s - 4.0f, 12.0f),
                    juce::Justification::centredRight, true);
    }
    g.setColour (Palette::textDim);
    g.drawText ("short-term LUFS, last 60 s", juce::Rectangle<float> (P.getX(), captionTop, P.getWidth(), ch), juce::Justification::centredLeft, true);
    g.drawText ("now", juce::Rectangle<float> (H.getX(), captionTop, H.getWidth(), ch), juce::Justification::centredRight, true);

    auto curveOf = [&] (const analysis::LoudnessSnapshot& l)
    {
        const int count = clampedHistoryCount (l);
        std::vector<juce::Point<float>> points;
        points.reserve ((size_t) count);
        for (int j = 0; j < count; ++j)
        {
            const float v = l.history[(size_t) j];
            // The last value is pinned to the right edge and 600 values span the whole width, so
            // 300 values fill just the right half and the curve grows leftwards. Values rejected
            // by countsForHistory become NaN and leave gaps.
            points.push_back ({ P.getRight() - (float) (count - 1 - j) / 599.0f * P.getWidth(),
                                countsForHistory (v) ? levelY (v) : std::numeric_limits<float>::quiet_NaN() });
        }
        return points;
    };
    strokeCurve (g, curveOf (refL), Palette::referenceChart, 2.0f * s);
    strokeCurve (g, curveOf (mixL), Palette::mixChart, 2.0f * s);
}

} // namespace meridon::ui
