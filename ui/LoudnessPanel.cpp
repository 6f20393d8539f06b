/*
 * Shows loudness readings taken from the processor's atomics as two readouts and a status line.
 * timerCallback rounds them into a snapshot, compares it with the stored one and repaints only on
 * a difference; paint, statusFor and drawRow work from the stored copy, so one frame never mixes
 * two polls. The panel acts on the processor through the Match switch's parameter attachment and
 * through a request flag that Reset raises. paint and statusArea each work out how the height is
 * split, and the two must stay in step.
 */
#include "ui/LoudnessPanel.h"

#include "engine/MeridonProcessor.h"
#include "engine/Parameters.h"
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace meridon::ui
{

bool LoudnessPanel::Shown::sameAs (const Shown& o) const noexcept
{
    // Exact comparison is enough because both sides went through roundToTenth. An infinity equals
    // itself, so a reading that stays at minus infinity causes no repaints. A field added to Shown
    // must be compared here too, or its change alone would not reach the screen.
    return mixShortTerm == o.mixShortTerm && mixIntegrated == o.mixIntegrated && referenceShortTerm == o.referenceShortTerm
        && referenceIntegrated == o.referenceIntegrated && mixGainDb == o.mixGainDb && referenceGainDb == o.referenceGainDb
        && referenceReady == o.referenceReady && matchOn == o.matchOn && matchUsesLoop == o.matchUsesLoop;
}

float LoudnessPanel::roundToTenth (float x)
{
    if (! std::isfinite (x))
        return x;

    // For example, -14.26 becomes -142.6, rounds to -143 and returns as -14.3.
    return std::round (x * 10.0f) / 10.0f;
}

LoudnessPanel::Status LoudnessPanel::statusFor (const Shown& shown)
{
    const auto loop = juce::String (shown.matchUsesLoop ? " (loop)" : "");

    // The order matters: the gain texts further down are reached only with matching on, a
    // reference ready and a measured mix.
    if (! shown.matchOn)
        return { "Loudness match is off", Palette::textSecondary };
    if (! shown.referenceReady)
        return { "Load a reference to match loudness", Palette::textSecondary };
    // Minus infinity and NaN fail the finite test. The limit sees the rounded value, so -70.04
    // arrives as -70.0 and counts as measured.
    if (! std::isfinite (shown.mixIntegrated) || shown.mixIntegrated < -70.0f)
        return { "Play your mix to measure it", Palette::textSecondary };
    // Gains come in tenths, so -0.05 lies halfway between no change and the smallest reduction,
    // -0.1, clear of float error. A gain of -3.2 is printed as 3.2 because the text already says
    // "down". If both gains were negative, only the mix would be named.
    if (shown.mixGainDb < -0.05f)
        return { "Mix turned down " + juce::String (-shown.mixGainDb, 1) + " dB to match" + loop + "; exports stay untouched",
                 Palette::mix };
    if (shown.referenceGainDb < -0.05f)
        return { "Reference turned down " + juce::String (-shown.referenceGainDb, 1) + " dB to match" + loop, Palette::reference };

    return { "Levels matched", Palette::textSecondary };
}

juce::TextLayout LoudnessPanel::layoutStatus (const Status& status, const juce::Font& font, float width)
{
    // A text too long for one line breaks after its clause ("...to match;" / "exports stay
    // untouched") rather than wherever the width runs out.
    auto lines = status.text;
    if (font.getStringWidthFloat (lines) > width)
        lines = lines.replaceFirstOccurrenceOf ("; ", ";\n");
    return layoutWrappedText (lines, font, status.colour, width);
}

juce::Rectangle<float> LoudnessPanel::statusArea() const
{
    // The same split as in paint: the header first, then up to 24 scaled units from the bottom for
    // the strip. At scale 1 and a height of 112, hh is 30, bh 82 and sh 24, so the strip starts at
    // 88. The clamps leave an empty strip when the panel is lower than its header.
    const auto s = getTheme (this).scale;
    const auto h = static_cast<float> (getHeight());
    const auto hh = std::min (h, 30.0f * s);
    const auto bh = std::max (0.0f, h - hh);
    const auto sh = std::min (bh, 24.0f * s);
    return { 12.0f * s, hh + bh - sh, std::max (0.0f, static_cast<float> (getWidth()) - 24.0f * s), sh };
}

juce::Font LoudnessPanel::statusFont() const
{
    return getTheme (this).font (11.0f, juce::Font::bold);
}

LoudnessPanel::LoudnessPanel (MeridonProcessor& p)
    : processor (p),
      matchToggle ("Match"),
      resetButton ("Reset")
{
    setTitle ("Loudness");

    // Focus stays with the editor, whose keyPressed handles the space bar and the digits.
    matchToggle.setWantsKeyboardFocus (false);
    matchToggle.setMouseClickGrabsKeyboardFocus (false);
    matchToggle.setTooltip ("Loudness match: turns the louder of Mix and Reference down so they play at the same integrated loudness.");
    // The attachment sets the switch from the parameter as it is created, so it has to exist
    // before the first timerCallback reads the switch.
    matchAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processor.parameters, ParamIDs::loudnessMatch, matchToggle);
    addAndMakeVisible (matchToggle);

    resetButton.setWantsKeyboardFocus (false);
    resetButton.setMouseClickGrabsKeyboardFocus (false);
    resetButton.setTooltip ("Restart the mix's integrated loudness measurement (e.g. after changing your mix or song section).");
    // The audio thread takes the request back and restarts the mix meter; the next polls show it.
    resetButton.onClick = [this] { processor.readings.resetMixRequest.exchange (true); };
    addAndMakeVisible (resetButton);

    // Read once now: the zeroed record would otherwise paint "0.0 LUFS" until the first poll.
    timerCallback();
    startTimer (pollIntervalMs);
}

