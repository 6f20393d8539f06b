/*
 * Shows the band solo selector and the linear-phase toggle, and ties both to processor parameters.
 * Clicks and selectBand only write the parameter; the attachment's callback then stores the new
 * index in currentBand and repaints, so host automation and user input take the same path.
 * Painting and hit testing both take their geometry from segmentArea, which keeps the drawn
 * segments and the clickable ones aligned.
 */
#include "ui/BandSoloBar.h"

#include "engine/BandSoloFilter.h"
#include "engine/MeridonProcessor.h"
#include "engine/Parameters.h"
#include "ui/Theme.h"

#include <algorithm>

namespace meridon::ui
{

// The position in this list is the parameter value that gets written, so the order must match the
// choice parameter and "Off" must stay at 0, which paint and selectBand treat as no solo.
const juce::StringArray bandNames { "Off", "Low", "Low-mid", "High-mid", "High" };

namespace
{
// The parameter must be registered with the processor: the result is dereferenced, and the
// assertion acts only in debug builds.
juce::RangedAudioParameter& bandSoloParameter (MeridonProcessor& processor)
{
    auto* param = processor.parameters.getParameter (ParamIDs::bandSolo);
    jassert (param != nullptr);
    return *param;
}
} // namespace

juce::String BandSoloBar::linearPhaseTooltip()
{
    // The text is made once, for 48 kHz; it does not follow the host's rate.
    constexpr double rate = 48000.0;
    // A linear-phase FIR delays by half its length, so 4800 taps at 48 kHz would read as 50 ms.
    const auto latencyMs = juce::roundToInt (BandSoloFilter::firLengthFor (rate) * 1000.0 * 0.5 / rate);
    return "Linear-phase bands: steeper and phase-accurate, but add about " + juce::String (latencyMs)
         + " ms of latency (reported to your DAW, which compensates). Off: zero-latency crossovers.";
}

BandSoloBar::BandSoloBar (MeridonProcessor& processor)
    : bandParam (&bandSoloParameter (processor)),
      attachment (*bandParam, [this] (float v) { currentBand = choiceIndex (v); repaint(); }, nullptr),
      linearPhaseToggle ("Linear phase")
{
    setTitle ("Band solo");
    setTooltip ("Solo one frequency band on both Mix and Reference, to compare bass with bass and so on.\n"
                "Bands: Low < 150 Hz, Low-mid 150 Hz-1 kHz, High-mid 1-5 kHz, High > 5 kHz. Keys 1-4, 0 = off.");
    // Runs the callback once, so currentBand reflects the parameter's present value before any
    // change arrives.
    attachment.sendInitialUpdate();

    // Clicks leave keyboard focus with the editor, so its keys keep working.
    linearPhaseToggle.setWantsKeyboardFocus (false);
    linearPhaseToggle.setMouseClickGrabsKeyboardFocus (false);
    linearPhaseToggle.setTooltip (linearPhaseTooltip());
    crossoverAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processor.parameters, ParamIDs::crossoverMode, linearPhaseToggle);
    addAndMakeVisible (linearPhaseToggle);
}

BandSoloBar::~BandSoloBar()
{
    // Detaches from the toggle and the parameter while both still exist.
    crossoverAttachment.reset();
}

void BandSoloBar::selectBand (int k)
{
    // Choosing the active band again turns solo off. With band 2 active, 2 gives 0, 3 gives 3 and
    // 9 is clamped to 4.
    const auto target = (k < 1 || k == currentBand) ? 0 : std::min (k, bandNames.size() - 1);
    attachment.setValueAsCompleteGesture (static_cast<float> (target));
}

juce::Rectangle<float> BandSoloBar::segmentArea() const
{
    const auto s = getTheme (this).scale;
    const auto w = static_cast<float> (getWidth());
    // The min calls keep widths from going negative. At scale 1, a width of 500 leaves 292 for the
    // segments; a width of 60 leaves none.
    const auto left = std::min (w, 76.0f * s);
    const auto rest = w - left;
    const auto width = rest - std::min (rest, 132.0f * s);
    const auto height = 24.0f * s;
    return { left, (static_cast<float> (getHeight()) - height) / 2.0f, width, height };
}

void BandSoloBar::resized()
{
    const auto s = getTheme (this).scale;
    // Narrower than the 132 units segmentArea reserves, which leaves a gap of 8 before the toggle.
    const auto t = std::min (juce::roundToInt (124.0f * s), getWidth());
    linearPhaseToggle.setBounds (getWidth() - t, 0, t, getHeight());
}

void BandSoloBar::mouseDown (const juce::MouseEvent& e)
{
    const auto area = segmentArea();
    const auto x = e.position.x;
    const auto y = e.position.y;

    // Half-open: the right and bottom edges are outside, and an empty selector takes no click.
    if (! (x >= area.getX() && x < area.getRight() && y >= area.getY() && y < area.getBottom()))
        return;

    const auto n = bandNames.size();
    // Truncates to a segment: 100 px into 292 gives 1.71, hence index 1. Unlike selectBand,
    // clicking the active segment keeps it selected.
    const auto index = juce::jlimit (0, n - 1, static_cast<int> ((x - area.getX()) / area.getWidth() * static_cast<float> (n)));
    attachment.setValueAsCompleteGesture (static_cast<float> (index));
}

void BandSoloBar::paint (juce::Graphics& g)
{
    const auto& theme = getTheme (this);
    const auto s = theme.scale;
    const auto h = static_cast<float> (getHeight());
    const auto soloed = currentBand > 0;

    g.setColour (soloed ? Palette::accent : Palette::textSecondary);
    g.setFont (theme.font (10.5f, juce::Font::bold).withExtraKerningFactor (0.1f));
    g.drawText ("BAND SOLO", juce::Rectangle<float> (0.0f, 0.0f, std::max (0.0f, 72.0f * s), h), juce::Justification::centredLeft, true);

    const auto area = segmentArea();
    const auto corner = area.getHeight() / 2.0f;
    g.setColour (Palette::surface);
    g.fillRoundedRectangle (area, corner);

    if (soloed)
    {
        // The inset is half the stroke width, so the outline stays inside the pill.
        drawAccentOutline (g, area.reduced (0.75f), 1.5f);
    }
    else
    {
        g.setColour (Palette::border);
        g.drawRoundedRectangle (area.reduced (0.5f), corner, 1.0f);
    }

    const auto n = bandNames.size();
    const auto segmentWidth = area.getWidth() / static_cast<float> (n);
    for (int i = 0; i < n; ++i)
    {
        const auto x = area.getX() + static_cast<float> (i) * segmentWidth;
        const auto selected = i == currentBand;

        if (selected)
        {
            // "Off" gets a neutral highlight, so the accent colour appears only while a band is
            // soloed.
            g.setColour (i == 0 ? Palette::border : Palette::accent.withAlpha (static_cast<juce::uint8> (0x4c)));
            g.fillRoundedRectangle ({ x + 2.0f * s, area.getY() + 2.0f * s, std::max (0.0f, std::max (0.0f, segmentWidth) - 4.0f * s),
                                      std::max (0.0f, area.getHeight() - 4.0f * s) },
                                    corner);
        }

        g.setColour (selected ? Palette::textBright : Palette::textSecondary);
        g.setFont (theme.font (11.0f, selected ? juce::Font::bold : juce::Font::plain));
        g.drawText (bandNames[i], juce::Rectangle<float> (x, area.getY(), std::max (0.0f, segmentWidth), area.getHeight()),
                    juce::Justification::centred, true);
    }
}

} // namespace meridon::ui
