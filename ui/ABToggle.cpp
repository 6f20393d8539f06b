/*
 * Draws and drives a two-sided switch whose state belongs to a host parameter. Clicks, toggle()
 * and the screen reader's press action write to the parameter through the attachment; the
 * attachment's callback then updates showingReference and starts a timer that moves slidePosition
 * towards the new side. Painting reads slidePosition for the highlight and colours, so the picture
 * trails the state by a short animation, while accessibility reads showingReference directly.
 */
#include "ui/ABToggle.h"

#include "engine/Parameters.h"
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace meridon::ui
{

namespace
{
// Read-only text value for screen readers: "Mix" or "Reference".
class ABToggleValue final : public juce::AccessibilityTextValueInterface
{
public:
    explicit ABToggleValue (const ABToggle& t) : toggle (t) {}

    bool isReadOnly() const override { return true; }
    juce::String getCurrentValueAsString() const override { return toggle.isShowingReference() ? "Reference" : "Mix"; }
    void setValueAsString (const juce::String&) override {}

private:
    // Held by reference and read on each query, so the spoken value follows the current state. The
    // toggle must outlive this object; it does, because a component owns its accessibility
    // handler.
    const ABToggle& toggle;
};

// One half: the big word sits on the line at 70 % of the height, the sub-label hangs under it.
// weight 1 = this side plays (its own colour), 0 = dim text.
void drawHalfLabel (juce::Graphics& g, const Theme& theme, juce::Rectangle<float> box, const juce::String& label,
                    const juce::String& subLabel, juce::Colour colour, float weight)
{
    const auto s = theme.scale;
    const auto text = Palette::textDim.interpolatedWith (colour, weight);

    g.setColour (text);
    g.setFont (theme.font (22.0f, juce::Font::bold).withExtraKerningFactor (0.12f));
    g.drawText (label, juce::Rectangle<float> (box.getX(), box.getY(), box.getWidth(), std::max (0.7f * box.getHeight(), 0.0f)),
                juce::Justification::centredBottom, true);

    // The sub-label gets 70 % of the main label's alpha, about 178 of 255 for opaque text. The
    // cast to uint8 matters: withAlpha's float overload expects 0 to 1.
    const auto alpha = std::min (255, juce::roundToInt (text.getAlpha() * 0.7f));
    g.setColour (text.withAlpha (static_cast<juce::uint8> (alpha)));
    g.setFont (theme.font (11.0f, juce::Font::plain));
    g.drawText (subLabel,
                juce::Rectangle<float> (box.getX() + 10.0f * s, box.getY() + 0.7f * box.getHeight(),
                                        std::max (box.getWidth() - 20.0f * s, 0.0f), std::max (0.3f * box.getHeight(), 0.0f)),
                juce::Justification::centredTop, true);
}
} // namespace

ABToggle::ABToggle (juce::RangedAudioParameter& listenReference)
    : parameter (listenReference),
      attachment (listenReference, [this] (float v) { parameterChanged (v); }, nullptr)
{
    setTitle ("Mix / Reference");
    setDescription ("Switches the output between your mix and the active reference track. Shortcut: space bar.");
    setWantsKeyboardFocus (false);
    setMouseClickGrabsKeyboardFocus (false);

    // Runs parameterChanged, which sets showingReference and starts the timer. slidePosition must
    // be set after this call, and the first tick then finds no distance left and stops.
    attachment.sendInitialUpdate();
    // Opened while the reference plays: the highlight is already in place, no slide.
    slidePosition = showingReference ? 1.0f : 0.0f;
}

ABToggle::~ABToggle()
{
    stopTimer();
}

void ABToggle::setReferenceName (const juce::String& name)
{
    if (name == referenceName)
        return;

    referenceName = name;
    repaint();
}

void ABToggle::toggle()
{
    // The local flag is left alone here; it changes when the attachment reports the new value back
    // through parameterChanged.
    attachment.setValueAsCompleteGesture (showingReference ? 0.0f : 1.0f);
}

void ABToggle::setShowingReference (bool reference)
{
    attachment.setValueAsCompleteGesture (reference ? 1.0f : 0.0f);
}

void ABToggle::mouseDown (const juce::MouseEvent& e)
{
    // The exact middle counts as reference: at width 200, x = 99 picks the mix and x = 100 the
    // reference.
    setShowingReference (e.position.x >= static_cast<float> (getWidth()) * 0.5f);
}

void ABToggle::parameterChanged (float value)
{
    showingReference = isOn (value);

    // The handler can be null, for instance while the component is not on a window.
    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::valueChanged);

    startTimer (slideIntervalMs);
}

void ABToggle::timerCallback()
{
    const auto target = showingReference ? 1.0f : 0.0f;
    // A slide from 0 goes 0.35, 0.5775, 0.725 and so on, and falls within 0.002 of the target on
    // the 15th tick, about 240 ms at 16 ms each.
    slidePosition += (target - slidePosition) * 0.35f;

    // The remaining distance shrinks by a factor and would not reach zero by itself for a long
    // time, so without the snap the timer would keep repainting.
    if (std::abs (target - slidePosition) < 0.002f)
    {
        slidePosition = target;
        stopTimer();
    }

    repaint();
}

void ABToggle::paint (juce::Graphics& g)
{
    const auto& theme = getTheme (this);
    const auto s = theme.scale;
    const auto w = static_cast<float> (getWidth());
    const auto h = static_cast<float> (getHeight());
    const auto p = slidePosition;

    drawPanelBackground (g, { 0.0f, 0.0f, w, h }, theme, false);

    const auto inset = 4.0f * s;
    const auto halfWidth = std::max ((w - 2.0f * inset) / 2.0f, 0.0f);
    // With width 200 and scale 1 the highlight is 96 wide and its left edge travels from 4 to 100,
    // keeping the 4 pixel inset at both ends.
    const juce::Rectangle<float> highlight (inset + halfWidth * p, inset, halfWidth, std::max (h - 2.0f * inset, 0.0f));
    const auto colour = Palette::mix.interpolatedWith (Palette::reference, p);
    const auto corner = 11.2f * s;
    g.setColour (colour.withAlpha (static_cast<juce::uint8> (0x2e)));
    g.fillRoundedRectangle (highlight, corner);
    g.setColour (colour);
    g.drawRoundedRectangle (highlight, corner, 1.5f * s);

    const auto halfBox = std::max (w / 2.0f, 0.0f);
    drawHalfLabel (g, theme, { 0.0f, 0.0f, halfBox, h }, "MIX", "host input", Palette::mix, 1.0f - p);
    drawHalfLabel (g, theme, { w / 2.0f, 0.0f, halfBox, h }, "REFERENCE",
                   referenceName.isEmpty() ? juce::String ("no reference ready") : referenceName, Palette::reference, p);
}

std::unique_ptr<juce::AccessibilityHandler> ABToggle::createAccessibilityHandler()
{
    return std::make_unique<juce::AccessibilityHandler> (
        *this, juce::AccessibilityRole::toggleButton,
        juce::AccessibilityActions().addAction (juce::AccessibilityActionType::press, [this] { toggle(); }),
        juce::AccessibilityHandler::Interfaces { std::make_unique<ABToggleValue> (*this) });
}

} // namespace meridon::ui
