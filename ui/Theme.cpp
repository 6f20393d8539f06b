/*
 * Supplies the editor's look: colours and scaled fonts for JUCE widgets, replacement drawing for
 * buttons and tooltips, and free functions for backgrounds, outlines and number texts. Components
 * reach it through getTheme(), and its scale multiplies the font sizes and many of the lengths.
 * Panel backgrounds go through a small set of cached bitmaps stored in the theme, which change
 * even though the theme is passed as const. Tooltip sizing and tooltip drawing are separate calls
 * that must lay the text out identically, so both use the same helpers.
 */
#include "ui/Theme.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace meridon::ui
{

// These ids serve JUCE's own drawing, while the overrides below mostly read Palette directly. The
// tick colour is an exception: drawToggleButton() looks it up, so a single button can override it.
Theme::Theme()
{
    setColour (juce::ResizableWindow::backgroundColourId, Palette::background);
    setColour (juce::Label::textColourId, Palette::textBright);
    setColour (juce::TextButton::buttonColourId, Palette::surface);
    setColour (juce::TextButton::textColourOffId, Palette::textBright);
    setColour (juce::TextButton::textColourOnId, Palette::textBright);
    setColour (juce::ToggleButton::textColourId, Palette::textBright);
    setColour (juce::ToggleButton::tickColourId, Palette::mix);
    setColour (juce::PopupMenu::backgroundColourId, Palette::surface);
    setColour (juce::PopupMenu::textColourId, Palette::textBright);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Palette::border);
    setColour (juce::PopupMenu::highlightedTextColourId, Palette::textBright);
    setColour (juce::TooltipWindow::backgroundColourId, Palette::surface);
    setColour (juce::TooltipWindow::textColourId, Palette::textBright);
    setColour (juce::TooltipWindow::outlineColourId, Palette::border);
}

// Callers pass unscaled sizes: 12 at a scale of 1.5 becomes 18. A size that is already scaled
// would be enlarged twice.
juce::Font Theme::font (float size, int styleFlags) const
{
    return juce::Font (size * scale, styleFlags);
}

// The colour handed in by JUCE is ignored. Pressed wins over highlighted for the fill, while the
// outline follows the highlight alone.
void Theme::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                  bool highlighted, bool down)
{
    auto colour = Palette::surface;
    if (down)
        colour = colour.darker (0.2f);
    else if (highlighted)
        colour = colour.brighter (0.1f);

    // isEnabled also answers for disabled parents.
    if (! button.isEnabled())
        colour = colour.withAlpha ((juce::uint8) 0x80);

    // Half a pixel of inset keeps the 1 pixel outline wholly inside the button. The corner is half
    // the remaining height, which rounds the ends fully.
    const auto body = button.getLocalBounds().toFloat().reduced (0.5f);
    const auto corner = std::max (0.0f, ((float) button.getHeight() - 1.0f) / 2.0f);
    g.setColour (colour);
    g.fillRoundedRectangle (body, corner);
    g.setColour (highlighted ? Palette::accent.withAlpha ((juce::uint8) 0xcc) : Palette::border);
    g.drawRoundedRectangle (body, corner, 1.0f);
}

juce::Font Theme::getTextButtonFont (juce::TextButton&, int)
{
    return font (11.5f, juce::Font::bold);
}

