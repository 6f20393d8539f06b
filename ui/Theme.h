#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <functional>

namespace meridon::ui
{

/** The fixed colours of the editor. Translucent variants change the alpha byte where they are used. */
struct Palette
{
    static inline const juce::Colour background { 0xff0b1026 };
    static inline const juce::Colour backgroundTop { 0xff141c3d };
    static inline const juce::Colour panelTop { 0xff151d40 };
    static inline const juce::Colour panelBottom { 0xff111836 };
    static inline const juce::Colour surface { 0xff1c2956 };
    static inline const juce::Colour border { 0xff2a3570 };
    static inline const juce::Colour grid { 0xff212b58 };
    static inline const juce::Colour mix { 0xff39d0ff };
    static inline const juce::Colour accent { 0xffb46bff };
    static inline const juce::Colour reference { 0xffff5fa2 };
    static inline const juce::Colour mixChart { 0xff1b9dcf };
    static inline const juce::Colour referenceChart { 0xffe2559a };
    static inline const juce::Colour error { 0xffff7466 };
    static inline const juce::Colour textBright { 0xfff4f3ff };
    static inline const juce::Colour textSecondary { 0xff98a6da };
    static inline const juce::Colour textDim { 0xff5b6692 };
};

/** A drawing that stays the same for one size, kept as an image and copied on every paint, so that
    repainting a small area costs a copy of that area rather than redrawing its gradients. The image
    is used only where the context maps its pixels one to one onto whole device pixels (a whole
    number scale); at any other scale the drawing is made directly, so nothing is ever resampled. */
class CachedLayer
{
public:
    using Painter = std::function<void (juce::Graphics&)>;

    /** Draws the layer covering area (in g's coordinates). key stands for whatever else the
        drawing depends on: a different key, area or device scale renders it again. opaque layers
        fill every pixel of the area. Squares of directCorners pixels at the area's corners are
        drawn directly, not copied: where a translucent layer's edge is only partly covered, a
        copy blends with what lies beneath in two roundings instead of one. */
    void draw (juce::Graphics& g, juce::Rectangle<int> area, juce::int64 key, bool opaque, const Painter& paintLayer,
               int directCorners = 0);

    bool holds (juce::Rectangle<int> area, juce::int64 key) const noexcept
    {
        return image.isValid() && area == cachedArea && key == cachedKey;
    }

private:
    juce::Image image;
    juce::Rectangle<int> cachedArea;
    juce::int64 cachedKey = 0;
    int pixelScale = 0;
};

/** The editor's look and feel. Every size and font height is a base value at 1000 x 660 times
    `scale`, which the editor sets from its size on every resize. Message thread only. */
class Theme : public juce::LookAndFeel_V4
{
public:
    Theme();

    /** The default sans-serif face at size x scale; styleFlags are juce::Font::plain or bold. */
    juce::Font font (float size, int styleFlags = juce::Font::plain) const;

    void drawButtonBackground (juce::Graphics&, juce::Button&, const juce::Colour& backgroundColour,
                               bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getTextButtonFont (juce::TextButton&, int buttonHeight) override;
    void drawToggleButton (juce::Graphics&, juce::ToggleButton&, bool shouldDrawButtonAsHighlighted,
                           bool shouldDrawButtonAsDown) override;
    juce::Font getPopupMenuFont() override;
    void drawCornerResizer (juce::Graphics&, int w, int h, bool isMouseOver, bool isMouseDragging) override;
    juce::Rectangle<int> getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                           juce::Rectangle<int> parentArea) override;
    void drawTooltip (juce::Graphics&, const juce::String& text, int width, int height) override;

    /** Where a tooltip box of this size draws its text: inside a margin that grows with the font. */
    juce::Rectangle<float> tooltipTextArea (int width, int height) const;

    /** A tooltip's text as the box draws it: the tooltip font, wrapped at word boundaries to the
        width, a word wider than the width (a long path) broken after a separator or anywhere. */
    juce::TextLayout layoutTooltip (const juce::String& text, float width) const;

    float scale = 1.0f;

private:
    friend void drawPanelBackground (juce::Graphics&, juce::Rectangle<float>, const Theme&, bool);

    // The panels' backgrounds, one per size in use; the least recently drawn one is replaced.
    struct PanelLayer
    {
        CachedLayer layer;
        juce::uint32 lastUse = 0;
    };
    mutable std::array<PanelLayer, 8> panelLayers;
    mutable juce::uint32 panelLayerUses = 0;
};

/** The theme in force for a component: its effective look and feel when that is a Theme, else a
    program-wide fallback with scale 1. */
Theme& getTheme (const juce::Component* component);

void drawPanelBackground (juce::Graphics& g, juce::Rectangle<float> bounds, const Theme& theme, bool highlighted);
void drawAccentOutline (juce::Graphics& g, juce::Rectangle<float> bounds, float thickness);
void drawEditorBackground (juce::Graphics& g, juce::Rectangle<int> bounds, const Theme& theme);

/** Text in one font and colour, wrapped at word boundaries to the width, left-aligned and
    centred vertically: what is measured is what is drawn. */
juce::TextLayout layoutWrappedText (const juce::String& text, const juce::Font& font, juce::Colour colour, float width);

/** One decimal with the U+2212 minus; two en dashes when absent (not finite or below -70). */
juce::String formatLufs (float lufs);

/** Minutes and seconds ("62:05"), halves rounded away from zero; nonsense gives 0:00. */
juce::String formatDuration (double seconds);

} // namespace meridon::ui
