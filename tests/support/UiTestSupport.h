#pragma once

// Helpers for editor tests: render a component into an image, keep it as a PNG under the build
// tree for a person to look at, and read chosen pixels.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace meridon::test
{

/** The folder where UI tests keep their screenshots (created on first use). */
inline juce::File uiArtefactsFolder()
{
    const auto* tmp = std::getenv ("TRAVONE_TEST_TMP");
    auto base = tmp != nullptr ? juce::File (juce::String (tmp)) : juce::File::getSpecialLocation (juce::File::tempDirectory);
    auto dir = base.getSiblingFile ("ui-artefacts");
    dir.createDirectory();
    return dir;
}

/** Paints the component (and its children) into an ARGB image of its size, at scale 1. */
inline juce::Image renderComponent (juce::Component& component)
{
    juce::Image image (juce::Image::ARGB, std::max (1, component.getWidth()), std::max (1, component.getHeight()), true);
    juce::Graphics g (image);
    component.paintEntireComponent (g, true);
    return image;
}

/** Writes the image as name.png into the artefacts folder and returns the file. */
inline juce::File savePng (const juce::Image& image, const juce::String& name)
{
    auto file = uiArtefactsFolder().getChildFile (name + ".png");
    file.deleteFile();
    juce::FileOutputStream out (file);
    if (out.openedOk())
        juce::PNGImageFormat().writeImageToStream (image, out);
    return file;
}

/** Renders the component, keeps the PNG under name and returns the image. */
inline juce::Image snapshot (juce::Component& component, const juce::String& name)
{
    auto image = renderComponent (component);
    savePng (image, name);
    return image;
}

/** Largest channel difference between two colours, ignoring alpha. */
inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::max ({ std::abs ((int) a.getRed() - (int) b.getRed()),
                       std::abs ((int) a.getGreen() - (int) b.getGreen()),
                       std::abs ((int) a.getBlue() - (int) b.getBlue()) });
}

/** How many pixels of the region (clipped to the image) lie within tolerance per channel of the
    colour. */
inline int pixelsNear (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    int count = 0;
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            count += colourDistance (image.getPixelAt (x, y), colour) <= tolerance ? 1 : 0;
    return count;
}

/** True when the region holds a pixel within tolerance of the colour. */
inline bool regionHasColour (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    return pixelsNear (image, area, colour, tolerance) > 0;
}

/** True when the region holds a pixel far (more than tolerance per channel) from the colour:
    something, e.g. text, was drawn over a plain background. */
inline bool regionHasPixelUnlike (const juce::Image& image, juce::Rectangle<int> area, juce::Colour colour, int tolerance)
{
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (colourDistance (image.getPixelAt (x, y), colour) > tolerance)
                return true;
    return false;
}

/** True where a test can put real windows on an X display and drive them with X tools: Linux
    with DISPLAY set. */
inline bool haveXDisplay()
{
#if JUCE_LINUX
    const auto* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
#else
    return false;
#endif
}

/** What a text layout placed: its glyphs, and the right edge of the furthest one. */
struct LaidOutText
{
    int glyphs = 0;
    float right = 0.0f;
};

inline LaidOutText measureLayout (const juce::TextLayout& layout)
{
    LaidOutText laidOut;
    for (const auto& line : layout)
        for (const auto* run : line.runs)
            for (const auto& glyph : run->glyphs)
            {
                ++laidOut.glyphs;
                laidOut.right = std::max (laidOut.right, line.lineOrigin.x + glyph.anchor.x + glyph.width);
            }
    return laidOut;
}

} // namespace meridon::test