void Theme::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button, bool highlighted, bool)
{
    const auto s = scale;
    const auto W = (float) button.getWidth();
    const auto H = (float) button.getHeight();
    const bool on = button.getToggleState();

    // The track is 1.9 times as wide as it is high. A narrower button cuts it equally at both
    // ends: with 30 pixels for a 34.2 wide track, x0 is -2.1.
    const auto th = std::min (18.0f * s, H);
    const auto tw = 1.9f * th;
    const auto sw = std::min (W, tw);
    const auto x0 = (sw - tw) / 2.0f;
    const auto y0 = (H - th) / 2.0f;

    const auto tick = button.findColour (juce::ToggleButton::tickColourId);
    g.setColour (on ? tick : Palette::background);
    g.fillRoundedRectangle (x0, y0, tw, th, th / 2.0f);

    g.setColour (on ? tick.brighter (0.2f) : (highlighted ? Palette::textDim : Palette::border));
    g.drawRoundedRectangle (x0 + 0.5f, y0 + 0.5f, std::max (tw - 1.0f, 0.0f), std::max (th - 1.0f, 0.0f),
                            th / 2.0f, 1.0f);

    const auto d = th - 5.0f * s;
    const auto inset = 2.5f * s;
    const auto ky = y0 + th / 2.0f - d / 2.0f;
    if (on)
    {
        g.setColour (juce::Colour (0xffffffff));
        g.fillEllipse (x0 + tw - d - inset, ky, d, d);
    }
    else
    {
        g.setColour (Palette::textSecondary);
        g.fillEllipse (x0 + inset, ky, d, d);
    }

    const auto gap = std::min (W - sw, 8.0f * s);
    g.setColour (! button.isEnabled() ? Palette::textDim : (on ? Palette::textBright : Palette::textSecondary));
    g.setFont (font (12.0f, on ? juce::Font::bold : juce::Font::plain));
    g.drawText (button.getButtonText(), juce::Rectangle<float> (sw + gap, 0.0f, W - sw - gap, H),
                juce::Justification::centredLeft, true);
}

juce::Font Theme::getPopupMenuFont()
{
    return font (13.0f);
}

void Theme::drawCornerResizer (juce::Graphics& g, int w, int h, bool isMouseOver, bool isMouseDragging)
{
    g.setColour (isMouseOver || isMouseDragging ? Palette::textSecondary : Palette::textDim);
    const auto fw = (float) w;
    const auto fh = (float) h;
    const auto m = std::min (fw, fh);
    for (int k = 1; k <= 3; ++k)
        g.drawLine (fw - (float) k * m / 4.0f, fh, fw, fh - (float) k * m / 4.0f, 1.2f);
}

namespace
{
/** The text with a line break inserted into every word wider than the width, so that no line
    of a word-wrapped layout runs past it: after the last path separator that fits, else after
    the last character that fits (at least one per line). */
juce::String breakLongWords (const juce::String& text, const juce::Font& f, float width)
{
    // Alternates between runs of whitespace, copied as they are so that existing line breaks
    // survive, and words, cut where needed.
    juce::String result;
    auto p = text.getCharPointer();
    while (! p.isEmpty())
    {
        const auto start = p;
        if (juce::CharacterFunctions::isWhitespace (*p))
        {
            while (! p.isEmpty() && juce::CharacterFunctions::isWhitespace (*p))
                ++p;
            result += juce::String (start, p);
            continue;
        }

        while (! p.isEmpty() && ! juce::CharacterFunctions::isWhitespace (*p))
            ++p;
        auto word = juce::String (start, p);
        // This ends for any width, even zero: each pass removes at least one character, and a
        // single character is kept however wide it is.
        while (f.getStringWidthFloat (word) > width && word.length() > 1)
        {
            // The whole word is known not to fit, so the search starts one short of it. The middle
            // is rounded up because rounding down would loop forever once lo and hi are
            // neighbours. With 10 characters of which 6 fit, it tries 5, 7 and 6.
            int lo = 1, hi = word.length() - 1; // the longest prefix that fits, at least one character
            while (lo < hi)
            {
                const auto mid = (lo + hi + 1) / 2;
                if (f.getStringWidthFloat (word.substring (0, mid)) <= width)
                    lo = mid;
                else
                    hi = mid - 1;
            }
            const auto separator = std::max (word.substring (0, lo).lastIndexOfChar ('/'),
                                             word.substring (0, lo).lastIndexOfChar ('\\'));
            // A separator at index 0 is passed over, as it would get a line to itself. In the
            // prefix "/usr/aud" the last one is at 4, so the cut is at 5.
            const auto cut = separator > 0 ? separator + 1 : lo;
            result << word.substring (0, cut) << "\n";
            word = word.substring (cut);
        }
        result += word;
    }
    return result;
}
} // namespace

// Sizing and drawing both come through here, so they wrap alike. The words must be broken with the
// same font and width that the layout gets.
juce::TextLayout Theme::layoutTooltip (const juce::String& text, float width) const
{
    const auto f = font (12.0f);
    return layoutWrappedText (breakLongWords (text, f, width), f, Palette::textBright, width);
}

