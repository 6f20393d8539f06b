// The editor in a real desktop window (needs DISPLAY; the test command provides an X server),
// clicked and typed at with real X input events from xdotool.

#include "references/ReferenceTestFiles.h"
#include "support/UiTestSupport.h"
#include "ui/MeridonEditor.h"

#include <gtest/gtest.h>

using namespace meridon;
using namespace travone::test;

namespace
{
/** Records the keys that reach a component before its own keyPressed sees them. */
struct KeyRecorder : juce::KeyListener
{
    bool keyPressed (const juce::KeyPress& key, juce::Component* origin) override
    {
        keys.add (key);
        origins.add (origin);
        return false;
    }
    juce::Array<juce::KeyPress> keys;
    juce::Array<juce::Component*> origins;
};

bool xdotool (const juce::StringArray& args)
{
    juce::StringArray command { "xdotool" };
    command.addArray (args);
    return runTool (command, 10000);
}

bool clickAt (juce::Point<int> screen)
{
    return xdotool ({ "mousemove", "--sync", juce::String (screen.x), juce::String (screen.y), "click", "1" });
}
} // namespace

// Clicking a child that takes keyboard focus for itself (as text fields and buttons do) leaves
// the focus with the editor, so the space bar and the digits keep reaching it.
TEST (EditorWindow, KeyboardFocusStaysWithTheEditorAfterClicksOnChildren)
{
    if (! meridon::test::haveXDisplay())
        GTEST_SKIP() << "needs an X display";

    MeridonProcessor processor;
    MeridonEditor editor (processor);
    juce::TextEditor field;
    juce::TextButton button ("child");
    button.setWantsKeyboardFocus (true);
    editor.addAndMakeVisible (field);
    editor.addAndMakeVisible (button);
    field.setBounds (300, 300, 200, 30);
    button.setBounds (300, 400, 120, 30);
    auto* listen = processor.parameters.getRawParameterValue ("listenReference");
    KeyRecorder recorder;
    editor.addKeyListener (&recorder);

    editor.setTopLeftPosition (40, 40);
    editor.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasDropShadow);
    editor.setVisible (true);
    editor.toFront (true);
    ASSERT_TRUE (dispatchUntil ([&] { return editor.isShowing() && editor.hasKeyboardFocus (false); }, 5000))
        << "the editor takes the focus when it is shown";

    struct Target { juce::Component* child; const char* name; };
    for (const auto& target : { Target { &field, "text field" }, Target { &button, "button" },
                                Target { &editor.getBandSoloBar(), "band-solo bar" }, Target { &editor, "background" } })
    {
        SCOPED_TRACE (target.name);
        field.grabKeyboardFocus();
        ASSERT_TRUE (dispatchUntil ([&] { return field.hasKeyboardFocus (false); }, 5000));

        // The background in the left margin, beside the reference list.
        const auto point = target.child == &editor ? editor.getScreenBounds().getTopLeft() + juce::Point<int> (5, 300)
                                                   : target.child->getScreenBounds().getCentre();
        ASSERT_TRUE (clickAt (point));
        EXPECT_TRUE (dispatchUntil ([&] { return editor.hasKeyboardFocus (false); }, 5000));

        recorder.keys.clear();
        recorder.origins.clear();
        const auto before = listen->load();
        ASSERT_TRUE (xdotool ({ "key", "--clearmodifiers", "space" }));
        ASSERT_TRUE (dispatchUntil ([&] { return ! recorder.keys.isEmpty(); }, 5000)) << "no key arrived";
        EXPECT_EQ (recorder.keys[0].getKeyCode(), juce::KeyPress::spaceKey);
        EXPECT_EQ (recorder.origins[0], &editor) << "the key went to a child, not to the editor";
        EXPECT_TRUE (dispatchUntil ([&] { return listen->load() != before; }, 5000))
            << "the space bar did not switch between mix and reference";
    }
    editor.removeKeyListener (&recorder);
}

// The standalone's arrangement: the editor is put into a window's content before the window is
// shown, so it is made visible long before it is on screen, and the window claims the focus when
// the system first gives it. Keys typed into the fresh window reach the editor without any click;
// once the user clicks into a text field beside it, the field keeps the focus.
TEST (EditorWindow, KeysWorkWithoutAClickInAWindowShownAfterTheEditorWasAdded)
{
    if (! meridon::test::haveXDisplay())
        GTEST_SKIP() << "needs an X display";

    MeridonProcessor processor;
    auto* listen = processor.parameters.getRawParameterValue ("listenReference");
    auto* band = processor.parameters.getRawParameterValue ("bandSolo");
    MeridonEditor editor (processor);
    juce::TextEditor field;
    juce::Component content;
    content.setSize (editor.getWidth(), editor.getHeight() + 40);
    content.addAndMakeVisible (field);
    content.addAndMakeVisible (editor);
    field.setBounds (0, 0, 300, 40);
    editor.setTopLeftPosition (0, 40);

    juce::DocumentWindow window ("Travone", juce::Colours::black, juce::DocumentWindow::closeButton);
    window.setContentNonOwned (&content, true);
    window.setTopLeftPosition (40, 40);
    window.setVisible (true);

    ASSERT_TRUE (dispatchUntil ([&] { return editor.hasKeyboardFocus (false); }, 5000)) << "the editor never took the focus";
    dispatchFor (500); // the window's own first focus has arrived by now
    EXPECT_TRUE (editor.hasKeyboardFocus (false));

    const auto before = listen->load();
    ASSERT_TRUE (xdotool ({ "key", "--clearmodifiers", "space" }));
    EXPECT_TRUE (dispatchUntil ([&] { return listen->load() != before; }, 5000)) << "space did not switch the output";
    ASSERT_TRUE (xdotool ({ "key", "--clearmodifiers", "2" }));
    EXPECT_TRUE (dispatchUntil ([&] { return juce::roundToInt (band->load()) == 2; }, 5000)) << "2 did not solo Low-mid";

    ASSERT_TRUE (clickAt (field.getScreenBounds().getCentre()));
    ASSERT_TRUE (dispatchUntil ([&] { return field.hasKeyboardFocus (false); }, 5000));
    dispatchFor (500);
    EXPECT_TRUE (field.hasKeyboardFocus (false)) << "the editor took the focus back from the text field";
    const auto listening = listen->load();
    ASSERT_TRUE (xdotool ({ "key", "--clearmodifiers", "space" }));
    EXPECT_TRUE (dispatchUntil ([&] { return field.getText() == " "; }, 5000)) << "the space did not reach the field";
    EXPECT_EQ (listen->load(), listening);
}
