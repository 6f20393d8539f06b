// A static layer copied from its image gives the pixels drawing it directly gives, at the
// display scales a host may use: whole-number scales copy device pixel for device pixel, any
// other scale draws directly instead of resampling.

#include "ui/Theme.h"

#include <gtest/gtest.h>

using namespace meridon::ui;

namespace
{
class CachedLayerScale : public ::testing::TestWithParam<float> {};

TEST_P (CachedLayerScale, CopiesGiveTheDirectDrawingsPixels)
{
    const float k = GetParam();
    Theme theme;
    const juce::Rectangle<int> area (0, 0, 240, 160), panel (20, 16, 150, 100);
    const auto paintBackdrop = [&] (juce::Graphics& g) { drawEditorBackground (g, area, theme); };
    // A translucent layer over the backdrop: a rounded gradient box with a translucent border.
    const auto paintPanel = [&] (juce::Graphics& g)
    {
        const auto b = panel.toFloat();
        g.setGradientFill (juce::ColourGradient (Palette::panelTop, b.getX(), b.getY(), Palette::panelBottom, b.getX(), b.getBottom(), false));
        g.fillRoundedRectangle (b, 14.0f);
        g.setColour (Palette::border.withAlpha ((juce::uint8) 0xb2));
        g.drawRoundedRectangle (b.reduced (0.5f), 14.0f, 1.0f);
    };

    const auto render = [&] (bool cached)
    {
        juce::Image image (juce::Image::ARGB, juce::roundToInt (240.0f * k), juce::roundToInt (160.0f * k), true);
        CachedLayer backdrop, layer;
        // The first pass renders the layers' images, the second only copies them.
        for (int pass = 0; pass < 2; ++pass)
        {
            juce::Graphics g (image);
            g.addTransform (juce::AffineTransform::scale (k));
            if (cached)
                backdrop.draw (g, area, 0, true, paintBackdrop);
            else
                paintBackdrop (g);

            // As a component paints: clipped to its bounds.
            juce::Graphics::ScopedSaveState state (g);
            g.reduceClipRegion (panel);
            if (cached)
                layer.draw (g, panel, 0, false, paintPanel, 16);
            else
                paintPanel (g);
        }
        return image;
    };
    const auto direct = render (false), copied = render (true);

    // In device pixels: the panel's rounded corner, a band of the dot grid beside it (one pixel
    // dots show any blur or shift), and a row across the panel's left edge and gradient.
    const auto device = [k] (int x, int y, int w, int h)
    { return juce::Rectangle<float> ((float) x, (float) y, (float) w, (float) h).transformedBy (juce::AffineTransform::scale (k)).toNearestInt(); };
    for (const auto& region : { device (18, 14, 20, 20), device (180, 10, 50, 140), device (10, 60, 200, 3) })
        for (int y = region.getY(); y < region.getBottom(); ++y)
            for (int x = region.getX(); x < region.getRight(); ++x)
                ASSERT_EQ (direct.getPixelAt (x, y).getARGB(), copied.getPixelAt (x, y).getARGB())
                    << "at " << x << "," << y << " (scale " << k << ")";
}

INSTANTIATE_TEST_SUITE_P (Scales, CachedLayerScale, ::testing::Values (1.0f, 1.25f, 1.5f, 2.0f, 3.0f));
} // namespace