juce::Rectangle<float> Theme::tooltipTextArea (int width, int height) const
{
    const auto mx = std::round (8.0f * scale), my = std::round (4.0f * scale);
    return { mx, my, std::max ((float) width - 2.0f * mx, 0.0f), std::max ((float) height - 2.0f * my, 0.0f) };
}

juce::Rectangle<int> Theme::getTooltipBounds (const juce::String& tipText, juce::Point<int> screenPos,
                                              juce::Rectangle<int> parentArea)
{
    const auto f = font (12.0f);

    // As wide as the widest explicit line, up to a cap that grows with the font; as tall as the
    // text wrapped at the box's inner width, exactly as drawTooltip lays it out (2 pixels spare).
    int widest = 0;
    for (const auto& line : juce::StringArray::fromLines (tipText))
        widest = std::max (widest, (int) f.getStringWidthFloat (line));

    // At scale 1 the margins come to 16 by 8, so a widest line of 200 gives a box of 218 with 202
    // for text. The spare 2 covers the fraction lost when line widths are truncated.
    const auto margin = tooltipTextArea (0, 0).getPosition().toInt() * 2;
    const int boxWidth = std::min (widest + margin.x + 2, juce::roundToInt (400.0f * scale));
    const auto layout = layoutTooltip (tipText, tooltipTextArea (boxWidth, 0).getWidth());
    const int boxHeight = (int) std::ceil (layout.getHeight()) + margin.y + 2;

    // The tip goes where there is more room: left of the pointer in the right half of the area,
    // above it in the lower half. The last step pulls it inside if it still sticks out.
    const int x = screenPos.x > parentArea.getX() + parentArea.getWidth() / 2 ? screenPos.x - boxWidth - 12
                                                                                 : screenPos.x + 24;
    const int y = screenPos.y > parentArea.getY() + parentArea.getHeight() / 2 ? screenPos.y - boxHeight - 6
                                                                                 : screenPos.y + 6;
    return juce::Rectangle<int> (x, y, boxWidth, boxHeight).constrainedWithin (parentArea);
}

void Theme::drawTooltip (juce::Graphics& g, const juce::String& text, int width, int height)
{
    const juce::Rectangle<float> box (0.0f, 0.0f, (float) width, (float) height);
    g.setColour (Palette::surface);
    g.fillRoundedRectangle (box, 4.0f);
    g.setColour (Palette::border);
    g.drawRoundedRectangle (box.reduced (0.5f), 4.0f, 1.0f);

    const auto area = tooltipTextArea (width, height);
    layoutTooltip (text, area.getWidth()).draw (g, area);
}

// JUCE looks for a look and feel through a component's parents, so children of a themed component
// find its Theme. Elsewhere a shared fallback, made on first use, spares callers a null check.
Theme& getTheme (const juce::Component* component)
{
    auto& laf = component != nullptr ? component->getLookAndFeel() : juce::LookAndFeel::getDefaultLookAndFeel();
    if (auto* theme = dynamic_cast<Theme*> (&laf))
        return *theme;

    static Theme fallback;
    return fallback;
}

