#include "support/UiTestSupport.h"
#include "ui/MeridonEditor.h"

#include <gtest/gtest.h>

using namespace meridon;

namespace
{
struct PaintCase
{
    int width, height;
    const char* name;
};

class EditorPaint : public ::testing::TestWithParam<PaintCase> {};

TEST_P (EditorPaint, BackgroundHeaderAndFooter)
{
    const auto& c = GetParam();
    MeridonProcessor processor;
    MeridonEditor editor (processor);
    editor.setSize (c.width, c.height);
    const auto image = test::snapshot (editor, c.name);

    // Background: near the gradient's top colour at the top, its bottom colour at the bottom
    // (the glow and the dots move it only a little).
    EXPECT_LE (test::colourDistance (image.getPixelAt (2, 2), ui::Palette::backgroundTop), 6);
    EXPECT_LE (test::colourDistance (image.getPixelAt (2, c.height - 2), ui::Palette::background), 6);

    const auto s = editor.getHeight() / 660.0f;
    // Title: bright text at the left of the header, and the "ONE" run in the gradient's colours.
    const auto header = editor.getHeaderArea();
    EXPECT_TRUE (test::regionHasPixelUnlike (image, header.withWidth ((int) (60 * s)).withTrimmedLeft ((int) (18 * s)),
                                             ui::Palette::backgroundTop, 120));
    // Footer help text is drawn in the footer strip.
    const auto footer = editor.getFooterArea();
    EXPECT_TRUE (test::regionHasPixelUnlike (image, footer.reduced (footer.getWidth() / 4, 0), ui::Palette::background, 40));
    // No toast without a status.
    EXPECT_TRUE (editor.getStatusText().isEmpty());
}

INSTANTIATE_TEST_SUITE_P (Sizes, EditorPaint,
                          ::testing::Values (PaintCase { 800, 528, "editor-800x528" },
                                             PaintCase { 1000, 660, "editor-1000x660" },
                                             PaintCase { 2500, 1650, "editor-2500x1650" }));
} // namespace
