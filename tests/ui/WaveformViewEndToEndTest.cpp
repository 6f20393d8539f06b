// The waveform view in the real editor, on a processor that plays a real reference file.

#include "engine/AlignmentWorkflow.h"
#include "support/FakePlayHead.h"
#include "support/UiTestSupport.h"
#include "ui/MeridonEditor.h"
#include "ui/WaveformViewProbe.h"

#include <gtest/gtest.h>

using namespace meridon;
using namespace travone::test;
using namespace meridon::test;
using ui::WaveformView;
using ui::WaveformViewProbe;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

ui::WaveformView& viewOf (MeridonEditor& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* view = dynamic_cast<ui::WaveformView*> (child))
            return *view;
    throw std::runtime_error ("the editor has no waveform view");
}

class WaveformEndToEnd : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.setPlayHead (&head);
        processor.prepareToPlay (rate, block);
        editor = std::make_unique<MeridonEditor> (processor);
        editor->setSize (1000, 660);
        view = &viewOf (*editor);
        probe = std::make_unique<WaveformViewProbe> (WaveformViewProbe { *view });
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        dispatchFor (20);
        editor.reset();
    }

    void load (double seconds)
    {
        song = pseudoMusic ((int) (rate * seconds), 21);
        ASSERT_TRUE (addDecodedReference (processor.library, "song", song, rate));
        dispatchFor (50);
    }

    void setSync (bool sync)
    {
        processor.parameters.getParameter ("syncMode")->setValueNotifyingHost (sync ? 1.0f : 0.0f);
        dispatchFor (50); // the view's poll sees the mode
    }

    /** The host runs `seconds` of audio through the processor. In the session, sample s
        carries the song's sample s + sessionOffset (silence outside it). */
    void play (double seconds, std::int64_t sessionOffset = 0)
    {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> b (2, block);
        const auto blocks = (int) std::ceil (seconds * rate / block);
        for (int n = 0; n < blocks; ++n)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                {
                    const auto at = head.samples + i + sessionOffset;
                    b.setSample (c, i, at >= 0 && at < song.getNumSamples() ? song.getSample (c, (int) at) : 0.0f);
                }
            processor.processBlock (b, midi);
            if (head.playing)
                head.samples += block;
            if (n % 64 == 63)
                dispatchFor (2); // the message thread runs alongside: timers, polls
        }
        dispatchFor (50);
    }

    juce::Point<float> at (double seconds) const
    {
        return { probe->secondsToX (seconds), (float) probe->waveformArea().getCentreY() };
    }

    ReferenceLibrary::Entry& entry() { return *processor.library.getActiveEntry(); }

    /** The play head is 1.5 s wide: the pixel nearest to it, among those it may cover. */
    static int distanceToPlayHead (const juce::Image& image, float x, int y)
    {
        const auto c = juce::roundToInt (x);
        return std::min ({ colourDistance (image.getPixelAt (c - 1, y), ui::Palette::textBright),
                           colourDistance (image.getPixelAt (c, y), ui::Palette::textBright),
                           colourDistance (image.getPixelAt (c + 1, y), ui::Palette::textBright) });
    }

    FakePlayHead head;
    MeridonProcessor processor;
    std::unique_ptr<MeridonEditor> editor;
    WaveformView* view = nullptr;
    std::unique_ptr<WaveformViewProbe> probe;
    juce::AudioBuffer<float> song;
};

TEST_F (WaveformEndToEnd, PlayingAdvancesTheViewAndAClickSeeksTheAudio)
{
    load (10.0);
    setSync (false);
    ASSERT_TRUE (processor.transport.freePlaying.load());

    play (2.0);
    const auto position = processor.transport.playPosition.load();
    EXPECT_NEAR ((double) position / rate, 2.0, 0.02);

    // The play head stands where the audio is, the part before it in the reference colour.
    const auto image = snapshot (*view, "waveform-playing-view");
    const auto headX = probe->secondsToX ((double) position / rate);
    const auto px = juce::roundToInt (headX);
    const auto y = probe->waveformArea().getCentreY();
    EXPECT_LE (distanceToPlayHead (image, headX, y), 10);
    // Played and unplayed, the RMS core is drawn opaque on the centre line.
    EXPECT_LE (colourDistance (image.getPixelAt (px - 40, y), ui::Palette::reference), 6);
    EXPECT_LE (colourDistance (image.getPixelAt (px + 40, y), ui::Palette::textSecondary), 40);

    // A click lands in the audio at the next block.
    clickOn (*view, at (7.0));
    const auto target = std::llrint (rate * probe->xToSeconds (at (7.0).x));
    play (block / rate);
    EXPECT_EQ (processor.getPlayer().position, target + block);

    // The pause button stops the audio: the position stays.
    clickOn (probe->play(), { 5.0f, 5.0f });
    play (0.2);
    const auto paused = processor.transport.playPosition.load();
    play (0.2);
    EXPECT_EQ (processor.transport.playPosition.load(), paused);
    EXPECT_FALSE (probe->play().playing);
}