// The key must stand for everything the painter depends on besides the area, or an outdated
// picture is shown. The painter can run twice in one call, for the bitmap and for the corners, so
// it must draw the same each time.
void CachedLayer::draw (juce::Graphics& g, juce::Rectangle<int> area, juce::int64 key, bool opaque, const Painter& paintLayer,
                        int directCorners)
{
    const auto physical = g.getInternalContext().getPhysicalPixelScaleFactor();
    const auto k = juce::roundToInt (physical);
    // The bitmap is used just for whole pixel scales from 1 to 8, where its pixels map one to one.
    // At 1.5, k is 2 and differs by 0.5, so the painter draws directly.
    if (area.isEmpty() || k < 1 || k > 8 || std::abs (physical - (float) k) > 1.0e-4f)
    {
        paintLayer (g);
        return;
    }

    if (! holds (area, key) || k != pixelScale)
    {
        image = {};
        // An opaque image isn't cleared, so its painter must cover the whole area; otherwise
        // undefined pixels would show.
        image = juce::Image (opaque ? juce::Image::RGB : juce::Image::ARGB, area.getWidth() * k, area.getHeight() * k, ! opaque);
        cachedArea = area;
        cachedKey = key;
        pixelScale = k;
        juce::Graphics layer (image);
        // Moves the area's corner to the bitmap's origin, then enlarges: with the area at (10, 20)
        // and k 2, the point (15, 20) lands on (10, 0).
        layer.addTransform (juce::AffineTransform::translation ((float) -area.getX(), (float) -area.getY()).scaled ((float) k));
        paintLayer (layer);
    }

    juce::RectangleList<int> corners;
    if (directCorners > 0)
    {
        const auto c = std::min ({ directCorners, area.getWidth() / 2, area.getHeight() / 2 });
        const juce::Rectangle<int> square (c, c);
        corners.add (square.withPosition (area.getTopLeft()));
        corners.add (square.withPosition (area.getRight() - c, area.getY()));
        corners.add (square.withPosition (area.getX(), area.getBottom() - c));
        corners.add (square.withPosition (area.getRight() - c, area.getBottom() - c));
    }

    {
        // The corners are excluded so that their partly covered pixels aren't blended twice. The
        // scope restores the clip before they are painted directly below.
        juce::Graphics::ScopedSaveState state (g);
        for (const auto& corner : corners)
            g.excludeClipRegion (corner);
        g.setOpacity (1.0f); // an image takes the opacity of the colour last set
        if (k == 1)
            g.drawImageAt (image, area.getX(), area.getY());
        else
            g.drawImageTransformed (image, juce::AffineTransform::scale (1.0f / (float) k)
                                               .translated ((float) area.getX(), (float) area.getY()));
    }

    if (! corners.isEmpty())
    {
        juce::Graphics::ScopedSaveState state (g);
        if (g.reduceClipRegion (corners))
            paintLayer (g);
    }
}

namespace
{
void paintPanelBackground (juce::Graphics& g, juce::Rectangle<float> bounds, float s, bool highlighted)
{
    g.setGradientFill (juce::ColourGradient (Palette::panelTop, bounds.getX(), bounds.getY(),
                                             Palette::panelBottom, bounds.getX(), bounds.getBottom(), false));
    g.fillRoundedRectangle (bounds, 14.0f * s);

    if (highlighted)
    {
        drawAccentOutline (g, bounds.reduced (1.0f), 2.0f * s);
    }
    else
    {
        g.setColour (Palette::border.withAlpha ((juce::uint8) 0xb2));
        g.drawRoundedRectangle (bounds.reduced (0.5f), 14.0f * s, 1.0f);
    }
}
} // namespace

void drawPanelBackground (juce::Graphics& g, juce::Rectangle<float> bounds, const Theme& theme, bool highlighted)
{
    const auto s = theme.scale;
    const auto area = bounds.toNearestInt();
    // The cached layer covers whole units, so bounds with fractions are painted directly.
    if (area.toFloat() != bounds)
    {
        paintPanelBackground (g, bounds, s, highlighted);
        return;
    }

    // The panels repaint small parts of themselves many times a second (a play head, a readout);
    // their gradient is the costly part and stays the same for one size.
    const auto key = ((juce::int64) std::llround ((double) s * 1.0e6) << 1) | (highlighted ? 1 : 0);
    // The key holds the scale in millionths above one bit for the highlight: 1.25 gives 2500000,
    // or 2500001 when highlighted. The loop takes the slot that already holds this picture, else
    // the one used longest ago, which is then overwritten. Anything new the painter depends on
    // must enter the key.
    auto* slot = &theme.panelLayers.front();
    for (auto& candidate : theme.panelLayers)
    {
        if (candidate.layer.holds (area, key))
        {
            slot = &candidate;
            break;
        }
        if (candidate.lastUse < slot->lastUse)
            slot = &candidate;
    }
    slot->lastUse = ++theme.panelLayerUses;
    // Only the rounded corners' edge pixels are partly covered.
    slot->layer.draw (g, area, key, false, [&] (juce::Graphics& layer) { paintPanelBackground (layer, bounds, s, highlighted); },
                      (int) std::ceil (14.0f * s) + 2);
}