LoudnessPanel::~LoudnessPanel()
{
    stopTimer();
    matchAttachment.reset();
}

void LoudnessPanel::timerCallback()
{
    // Each value is loaded on its own with relaxed order, so a snapshot may combine two moments; a
    // later poll corrects that.
    const auto& r = processor.readings;
    Shown next;
    next.mixShortTerm = roundToTenth (r.mixShortTermLufs.load (std::memory_order_relaxed));
    next.mixIntegrated = roundToTenth (r.mixIntegratedLufs.load (std::memory_order_relaxed));
    next.referenceShortTerm = roundToTenth (r.referenceShortTermLufs.load (std::memory_order_relaxed));
    next.referenceIntegrated = roundToTenth (r.referenceIntegratedLufs.load (std::memory_order_relaxed));
    next.mixGainDb = roundToTenth (r.mixGainDb.load (std::memory_order_relaxed));
    next.referenceGainDb = roundToTenth (r.referenceGainDb.load (std::memory_order_relaxed));
    next.referenceReady = r.referenceReady.load (std::memory_order_relaxed);
    // Taken from the switch, which follows the parameter, so a click shows at the next poll
    // without waiting for the audio thread.
    next.matchOn = matchToggle.getToggleState();
    next.matchUsesLoop = r.matchUsesLoop.load (std::memory_order_relaxed);

    if (next.sameAs (shown))
        return;

    shown = next;
    repaint();
}

void LoudnessPanel::resized()
{
    const auto s = getTheme (this).scale;
    const auto r = [s] (float x) { return juce::roundToInt (x * s); };
    const auto m = r (10.0f);
    const auto iw = std::max (0, getWidth() - 2 * m);
    const auto hh = std::min (std::max (0, getHeight()), r (30.0f));

    const auto buttonWidth = r (46.0f);
    const auto bw = std::min (iw, buttonWidth);
    const auto buttonHeight = r (20.0f);
    // The button keeps its full size and is centred over its slot even when the slot is narrower.
    // At scale 1 and a width of 300, it sits at x 244, y 5; the toggle below then spans 148 to
    // 236, which leaves the gap of 8.
    resetButton.setBounds (m + iw - bw + (bw - buttonWidth) / 2, (hh - buttonHeight) / 2, buttonWidth, buttonHeight);

    const auto rw = iw - bw;
    const auto rest = rw - std::min (rw, r (8.0f));
    const auto tw = std::min (rest, r (88.0f));
    matchToggle.setBounds (m + rest - tw, 0, tw, hh);
}