TEST_F (WaveformEndToEnd, ALoopDrawnWithTheMouseIsTheLoopTheAudioPlaysAndAMarkerRecallsIt)
{
    load (10.0);
    setSync (false);
    dragOn (*view, at (2.0), at (3.0));
    const auto loop = entry().loop;
    ASSERT_TRUE (loop.isSet);
    const auto start = std::llrint (rate * loop.start), end = std::llrint (rate * loop.end);
    EXPECT_EQ (processor.transport.loopRegion.load(), ReferenceTransport::packLoop ((std::uint32_t) start, (std::uint32_t) end));

    // Played for longer than the loop, the audio stays inside it.
    for (int i = 0; i < 6; ++i)
    {
        play (0.5);
        const auto p = processor.getPlayer().position;
        EXPECT_GE (p, start);
        EXPECT_LT (p, end);
    }

    // Saved to marker 1, replaced by another loop, then recalled: the audio jumps to its start.
    const juce::Point<float> centre (13.0f, 12.0f);
    clickOn (probe->marker (0), centre);
    EXPECT_EQ (editor->getStatusText(), "Loop saved to marker 1");
    dragOn (*view, at (6.0), at (8.0));
    dispatchFor (50);
    EXPECT_FALSE (probe->marker (0).isCurrent);
    play (0.3);
    EXPECT_GE (processor.getPlayer().position, std::llrint (rate * entry().loop.start));

    clickOn (probe->marker (0), centre);
    play (block / rate);
    EXPECT_EQ (processor.getPlayer().position, start + block);
    EXPECT_EQ (processor.transport.loopRegion.load(), ReferenceTransport::packLoop ((std::uint32_t) start, (std::uint32_t) end));
    EXPECT_TRUE (probe->marker (0).isCurrent);
}

TEST_F (WaveformEndToEnd, AlignToSessionStoresTheOffsetAndAnnouncesItOnce)
{
    load (30.0);
    setSync (true);
    juce::StringArray toasts;
    view->onMessage = [this, &toasts] (const juce::String& text)
    {
        toasts.add (text);
        editor->showStatus (text);
    };

    // The session's time 0 falls 4.5 s into the song; the host plays from 1 s in.
    const std::int64_t offset = 216000;
    head.playing = true;
    head.samples = 48000;
    ASSERT_TRUE (probe->align().isVisible());
    clickOn (probe->align(), { 5.0f, 5.0f });
    ASSERT_EQ (processor.getAlignStatus().state, AlignState::listening);
    EXPECT_EQ (probe->align().getButtonText(), "Cancel");

    play (5.0, offset);
    const auto listening = probe->statusText();
    EXPECT_TRUE (listening.startsWith ("Listening ")) << listening;
    EXPECT_GT (listening.fromFirstOccurrenceOf ("Listening ", false, false).getIntValue(), 0) << listening;

    play (11.0, offset);
    ASSERT_TRUE (dispatchUntil ([&] { return processor.getAlignStatus().state == AlignState::aligned; }, 60000))
        << processor.getAlignStatus().message;
    dispatchFor (200); // several polls

    EXPECT_NEAR (entry().syncOffset, (double) offset / rate, 1.0e-9);
    EXPECT_GT (entry().alignConfidence, 0.5f);
    const auto message = AlignmentWorkflow::alignedMessage (entry().syncOffset, entry().alignConfidence);
    EXPECT_EQ (toasts, juce::StringArray (message));
    EXPECT_EQ (editor->getStatusText(), message);
    EXPECT_EQ (probe->align().getButtonText(), "Align to session");
    EXPECT_TRUE (probe->statusText().startsWith ("Following host  |  aligned +4.500 s (")) << probe->statusText();

    // "Clear alignment" from the button's own menu, through the real popup.
    auto& align = probe->align();
    view->mouseDown (mouseEvent (align, { 5.0f, 5.0f }, { 5.0f, 5.0f }, rightButton, &align));
    ASSERT_TRUE (chooseInOpenMenu (1));
    ASSERT_TRUE (dispatchUntil ([&] { return entry().alignConfidence == 0.0f; }, 2000));
    EXPECT_EQ (entry().syncOffset, 0.0);
    EXPECT_EQ (processor.getAlignStatus().state, AlignState::aligned); // a right-click never restarts it
}