juce::TextLayout layoutWrappedText (const juce::String& text, const juce::Font& font, juce::Colour colour, float width)
{
    juce::AttributedString string;
    string.setJustification (juce::Justification::centredLeft);
    string.setWordWrap (juce::AttributedString::byWord);
    string.append (text, font, colour);
    juce::TextLayout layout;
    layout.createLayout (string, width);
    return layout;
}

// The corner radius is at most half the height: a thickness of 2 asks for 32, but a height of 40
// limits it to 20.
void drawAccentOutline (juce::Graphics& g, juce::Rectangle<float> bounds, float thickness)
{
    const auto midY = bounds.getCentreY();
    g.setGradientFill (juce::ColourGradient (Palette::mix, bounds.getX(), midY,
                                             Palette::accent, bounds.getRight(), midY, false));
    g.drawRoundedRectangle (bounds, std::min (16.0f * thickness, bounds.getHeight() / 2.0f), thickness);
}

void drawEditorBackground (juce::Graphics& g, juce::Rectangle<int> area, const Theme& theme)
{
    const auto b = area.toFloat();
    const auto x = b.getX(), y = b.getY(), w = b.getWidth(), h = b.getHeight();

    g.setGradientFill (juce::ColourGradient (Palette::backgroundTop, x, y, Palette::background, x, y + h, false));
    g.fillRect (b);

    const auto cx = x + w / 2.0f;
    const auto cy = y + h / 2.0f - 0.08f * h;
    g.setGradientFill (juce::ColourGradient (Palette::accent.withAlpha ((juce::uint8) 0x1a), cx, cy,
                                             Palette::accent.withAlpha ((juce::uint8) 0x00), cx + 0.45f * w, cy, true));
    g.fillRect (b);

    // The dot grid is drawn only where the repaint reaches: panels repaint many times a second and
    // the dots outside the clip would cost thousands of fills for no pixel.
    const auto p = std::max (14.0f * theme.scale, 8.0f);
    const auto clip = g.getClipBounds().toFloat().getIntersection (b);
    if (clip.isEmpty())
        return;

    // Gives the first dot that can reach the clip, with 1 subtracted for the dot's own size. A
    // pitch of 14 and a clip starting at 100 give index 6, the dot at 91: one early, but not one
    // late.
    const auto firstIndex = [p] (float origin, float from)
    { return std::max (0.0f, std::floor ((from - origin - p / 2.0f - 1.0f) / p)); };

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x06));
    const auto rowEnd = std::min (y + h, clip.getBottom());
    const auto columnEnd = std::min (x + w, clip.getRight());
    const auto firstColumn = firstIndex (x, clip.getX());
    for (auto row = firstIndex (y, clip.getY());; row += 1.0f)
    {
        // Positions come from the index and not from the clip, so a partial repaint puts the dots
        // in the same places as a full one.
        const auto yy = y + p / 2.0f + row * p;
        if (yy >= rowEnd)
            break;
        for (auto column = firstColumn;; column += 1.0f)
        {
            const auto xx = x + p / 2.0f + column * p;
            if (xx >= columnEnd)
                break;
            g.fillRect (xx, yy, 1.0f, 1.0f);
        }
    }
}

// Values that aren't finite or lie below -70 get a fixed placeholder and no number. Otherwise one
// decimal is kept, and a negative value's hyphen is replaced by another character.
juce::String formatLufs (float lufs)
{
    if (! std::isfinite (lufs) || lufs < -70.0f)
        return juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x93\xe2\x80\x93"));
    return juce::String (lufs, 1).replace ("-", juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")));
}

// Rounding comes before the split, so 59.6 gives 1:00 and not 0:60, and 125.4 gives 2:05.
// Negative, non-finite and very large values count as 0, which also keeps lround within its range.
juce::String formatDuration (double seconds)
{
    long n = 0;
    if (std::isfinite (seconds) && std::abs (seconds) < (double) std::numeric_limits<int>::max())
        n = std::max (0L, std::lround (seconds));
    return juce::String (n / 60) + ":" + juce::String (n % 60).paddedLeft ('0', 2);
}

} // namespace meridon::ui