void LoudnessPanel::paint (juce::Graphics& g)
{
    const auto& theme = getTheme (this);
    const auto s = theme.scale;
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());

    drawPanelBackground (g, getLocalBounds().toFloat(), theme, false);

    const auto hh = std::min (h, 30.0f * s);
    g.setColour (Palette::textSecondary);
    g.setFont (theme.font (11.0f, juce::Font::bold).withExtraKerningFactor (0.1f));
    g.drawText ("LOUDNESS", juce::Rectangle<float> (12.0f * s, 0.0f, std::max (0.0f, w - 24.0f * s), std::max (0.0f, hh)),
                juce::Justification::centredLeft, true);

    const auto bh = std::max (0.0f, h - hh);
    const auto x = 12.0f * s;
    const auto cw = std::max (0.0f, w - 24.0f * s);
    const auto sh = std::min (bh, 24.0f * s);
    const auto readoutHeight = bh - sh;

    drawRow (g, { x, hh, cw / 2.0f, readoutHeight }, "MIX", Palette::mix, shown.mixIntegrated, "LUFS-I", shown.mixShortTerm);
    // Without a ready reference, minus infinity replaces the integrated value, so a leftover
    // reading does not pass for a current one. The short-term value goes through unchanged.
    drawRow (g, { x + cw / 2.0f, hh, cw - cw / 2.0f, readoutHeight }, "REFERENCE", Palette::reference,
             shown.referenceReady ? shown.referenceIntegrated : -std::numeric_limits<float>::infinity(),
             shown.matchUsesLoop ? "LUFS-I loop" : "LUFS-I", shown.referenceShortTerm);

    // The longest texts wrap onto a second line rather than lose their end; only a strip too
    // small for that (never inside the editor's size limits) shortens the text.
    const auto status = statusFor (shown);
    const auto strip = statusArea();
    const auto layout = layoutStatus (status, statusFont(), strip.getWidth());
    // Half a pixel of tolerance keeps rounding in the text height from forcing the one-line
    // fallback.
    if (layout.getHeight() <= strip.getHeight() + 0.5f)
    {
        layout.draw (g, strip);
    }
    else
    {
        g.setColour (status.colour);
        g.setFont (statusFont());
        g.drawText (status.text, strip, juce::Justification::centredLeft, true);
    }
}

void LoudnessPanel::drawRow (juce::Graphics& g, juce::Rectangle<float> b, const juce::String& label, juce::Colour colour,
                             float largeValue, const juce::String& unitLabel, float shortTermValue) const
{
    const auto& theme = getTheme (this);
    const auto s = theme.scale;

    // b shrinks with each removeFromTop, and the remainder is the short-term line. For a block 58
    // high at scale 1, the label takes 12, the value 0.62 of the remaining 46, about 28.5, and the
    // last line about 17.5.
    const auto labelLine = b.removeFromTop (std::min (b.getHeight(), 12.0f * s));
    g.setColour (colour);
    g.setFont (theme.font (10.0f, juce::Font::bold).withExtraKerningFactor (0.1f));
    g.drawText (label, labelLine, juce::Justification::centredLeft, true);

    const auto valueLine = b.removeFromTop (std::min (b.getHeight(), 0.62f * b.getHeight()));
    const auto valueText = formatLufs (largeValue);
    const auto valueFont = theme.font (20.0f, juce::Font::bold);
    g.setColour (Palette::textBright);
    g.setFont (valueFont);
    g.drawText (valueText, valueLine, juce::Justification::bottomLeft, true);

    // The unit sits just right of the number, 3 s above its bottom.
    const auto unitX = b.getX() + valueFont.getStringWidthFloat (valueText) + 4.0f * s;
    const auto smallFont = theme.font (10.0f, juce::Font::plain);
    g.setColour (Palette::textDim);
    g.setFont (smallFont);
    g.drawText (unitLabel,
                juce::Rectangle<float> (unitX, valueLine.getY(), std::max (0.0f, b.getRight() - unitX),
                                        std::max (0.0f, valueLine.getHeight() - 3.0f * s)),
                juce::Justification::bottomLeft, true);

    g.drawText ("short-term " + formatLufs (shortTermValue), b, juce::Justification::centredLeft, true);
}

} // namespace meridon::ui
