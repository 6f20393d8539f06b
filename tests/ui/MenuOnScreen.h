#pragma once

// A popup menu as the X server shows it: menus are windows of their own, which no snapshot of
// the editor sees, so the check reads a screenshot of the whole screen.

#include "references/ReferenceTestFiles.h"
#include "support/UiTestSupport.h"
#include "ui/Theme.h"

#include <gtest/gtest.h>

namespace meridon::test
{

/** An editor size for the tests that run at the smallest, the default and the largest. */
struct EditorSize
{
    int width, height;
    juce::String name() const { return juce::String (width) + "x" + juce::String (height); }
};

inline void PrintTo (const EditorSize& s, std::ostream* os) { *os << s.name(); }

inline const EditorSize editorSizes[] = { { 800, 528 }, { 1000, 660 }, { 2500, 1650 } };

/** Checks the open menu's window on screen (open it from a window that has the focus, as a
    user's is, or the menu closes itself at once): its body is the theme's surface colour and its items
    are as tall as the theme's menu font at this scale. The screenshot is kept under name. */
inline void expectThemedMenuOnScreen (juce::Component& menu, const juce::String& name, float scale, int numItems)
{
    juce::Component::SafePointer<juce::Component> safe (&menu);
    travone::test::dispatchFor (300); // mapped and painted
    ASSERT_NE (safe, nullptr) << "the menu closed by itself";
    const auto bounds = menu.getScreenBounds();
    const auto file = uiArtefactsFolder().getChildFile (name + ".png");
    file.deleteFile();
    ASSERT_TRUE (travone::test::runTool ({ "import", "-window", "root", file.getFullPathName() }, 30000));
    const auto shot = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (shot.isValid());

    const auto body = bounds.reduced (3).getIntersection (shot.getBounds());
    ASSERT_FALSE (body.isEmpty());
    EXPECT_GT (pixelsNear (shot, body, ui::Palette::surface, 6), body.getWidth() * body.getHeight() / 2)
        << "the menu is not drawn in the theme's colours";
    EXPECT_GE (bounds.getHeight(), juce::roundToInt ((float) numItems * 13.0f * scale))
        << "the menu's font does not scale with the editor";
}

} // namespace meridon::test
