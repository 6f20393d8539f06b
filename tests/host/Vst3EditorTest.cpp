// The plug-in's own editor as a host shows it: created by the host, embedded in a real desktop
// window (needs DISPLAY; the test command provides an X server), resized by the host, and opened
// and closed while other threads process audio and automate parameters.

#include "host/HostedPlugin.h"
#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <random>
#include <thread>

using travone::host::HostAutomation;
using travone::host::HostedPlugin;
using travone::host::pluginStateXml;

namespace
{
bool haveDisplay()
{
#if JUCE_LINUX
    const auto* display = std::getenv ("DISPLAY");
    return display != nullptr && *display != 0;
#else
    return true;
#endif
}

void dispatchFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

bool dispatchUntil (const std::function<bool()>& condition, int timeoutMs)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        dispatchFor (10);
    }
    return true;
}

#if JUCE_LINUX
/** The whole X screen (the plug-in draws into its own embedded X window, which no component
    snapshot of the host's sees), kept as a PNG under the build tree. */
juce::Image screenshot (const juce::String& name)
{
    const auto file = meridon::test::uiArtefactsFolder().getChildFile (name + ".png");
    file.deleteFile();
    juce::ChildProcess import;
    if (! import.start (juce::StringArray { "import", "-window", "root", file.getFullPathName() }, 0)
        || ! import.waitForProcessToFinish (30000))
        return {};
    return juce::ImageFileFormat::loadFrom (file);
}

/** True when some pixel of the area satisfies the test. */
bool anyPixel (const juce::Image& image, juce::Rectangle<int> area, const std::function<bool (juce::Colour)>& test)
{
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (test (image.getPixelAt (x, y)))
                return true;
    return false;
}

// The editor's own colours (the plug-in's palette, seen from outside).
const juce::Colour backgroundTop { 0xff141c3d }, background { 0xff0b1026 }, textBright { 0xfff4f3ff };

/** Checks a screenshot of an editor of the given size at the given screen position: background,
    the title with its gradient run, the footer's help text. */
void expectEditorPainted (const juce::Image& shot, juce::Rectangle<int> bounds)
{
    using meridon::test::colourDistance;
    ASSERT_TRUE (shot.isValid());
    const auto s = std::min ((float) bounds.getHeight() / 660.0f, (float) bounds.getWidth() / 1000.0f);
    const auto at = [&] (int x, int y) { return shot.getPixelAt (bounds.getX() + x, bounds.getY() + y); };

    // Background gradient: its top colour at the top-left, its bottom colour at the bottom-left,
    // and the space between the panels in between.
    EXPECT_LE (colourDistance (at (2, 2), backgroundTop), 8);
    EXPECT_LE (colourDistance (at (2, bounds.getHeight() - 2), background), 8);

    // Title: "TRAV" bright, "ONE" from cyan to violet, all in the left part of the header.
    const juce::Rectangle<int> title (bounds.getX() + (int) (10 * s), bounds.getY(), (int) (190 * s), (int) (52 * s));
    EXPECT_TRUE (anyPixel (shot, title, [] (juce::Colour c) { return colourDistance (c, textBright) < 40; }))
        << "no bright title";
    EXPECT_TRUE (anyPixel (shot, title, [] (juce::Colour c)
                           { return c.getBlue() > 200 && c.getGreen() > 150 && c.getRed() < 110; }))
        << "no cyan start of the title's gradient";
    EXPECT_TRUE (anyPixel (shot, title, [] (juce::Colour c)
                           { return c.getRed() > 140 && c.getBlue() > 200 && c.getGreen() < 130; }))
        << "no violet end of the title's gradient";

    // Footer: dim help text across the middle of the bottom strip.
    const auto fh = (int) std::lround (24 * s);
    const juce::Rectangle<int> footer (bounds.getX() + bounds.getWidth() / 4, bounds.getBottom() - fh,
                                       bounds.getWidth() / 2, fh);
    EXPECT_TRUE (anyPixel (shot, footer, [] (juce::Colour c) { return colourDistance (c, background) > 40; }))
        << "no footer text";
}

#endif

/** A host window for the plug-in's editor. */
struct HostWindow
{
    explicit HostWindow (juce::AudioProcessorEditor& e) : editor (e)
    {
        editor.setTopLeftPosition (30, 30);
        editor.addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar);
        editor.setVisible (true);
    }
    ~HostWindow() { editor.removeFromDesktop(); }
    juce::AudioProcessorEditor& editor;
};
} // namespace