//==============================================================================
struct ShotCase
{
    int width, height;
};

class WaveformScreens : public WaveformEndToEnd,
                        public ::testing::WithParamInterface<ShotCase> {};

TEST_P (WaveformScreens, FreeAndSyncWithALoopAndMarkers)
{
    const auto [w, h] = GetParam();
    load (12.0);
    editor->setSize (w, h);
    const auto origin = view->getPosition();
    const auto s = (float) std::min (h / 660.0, w / 1000.0);
    const auto size = juce::String (w) + "x" + juce::String (h);

    processor.library.setLoop (0, { 3.0, 5.0, true });
    processor.library.setMarker (0, 0, { 3.0, 5.0, true });   // the loop playing: solid
    processor.library.setMarker (0, 2, { 8.0, 9.0, true });   // set, not playing: faint
    processor.transport.playPosition = (std::int64_t) (4.0 * rate);
    setSync (false);
    auto image = snapshot (*editor, "waveform-free-" + size);

    const auto wave = probe->waveformArea() + origin;
    const auto inLoop = juce::Point<int> (origin.x + juce::roundToInt (probe->secondsToX (3.5)), wave.getY() + 2);
    const auto outside = juce::Point<int> (origin.x + juce::roundToInt (probe->secondsToX (6.5)), wave.getY() + 2);
    // Above the waveform's bars, the lit loop band tints the well pink; outside it does not.
    EXPECT_GT (image.getPixelAt (inLoop.x, inLoop.y).getRed(), image.getPixelAt (outside.x, outside.y).getRed() + 8);
    // Marker 1 is the loop playing: solid pink with its number in the background colour.
    const auto m1 = probe->marker (0).getBounds() + origin;
    EXPECT_LE (colourDistance (image.getPixelAt (m1.getX() + juce::roundToInt (5 * s), m1.getCentreY()), ui::Palette::reference), 10);
    EXPECT_TRUE (regionHasPixelUnlike (image, m1.reduced (juce::roundToInt (6 * s)), ui::Palette::reference, 60));
    // Marker 2 is empty: no fill inside its outline.
    const auto m2 = probe->marker (1).getBounds() + origin;
    EXPECT_GT (colourDistance (image.getPixelAt (m2.getX() + juce::roundToInt (5 * s), m2.getCentreY()), ui::Palette::reference), 100);
    // The Loop switch is there and on; the play head at 4 s is bright.
    EXPECT_TRUE (probe->loop().isVisible());
    EXPECT_LE (distanceToPlayHead (image, (float) origin.x + probe->secondsToX (4.0), wave.getCentreY()), 40);
    // The time is printed at the right of the title row.
    const auto title = probe->titleArea() + origin;
    EXPECT_TRUE (regionHasPixelUnlike (image, title.withTrimmedLeft (title.getWidth() - juce::roundToInt (60 * s)),
                                       ui::Palette::panelTop, 80));

    const auto litRed = image.getPixelAt (inLoop.x, inLoop.y).getRed();
    setSync (true);
    processor.transport.hostPositionValid = true;
    processor.transport.hostPlaying = false;
    dispatchFor (50);
    image = snapshot (*editor, "waveform-sync-" + size);
    EXPECT_FALSE (probe->loop().isVisible());
    EXPECT_TRUE (probe->align().isVisible());
    // The loop is faint in Sync and no longer tints the well as much.
    EXPECT_LT (image.getPixelAt (inLoop.x, inLoop.y).getRed(), litRed);
    // The status line is drawn between the Align button and the markers.
    const auto row = probe->controlsArea() + origin;
    const auto alignRight = probe->align().getRight() + origin.x;
    const juce::Rectangle<int> status (alignRight + juce::roundToInt (10 * s), row.getY(),
                                       juce::roundToInt (80 * s), row.getHeight());
    EXPECT_TRUE (regionHasPixelUnlike (image, status, ui::Palette::panelBottom, 30));
    EXPECT_EQ (probe->statusText(), "Waiting for host to play");
}

