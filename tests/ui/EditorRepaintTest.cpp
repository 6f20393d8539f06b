// What the editor repaints in a real window under X once it has settled: nothing while nothing it
// shows changes, and while a reference plays only the play head's strip and the time text of the
// waveform view. A repaint of a whole panel looks the same as a small one, so only the clip the
// framework paints with tells them apart: a transparent layer over the editor notes it.

#include "support/UiTestSupport.h"
#include "ui/MeridonEditor.h"
#include "ui/PanelTestSupport.h"
#include "ui/WaveformViewProbe.h"

#include <gtest/gtest.h>

#include <set>

using namespace meridon;
using namespace meridon::test;
using namespace travone::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

/** Lies over the whole editor, takes no mouse events and draws nothing; the framework paints it
    with every repaint that reaches the editor, clipped to what is being repainted. */
struct RepaintProbe : juce::Component
{
    RepaintProbe() { setInterceptsMouseClicks (false, false); }

    void paint (juce::Graphics& g) override
    {
        ++paints;
        for (const auto& p : watched)
            if (g.clipRegionIntersects ({ p.x, p.y, 1, 1 }))
                repainted.insert ({ p.x, p.y });
    }

    /** Points of the area, every `step` pixels, whose repainting is recorded. */
    void watch (juce::Rectangle<int> area, int step)
    {
        for (int y = area.getY(); y < area.getBottom(); y += step)
            for (int x = area.getX(); x < area.getRight(); x += step)
                watched.push_back ({ x, y });
    }

    void clear()
    {
        paints = 0;
        repainted.clear();
    }

    int paints = 0;
    std::vector<juce::Point<int>> watched;
    std::set<std::pair<int, int>> repainted;
};

ui::WaveformView& viewOf (MeridonEditor& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* view = dynamic_cast<ui::WaveformView*> (child))
            return *view;
    throw std::runtime_error ("the editor has no waveform view");
}

class EditorRepaint : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (! haveXDisplay())
            GTEST_SKIP() << "needs an X display";

        processor.prepareToPlay (rate, block);
        editor = std::make_unique<MeridonEditor> (processor);
        editor->setSize (1000, 660);

        editor->addAndMakeVisible (probe);
        probe.setBounds (editor->getLocalBounds());

        // Away from the pointer, which earlier tests left somewhere: hovering repaints. The test
        // display is 2600 x 1800.
        const auto pointer = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
        editor->setTopLeftPosition (pointer.x >= 1100 ? 40 : pointer.x + 40, pointer.y >= 760 ? 40 : pointer.y + 40);
        editor->addToDesktop (juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasDropShadow);
        editor->setVisible (true);
        editor->toFront (true);
        ASSERT_TRUE (dispatchUntil ([&] { return editor->isShowing() && probe.paints > 0; }, 5000))
            << "the window never painted";
    }

    void TearDown() override
    {
        if (editor != nullptr)
            editor->removeFromDesktop();
        editor.reset();
    }

    /** Blocks of audio on this thread with the message loop running between them, for about
        `seconds` of audio. */
    void run (double seconds, const juce::AudioBuffer<float>& mix)
    {
        for (int done = 0; done < (int) (seconds * rate); done += 4 * block)
        {
            processAudio (processor, mix, 4 * block, block);
            juce::MessageManager::getInstance()->runDispatchLoopUntil (40);
        }
    }

    MeridonProcessor processor;
    std::unique_ptr<MeridonEditor> editor;
    RepaintProbe probe;
};

TEST_F (EditorRepaint, AnIdleEditorPaintsNothingOnceSettled)
{
    juce::AudioBuffer<float> silence (2, block);
    silence.clear();
    run (1.0, silence);

    probe.clear();
    const auto generation = processor.analysis.resultsGeneration.load();
    run (1.5, silence);
    // The engine went on publishing (after silent passes, with nothing new to show).
    ASSERT_GT (processor.analysis.resultsGeneration.load(), generation);
    EXPECT_EQ (probe.paints, 0);
}

TEST_F (EditorRepaint, APlayingReferenceRepaintsOnlyThePlayHeadAndTheTime)
{
    const auto song = pseudoMusic ((int) (rate * 10.0), 21);
    ASSERT_TRUE (addDecodedReference (processor.library, "song", song, rate));
    processor.parameters.getParameter ("syncMode")->setValueNotifyingHost (0.0f);
    processor.transport.freePlaying.exchange (true);

    auto& view = viewOf (*editor);
    const ui::WaveformViewProbe access { view };
    const auto origin = view.getPosition();
    probe.watch (view.getBounds(), 3);

    juce::AudioBuffer<float> silence (2, block);
    silence.clear();
    run (1.0, silence);
    ASSERT_GT (processor.transport.playPosition.load(), 0) << "the reference does not play";

    probe.clear();
    const auto from = processor.transport.playPosition.load();
    run (0.5, silence);
    const auto to = processor.transport.playPosition.load();

    const auto s = editor->getHeight() / 660.0f;
    const auto left = (float) origin.x + access.secondsToX ((double) from / rate) - 0.75f * s - 3.0f;
    const auto right = (float) origin.x + access.secondsToX ((double) to / rate) + 0.75f * s + 3.0f;
    const auto title = (access.titleArea() + origin).expanded (4, 0); // the text's glyphs may overhang

    const auto well = access.waveformArea() + origin;
    int inStrip = 0, inTitle = 0, elsewhere = 0;
    juce::Point<int> first;
    for (const auto& [x, y] : probe.repainted)
    {
        if ((float) x >= left && (float) x <= right && y < well.getBottom() + juce::roundToInt (6 * s))
            ++inStrip;
        else if (title.contains (x, y))
            ++inTitle;
        else if (elsewhere++ == 0)
            first = { x, y };
    }
    EXPECT_EQ (elsewhere, 0) << "points of the view repainted away from the play head (x " << left << " to " << right
                             << ") and the title row, the first at " << first.toString();
    EXPECT_GT (inStrip, 0) << "the play head was not repainted";
    EXPECT_GT (inTitle, 0) << "the time was not repainted";
}
} // namespace