// The host asks for the editor, shows it in a window and resizes it; the plug-in's editor fills
// the window, paints its header and footer, and remembers each size the host gave it.
TEST (Vst3EditorWindow, HostedEditorIsShownPaintedAndResizedByTheHost)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";

    HostedPlugin plugin;
    plugin->prepareToPlay (48000.0, 512);
    ASSERT_TRUE (plugin->hasEditor());
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    EXPECT_EQ (editor->getWidth(), 1000);
    EXPECT_EQ (editor->getHeight(), 660);
    {
        HostWindow window (*editor);
        ASSERT_TRUE (dispatchUntil ([&] { return editor->isShowing(); }, 5000));
        dispatchFor (600); // the plug-in's window maps and paints

        const struct { int w, h; const char* name; } sizes[] = {
            { 1000, 660, "hosted-editor-1000x660" },
            { 800, 528, "hosted-editor-800x528" },
            { 2500, 1650, "hosted-editor-2500x1650" },
            { 1200, 700, "hosted-editor-1200x700" },
        };
        for (const auto& size : sizes)
        {
            SCOPED_TRACE (size.name);
            editor->setSize (size.w, size.h);
            ASSERT_TRUE (dispatchUntil ([&] {
                auto xml = pluginStateXml (plugin);
                return xml != nullptr && xml->getIntAttribute ("editorWidth") == size.w
                       && xml->getIntAttribute ("editorHeight") == size.h;
            }, 5000)) << "the plug-in's editor did not take the host's size";
            dispatchFor (500);
            EXPECT_EQ (editor->getBounds().getWidth(), size.w);
            EXPECT_EQ (editor->getBounds().getHeight(), size.h);
#if JUCE_LINUX // the screenshot comes from the X server
            expectEditorPainted (screenshot (size.name), editor->getScreenBounds());
#endif
        }
    }
    editor.reset();

    // A new editor for the same instance opens at the last size.
    std::unique_ptr<juce::AudioProcessorEditor> again (plugin->createEditorIfNeeded());
    ASSERT_NE (again, nullptr);
    EXPECT_EQ (again->getWidth(), 1200);
    EXPECT_EQ (again->getHeight(), 700);
}

#if JUCE_LINUX // the key presses come from xdotool, through the X server
// A freshly opened plug-in window takes the keys at once: the space bar and a digit typed before
// any click switch the output and solo a band, as the host sees its parameters move.
TEST (Vst3EditorWindow, KeysReachTheHostedEditorWithoutAClick)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";

    HostedPlugin plugin;
    plugin->prepareToPlay (48000.0, 512);
    auto& params = plugin->getParameters();
    auto* listen = params[1];
    auto* band = params[4];
    ASSERT_EQ (listen->getName (100), "Mix / Reference");
    ASSERT_EQ (band->getName (100), "Band Solo");
    const auto key = [] (const char* name)
    {
        juce::ChildProcess xdotool;
        return xdotool.start (juce::StringArray { "xdotool", "key", "--clearmodifiers", name }, 0)
               && xdotool.waitForProcessToFinish (10000) && xdotool.getExitCode() == 0;
    };

    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);
    {
        HostWindow window (*editor);
        ASSERT_TRUE (dispatchUntil ([&] { return editor->isShowing(); }, 5000));
        dispatchFor (1000); // the plug-in's window maps and takes the focus

        const auto before = listen->getValue();
        ASSERT_TRUE (key ("space"));
        EXPECT_TRUE (dispatchUntil ([&] { return listen->getValue() != before; }, 5000))
            << "the space bar did not reach the plug-in's editor";
        ASSERT_TRUE (key ("2"));
        EXPECT_TRUE (dispatchUntil ([&] { return std::abs (band->getValue() - 0.5f) < 0.01f; }, 5000))
            << "2 did not solo Low-mid";
    }
    editor.reset();
}
#endif

// Hosts open and close the editor whenever the user likes, while their audio thread processes
// and automation moves parameters from another thread.
TEST (Vst3EditorWindow, OpenedAndClosedRepeatedlyWhileAudioRunsAndParametersMove)
{
    if (! haveDisplay())
        GTEST_SKIP() << "no X display";

    HostedPlugin plugin (48000.0, 256);
    plugin->prepareToPlay (48000.0, 256);
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, nonFinite { 0 };

    std::thread audio ([&] {
        juce::AudioBuffer<float> buffer (2, 256);
        juce::MidiBuffer midi;
        juce::Random rng (11);
        while (! stop.load())
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    buffer.setSample (c, i, (rng.nextFloat() - 0.5f) * 0.5f);
            plugin->processBlock (buffer, midi);
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < 256; ++i)
                    nonFinite += std::isfinite (buffer.getSample (c, i)) ? 0 : 1;
            ++blocks;
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });
    auto automation = std::make_unique<HostAutomation> (plugin, std::chrono::microseconds (500));

    constexpr int settleMs = 250;
    std::mt19937 rng (7);
    for (int round = 0; round < 12; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor (plugin->createEditorIfNeeded());
        ASSERT_NE (editor, nullptr);
        {
            HostWindow window (*editor);
            dispatchFor ((int) (rng() % 80));
            // Sizes inside and outside the limits, as hosts send them.
            editor->setSize (600 + (int) (rng() % 2200), 400 + (int) (rng() % 1500));
            dispatchFor ((int) (rng() % 80));
            if (round % 3 == 0)
                editor->setVisible (false);
            // The host side of JUCE 7's X embedding answers each resize of the plug-in's window
            // with a call-back posted without a guard; it must have run before the host's window
            // goes, or the harness itself reads freed memory.
            dispatchFor (settleMs);
        }
        editor.reset();
        dispatchFor ((int) (rng() % 30));
    }

    stop = true;
    audio.join();
    automation.reset();
    EXPECT_GT (blocks.load(), 10);
    EXPECT_EQ (nonFinite.load(), 0);

    // The instance is still sound: a last editor opens at a size within the limits.
    std::unique_ptr<juce::AudioProcessorEditor> last (plugin->createEditorIfNeeded());
    ASSERT_NE (last, nullptr);
    EXPECT_GE (last->getWidth(), 800);
    EXPECT_LE (last->getWidth(), 2500);
    EXPECT_GE (last->getHeight(), 528);
    EXPECT_LE (last->getHeight(), 1650);
}