INSTANTIATE_TEST_SUITE_P (Sizes, WaveformScreens,
                          ::testing::Values (ShotCase { 800, 528 }, ShotCase { 1000, 660 }, ShotCase { 2500, 1650 }),
                          [] (const auto& p) { return std::to_string (p.param.width) + "x" + std::to_string (p.param.height); });

// A loop stored past the end of the file (the file was relocated to a shorter one) is drawn up
// to the end of the well and not beyond: right of the well the view looks as without a loop.
TEST_P (WaveformScreens, ALoopPastTheEndOfTheFileStaysInsideTheWell)
{
    const auto [w, h] = GetParam();
    load (10.0);
    editor->setSize (w, h);
    const auto s = (float) std::min (h / 660.0, w / 1000.0);
    setSync (false);
    const auto without = snapshot (*view, "waveform-no-loop-" + juce::String (w) + "x" + juce::String (h));

    processor.library.setLoop (0, { 8.0, 14.0, true });
    ASSERT_TRUE (entry().loop.isSet);
    ASSERT_GT (entry().loop.end, 10.0);
    view->repaint();
    const auto with = snapshot (*view, "waveform-loop-past-end-" + juce::String (w) + "x" + juce::String (h));

    const auto wave = probe->waveformArea();
    const auto wellRight = juce::roundToInt ((float) wave.getRight() + 4.0f * s) + 1;
    const juce::Rectangle<int> beside (wellRight, wave.getY() - juce::roundToInt (4.0f * s), view->getWidth() - wellRight,
                                       wave.getHeight() + juce::roundToInt (8.0f * s));
    for (int y = beside.getY(); y < beside.getBottom(); ++y)
        for (int x = beside.getX(); x < beside.getRight(); ++x)
            ASSERT_EQ (with.getPixelAt (x, y).getARGB(), without.getPixelAt (x, y).getARGB()) << "loop drawn at " << x << "," << y;

    // Inside the well the band still reaches its right end.
    const juce::Point<int> nearEnd (wave.getRight() - 2, wave.getY() + 1);
    EXPECT_GT (with.getPixelAt (nearEnd.x, nearEnd.y).getRed(), without.getPixelAt (nearEnd.x, nearEnd.y).getRed() + 8);
}

TEST_F (WaveformEndToEnd, EmptyAndLoadingWellsSayWhy)
{
    // No reference: the hint in the well, no play head or time.
    auto image = snapshot (*editor, "waveform-empty-1000x660");
    const auto origin = view->getPosition();
    const auto wave = probe->waveformArea() + origin;
    EXPECT_TRUE (regionHasPixelUnlike (image, wave.withSizeKeepingCentre (200, 14), ui::Palette::background, 40));
    EXPECT_FALSE (probe->play().isEnabled());
    const auto title = probe->titleArea() + origin;
    EXPECT_FALSE (regionHasPixelUnlike (image, title.withTrimmedLeft (title.getWidth() - 60).reduced (0, 4),
                                        ui::Palette::panelTop, 30));
}

} // namespace

namespace
{
TEST_F (WaveformEndToEnd, TheTooltipExplainsTheWellInEachModeAndNothingElsewhere)
{
    editor->addToDesktop (0);
    editor->setTopLeftPosition (40, 40);
    editor->setVisible (true);
    const auto pointAt = [this] (juce::Point<int> local)
    {
        juce::Desktop::setMousePosition (view->localPointToGlobal (local));
        dispatchFor (20);
    };
    const auto inWell = probe->waveformArea().getCentre();

    pointAt (inWell);
    EXPECT_TRUE (view->getTooltip().isEmpty()); // no reference yet

    load (10.0);
    setSync (false);
    pointAt (inWell);
    EXPECT_EQ (view->getTooltip(), "Click to jump. Drag to make a loop, then drag its edges or middle to change it. Right-click for more.");
    setSync (true);
    EXPECT_EQ (view->getTooltip(), "Sync mode: the reference follows your DAW's transport. You can still edit loops and markers.");
    // The extended hit area above the well is not the well.
    pointAt ({ inWell.x, probe->waveformArea().getY() - 2 });
    EXPECT_TRUE (view->getTooltip().isEmpty());
    editor->removeFromDesktop();
    juce::Desktop::setMousePosition ({ 2590, 1790 }); // out of the way of other windows' tests
}
} // namespace
