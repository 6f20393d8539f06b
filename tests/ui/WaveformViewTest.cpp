#include "support/UiTestSupport.h"
#include "ui/WaveformViewProbe.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace meridon;
using namespace travone::test;
using ui::WaveformView;
using ui::WaveformViewProbe;

namespace
{
constexpr double rate = 48000.0;

/** The view alone at its default editor size (scale 1), on a prepared processor. */
class WaveformViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor.prepareToPlay (rate, 512);
        view.setLookAndFeel (&theme);
        view.setSize (710, 175);
        view.onMessage = [this] (const juce::String& text) { messages.add (text); };
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        dispatchFor (20);
        view.setLookAndFeel (nullptr);
    }

    /** A 10 s reference, decoded and active. */
    void load (const juce::String& name = "song", double seconds = 10.0)
    {
        ASSERT_TRUE (addDecodedReference (processor.library, name, pseudoMusic ((int) (rate * seconds), 7), rate));
    }

    ReferenceLibrary::Entry& entry() { return *processor.library.getActiveEntry(); }

    void setSync (bool sync)
    {
        processor.parameters.getParameter ("syncMode")->setValueNotifyingHost (sync ? 1.0f : 0.0f);
        probe.updateControls();
    }

    juce::Point<float> at (double seconds) const
    {
        return { probe.secondsToX (seconds), (float) probe.waveformArea().getCentreY() };
    }

    std::int64_t takeSeek() { return processor.transport.seekRequest.exchange (ReferenceTransport::noSeek); }

    MeridonProcessor processor;
    ui::Theme theme;
    WaveformView view { processor };
    WaveformViewProbe probe { view };
    juce::StringArray messages;
};

void expectLoop (const LoopRegion& loop, double start, double end, double tolerance = 0.002)
{
    EXPECT_TRUE (loop.isSet);
    EXPECT_NEAR (loop.start, start, tolerance);
    EXPECT_NEAR (loop.end, end, tolerance);
}

//==============================================================================
TEST_F (WaveformViewTest, LayoutAtScaleOne)
{
    EXPECT_EQ (probe.titleArea(), juce::Rectangle<int> (12, 0, 686, 30));
    EXPECT_EQ (probe.waveformArea(), juce::Rectangle<int> (12, 32, 686, 105));
    EXPECT_EQ (probe.controlsArea(), juce::Rectangle<int> (10, 145, 690, 24));

    EXPECT_EQ (probe.play().getBounds(), juce::Rectangle<int> (10, 145, 28, 24));
    EXPECT_EQ (probe.selector().getBounds(), juce::Rectangle<int> (46, 145, 96, 24));
    // The Align button and the Loop switch share one place.
    EXPECT_EQ (probe.loop().getBounds(), juce::Rectangle<int> (154, 145, 78, 24));
    EXPECT_EQ (probe.align().getBounds(), juce::Rectangle<int> (154, 145, 118, 24));
    // Markers read 1, 2, 3 from left to right at the right end.
    EXPECT_EQ (probe.marker (0).getBounds(), juce::Rectangle<int> (618, 145, 26, 24));
    EXPECT_EQ (probe.marker (1).getBounds(), juce::Rectangle<int> (646, 145, 26, 24));
    EXPECT_EQ (probe.marker (2).getBounds(), juce::Rectangle<int> (674, 145, 26, 24));

    // A view too small for its rows leaves nothing negative.
    view.setSize (20, 20);
    EXPECT_GE (probe.waveformArea().getWidth(), 0);
    EXPECT_GE (probe.waveformArea().getHeight(), 0);
    EXPECT_GE (probe.controlsArea().getHeight(), 0);
}

TEST_F (WaveformViewTest, TimeMappingClampsAndCopesWithNoLength)
{
    // Without a reference there is no length: every x is 0 s and every time the left edge.
    EXPECT_EQ (probe.xToSeconds (400.0f), 0.0);
    EXPECT_EQ (probe.secondsToX (5.0), 12.0f);

    load();
    struct Case { float x; double seconds; };
    for (const auto c : { Case { 12.0f, 0.0 }, Case { 355.0f, 5.0 }, Case { 698.0f, 10.0 },
                          Case { -50.0f, 0.0 }, Case { 5000.0f, 10.0 } })
        EXPECT_NEAR (probe.xToSeconds (c.x), c.seconds, 1e-9) << c.x;

    EXPECT_FLOAT_EQ (probe.secondsToX (0.0), 12.0f);
    EXPECT_FLOAT_EQ (probe.secondsToX (2.5), 12.0f + 686.0f / 4.0f);
    // Times past the end map past the well (the loop of a longer file is drawn beyond it).
    EXPECT_FLOAT_EQ (probe.secondsToX (20.0), 12.0f + 2.0f * 686.0f);
}

TEST (WaveformViewFormat, TimeTable)
{
    struct Case { double seconds; const char* text; };
    const Case cases[] = {
        { 0.0, "0:00.0" }, { 5.0, "0:05.0" }, { 65.27, "1:05.3" }, { 600.0, "10:00.0" }, { -2.0, "0:00.0" },
        { 185.27, "3:05.3" }, { 0.04, "0:00.0" }, { 9.96, "0:10.0" },
        // Tenths are rounded before the minute is split off: never "0:60.0".
        { 59.97, "1:00.0" }, { 599.96, "10:00.0" },
        // Nonsense stays printable.
        { std::numeric_limits<double>::quiet_NaN(), "0:00.0" },
        { -std::numeric_limits<double>::infinity(), "0:00.0" },
        { std::numeric_limits<double>::infinity(), "9999:59.9" },
        { 1.0e300, "9999:59.9" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (WaveformView::formatTime (c.seconds), c.text) << c.seconds;
}

//==============================================================================
struct OverviewCase
{
    const char* name;
    std::vector<float> peak, rms;
    int width;
    std::vector<std::pair<int, int>> rows; // per column: first and last row of the bar
};

class RenderWaveform : public ::testing::TestWithParam<OverviewCase> {};

TEST_P (RenderWaveform, OneBarPerColumnAboutTheCentreLine)
{
    const auto& c = GetParam();
    WaveformOverview ov;
    ov.sampleRate = rate;
    ov.peak = c.peak;
    ov.rms = c.rms;
    ov.numSamples = (std::int64_t) c.peak.size() * WaveformOverview::samplesPerBin;

    // 20 rows: the centre line lies between rows 9 and 10, so the bars checked cover whole rows.
    const int height = 20;
    const auto image = WaveformView::renderWaveform (ov, c.width, height, juce::Colours::red, juce::Colours::blue);
    ASSERT_EQ (image.getWidth(), c.width);
    ASSERT_EQ (image.getHeight(), height);

    for (int x = 0; x < c.width; ++x)
    {
        const auto [first, last] = c.rows[(size_t) x];
        EXPECT_EQ (image.getPixelAt (x, first).getAlpha(), 255) << c.name << " column " << x;
        EXPECT_EQ (image.getPixelAt (x, last).getAlpha(), 255) << c.name << " column " << x;
        if (first > 0)
        {
            EXPECT_EQ (image.getPixelAt (x, first - 1).getAlpha(), 0) << c.name << " column " << x;
        }
        if (last < height - 1)
        {
            EXPECT_EQ (image.getPixelAt (x, last + 1).getAlpha(), 0) << c.name << " column " << x;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (
    Overviews, RenderWaveform,
    ::testing::Values (
        // Fewer bins than columns: neighbouring columns repeat a bin.
        OverviewCase { "fewer", { 1.0f, 0.5f }, { 0.0f, 0.0f }, 4, { { 0, 19 }, { 0, 19 }, { 5, 14 }, { 5, 14 } } },
        // More bins than columns: each column shows the largest of its bins.
        OverviewCase { "more", { 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.5f, 0.0f, 0.0f }, std::vector<float> (8, 0.0f), 2,
                       { { 0, 19 }, { 5, 14 } } },
        // Peaks beyond full scale are drawn at full height, no further.
        OverviewCase { "clipped", { 3.0f }, { 0.0f }, 1, { { 0, 19 } } },
        // Silence: still one pixel at the centre line.
        OverviewCase { "silence", { 0.0f, 0.0f, 0.0f }, { 0.0f, 0.0f, 0.0f }, 3, { { 10, 10 }, { 10, 10 }, { 10, 10 } } }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST (RenderWaveformColours, RmsIsDrawnOverThePeakScaledBy141)
{
    WaveformOverview ov;
    ov.sampleRate = rate;
    ov.peak = { 1.0f };
    ov.rms = { 0.5f / 1.41f }; // half the peak's height
    ov.numSamples = WaveformOverview::samplesPerBin;
    const auto image = WaveformView::renderWaveform (ov, 1, 20, juce::Colours::red, juce::Colours::blue);
    for (const int y : { 0, 3, 16, 19 })
        EXPECT_EQ (image.getPixelAt (0, y), juce::Colours::red) << y;
    for (const int y : { 6, 9, 10, 13 })
        EXPECT_EQ (image.getPixelAt (0, y), juce::Colours::blue) << y;
    // A zero-sized well gives no image rather than a failed allocation.
    EXPECT_FALSE (WaveformView::renderWaveform (ov, 0, 21, juce::Colours::red, juce::Colours::blue).isValid());
}

//==============================================================================
// The gesture machine, driven by synthesized mouse events.

TEST_F (WaveformViewTest, AClickSeeksToTheReleasePointInFreeModeOnly)
{
    load();
    setSync (false);
    EXPECT_EQ (takeSeek(), ReferenceTransport::noSeek);

    // Less than 4 pixels of movement is still a click, and seeks where the button went up.
    dragOn (view, at (5.0), at (5.0) + juce::Point<float> (3.0f, 0.0f));
    const auto expected = std::llrint (rate * probe.xToSeconds (at (5.0).x + 3.0f));
    EXPECT_EQ (takeSeek(), expected);
    EXPECT_FALSE (entry().loop.isSet);
    EXPECT_TRUE (messages.isEmpty());

    setSync (true);
    clickOn (view, at (2.0));
    EXPECT_EQ (takeSeek(), ReferenceTransport::noSeek);
    EXPECT_EQ (messages, juce::StringArray ("Sync mode follows your DAW's transport. Switch to Free to seek."));

    // Outside the well (the title row) a press is nothing at all.
    setSync (false);
    clickOn (view, { 300.0f, 10.0f });
    EXPECT_EQ (takeSeek(), ReferenceTransport::noSeek);
}

TEST_F (WaveformViewTest, BeforeThePrepareAClickSeeksNothingAndSaysNothing)
{
    load();
    setSync (false);
    processor.publishedSampleRate = 0.0;
    clickOn (view, at (5.0));
    EXPECT_EQ (takeSeek(), ReferenceTransport::noSeek);
    EXPECT_TRUE (messages.isEmpty());
}

TEST_F (WaveformViewTest, ANewLoopIsStoredWhenLongEnoughAndPlaysFromItsStartInFreeMode)
{
    load();
    setSync (false);

    // Dragged right to left: the ends are ordered.
    dragOn (view, at (4.0), at (2.0));
    expectLoop (entry().loop, 2.0, 4.0);
    EXPECT_TRUE (entry().loopEnabled);
    EXPECT_EQ (takeSeek(), std::llrint (rate * entry().loop.start));
    EXPECT_EQ (probe.dragMode(), WaveformView::none);
    EXPECT_FALSE (probe.previewLoop().isSet);

    // Far enough to start a loop (4.2 px) but only 3 px = 0.044 s wide: dropped, the old loop stays.
    dragOn (view, at (7.0), at (7.0) + juce::Point<float> (3.0f, 3.0f));
    expectLoop (entry().loop, 2.0, 4.0);
    EXPECT_EQ (takeSeek(), ReferenceTransport::noSeek);

    // In Sync mode a loop is still drawn and stored, but the play position is left alone.
    setSync (true);
    dragOn (view, at (6.0), at (8.0));
    expectLoop (entry().loop, 6.0, 8.0);
    EXPECT_EQ (takeSeek(), ReferenceTransport::noSeek);
    EXPECT_TRUE (messages.isEmpty());
}

struct LoopDragCase
{
    const char* name;
    double loopStart, loopEnd;     // the stored loop (may reach past the 10 s track)
    double from, to;               // seconds under the pointer at press and release
    double start, end;             // the stored loop afterwards
    bool seeks;                    // the play position moves to the new start
};

class LoopDrag : public WaveformViewTest,
                 public ::testing::WithParamInterface<LoopDragCase> {};

TEST_P (LoopDrag, MovesAndResizesTheStoredLoop)
{
    const auto& c = GetParam();
    load();
    setSync (false);
    processor.library.setLoop (0, { c.loopStart, c.loopEnd, true });
    takeSeek();

    auto from = at (c.from), to = at (c.to);
    to.y = from.y;
    dragOn (view, from, to);
    expectLoop (entry().loop, c.start, c.end);
    const auto seek = takeSeek();
    if (c.seeks)
        EXPECT_EQ (seek, std::llrint (rate * entry().loop.start));
    else
        EXPECT_EQ (seek, ReferenceTransport::noSeek);
}

INSTANTIATE_TEST_SUITE_P (
    Gestures, LoopDrag,
    ::testing::Values (
        // The middle moves the loop and keeps its length; it stops at the track's ends.
        LoopDragCase { "moveRight", 4.0, 6.0, 5.0, 6.5, 5.5, 7.5, true },
        LoopDragCase { "moveStopsAtEnd", 4.0, 6.0, 5.0, 9.8, 8.0, 10.0, true },
        LoopDragCase { "moveStopsAtZero", 4.0, 6.0, 5.0, 0.2, 0.0, 2.0, true },
        // An edge resizes without moving the play position; crossing the other edge swaps the ends.
        LoopDragCase { "startEdge", 4.0, 6.0, 4.0, 3.0, 3.0, 6.0, false },
        LoopDragCase { "startEdgeCrosses", 4.0, 6.0, 4.0, 7.0, 6.0, 7.0, false },
        LoopDragCase { "endEdgeCrosses", 4.0, 6.0, 6.0, 3.0, 3.0, 4.0, false },
        // Outside the loop a drag draws a new one.
        LoopDragCase { "newOutside", 4.0, 6.0, 7.0, 9.0, 7.0, 9.0, true },
        // A loop stored for a longer file: cut to the track at the press, so a small move
        // neither jumps it back inside nor lets the end shrink it.
        LoopDragCase { "pastEndSmallMoveRight", 8.0, 12.0, 9.0, 9.2, 8.0, 10.0, true },
        LoopDragCase { "pastEndMoveLeft", 8.0, 12.0, 9.0, 8.0, 7.0, 9.0, true },
        LoopDragCase { "longerThanTrack", 0.0, 12.0, 5.0, 6.0, 0.0, 10.0, true }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST_F (WaveformViewTest, HitTestingPrefersTheStartEdgeAndTestsTheStoredLoop)
{
    load();
    const auto y = (float) probe.waveformArea().getCentreY();
    // No loop: everything starts a new one.
    EXPECT_EQ (probe.hitTestLoop ({ probe.secondsToX (5.0), y }), WaveformView::newLoop);

    // A loop 4 px wide: a press in its middle is within 6 px of both edges and grabs the start.
    const auto sx = probe.secondsToX (5.0);
    processor.library.setLoop (0, { 5.0, probe.xToSeconds (sx + 4.0f), true });
    EXPECT_EQ (probe.hitTestLoop ({ sx + 2.0f, y }), WaveformView::startEdge);
    EXPECT_EQ (probe.hitTestLoop ({ sx + 9.0f, y }), WaveformView::endEdge);
    EXPECT_EQ (probe.hitTestLoop ({ sx + 20.0f, y }), WaveformView::newLoop);

    // While dragging, the preview is drawn lit but the stored loop is what the pointer tests.
    processor.library.setLoop (0, { 2.0, 4.0, true });
    view.mouseDown (mouseEvent (view, at (3.0), at (3.0), leftButton));
    EXPECT_EQ (probe.dragMode(), WaveformView::click);
    view.mouseDrag (mouseEvent (view, at (3.5), at (3.0), leftButton));
    EXPECT_EQ (probe.dragMode(), WaveformView::moveLoop);
    expectLoop (probe.previewLoop(), 2.5, 4.5);
    expectLoop (entry().loop, 2.0, 4.0);
    EXPECT_EQ (probe.hitTestLoop (at (2.0)), WaveformView::startEdge);
    view.mouseUp (mouseEvent (view, at (3.5), at (3.0), leftButton));
}

TEST_F (WaveformViewTest, ARightPressOpensTheMenuAndNeverSeeks)
{
    load();
    setSync (false);
    ASSERT_EQ (openMenus(), 0);
    view.mouseDown (mouseEvent (view, at (5.0), at (5.0), rightButton));
    EXPECT_EQ (openMenus(), 1);
    EXPECT_EQ (probe.dragMode(), WaveformView::none);
    view.mouseDrag (mouseEvent (view, at (7.0), at (5.0), rightButton));
    view.mouseUp (mouseEvent (view, at (7.0), at (5.0), rightButton));
    EXPECT_EQ (takeSeek(), ReferenceTransport::noSeek);
    EXPECT_FALSE (entry().loop.isSet);

    // Without a reference the well ignores every press, the menu included.
    juce::PopupMenu::dismissAllActiveMenus();
    dispatchFor (20);
    processor.library.remove (0);
    view.mouseDown (mouseEvent (view, at (5.0), at (5.0), rightButton));
    EXPECT_EQ (openMenus(), 0);
}

TEST_F (WaveformViewTest, TheWaveformMenuActsThroughTheRealPopup)
{
    load();
    setSync (false);
    takeSeek();
    // No loop: the first enabled item is "Loop whole track"; it loops all of it and does not seek.
    view.mouseDown (mouseEvent (view, at (5.0), at (5.0), rightButton));
    ASSERT_TRUE (chooseInOpenMenu (1));
    ASSERT_TRUE (dispatchUntil ([&] { return entry().loop.isSet; }, 2000));
    expectLoop (entry().loop, 0.0, 10.0, 1e-9);
    EXPECT_EQ (takeSeek(), ReferenceTransport::noSeek);

    // A choice made after the view is gone does nothing.
    auto doomed = std::make_unique<WaveformView> (processor);
    doomed->setLookAndFeel (&theme);
    doomed->setSize (710, 175);
    WaveformViewProbe doomedProbe { *doomed };
    const auto p = juce::Point<float> (doomedProbe.secondsToX (5.0), (float) doomedProbe.waveformArea().getCentreY());
    doomed->mouseDown (mouseEvent (*doomed, p, p, rightButton));
    ASSERT_EQ (openMenus(), 1);
    doomed->setLookAndFeel (nullptr);
    doomed.reset();
    chooseInOpenMenu (1); // "Clear loop", now enabled
    dispatchFor (50);
    EXPECT_TRUE (entry().loop.isSet);
}

//==============================================================================
// Controls

struct ControlCase
{
    const char* name;
    bool entry, loop, loopEnabled, audio, sync, hostPlaying, freePlaying;
    bool playEnabled, playing, loopSwitchEnabled, loopSwitchVisible, loopSwitchOn, alignVisible, alignEnabled;
};

class Controls : public WaveformViewTest,
                 public ::testing::WithParamInterface<ControlCase> {};

TEST_P (Controls, FollowTheModeTheTransportAndTheEntry)
{
    const auto& c = GetParam();
    if (c.entry)
    {
        load();
        if (c.loop)
            processor.library.setLoop (0, { 1.0, 2.0, true });
        processor.library.setLoopEnabled (0, c.loopEnabled);
        if (! c.audio)
            entry().audio = nullptr; // evicted to save memory; the overview stays
    }
    processor.transport.hostPlaying = c.hostPlaying;
    processor.transport.freePlaying = c.freePlaying;
    setSync (c.sync);

    EXPECT_EQ (probe.play().isEnabled(), c.playEnabled);
    EXPECT_EQ (probe.play().playing, c.playing);
    EXPECT_EQ (probe.loop().isEnabled(), c.loopSwitchEnabled);
    EXPECT_EQ (probe.loop().isVisible(), c.loopSwitchVisible);
    EXPECT_EQ (probe.loop().getToggleState(), c.loopSwitchOn);
    EXPECT_EQ (probe.align().isVisible(), c.alignVisible);
    EXPECT_EQ (probe.align().isEnabled(), c.alignEnabled);
    EXPECT_EQ (probe.align().getButtonText(), "Align to session");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (probe.marker (i).isEnabled(), c.entry);
}

INSTANTIATE_TEST_SUITE_P (
    Table, Controls,
    ::testing::Values (
        //           name             entry  loop   on     audio  sync   hostP  freeP  playE  playing loopE  loopV  loopOn alignV alignE
        ControlCase { "noEntryFree",   false, false, false, false, false, false, true,  false, true,  false, true,  false, false, false },
        ControlCase { "noEntrySync",   false, false, false, false, true,  true,  false, false, true,  false, false, false, true,  false },
        ControlCase { "noLoopFree",    true,  false, false, true,  false, true,  false, true,  false, false, true,  false, false, true },
        ControlCase { "loopOnFree",    true,  true,  true,  true,  false, false, true,  true,  true,  true,  true,  true,  false, true },
        ControlCase { "loopOffFree",   true,  true,  false, true,  false, false, true,  true,  true,  true,  true,  false, false, true },
        ControlCase { "loopOnSync",    true,  true,  true,  true,  true,  false, true,  false, false, false, false, true,  true,  true },
        ControlCase { "hostPlaysSync", true,  false, false, true,  true,  true,  false, false, true,  false, false, false, true,  true },
        ControlCase { "evictedSync",   true,  true,  true,  false, true,  true,  true,  false, true,  false, false, true,  true,  false }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST_F (WaveformViewTest, MarkersShowTheirRegionAndTheOneThatIsPlaying)
{
    load();
    processor.library.setMarker (0, 0, { 1.0, 2.0, true });
    processor.library.setMarker (0, 1, { 10.0, 20.5, true });
    processor.library.setLoop (0, { 1.0, 2.0, true });
    dispatchFor (20); // the library's change message brings the controls up to date
    EXPECT_TRUE (probe.marker (0).isCurrent);
    EXPECT_FALSE (probe.marker (1).isCurrent);
    EXPECT_FALSE (probe.marker (2).region.isSet);

    EXPECT_EQ (probe.marker (1).getTooltip(),
               juce::String (juce::CharPointer_UTF8 ("Marker 2: 0:10.0 \xe2\x80\x93 0:20.5\nClick to loop it. Right-click to overwrite or clear.")));
    EXPECT_EQ (probe.marker (2).getTooltip(), "Empty marker. Click to save the current loop here.");

    // A switched-off loop is not "playing", nor is a loop that differs by a hair.
    processor.library.setLoopEnabled (0, false);
    dispatchFor (20);
    EXPECT_FALSE (probe.marker (0).isCurrent);
    processor.library.setLoop (0, { 1.0, 2.0000001, true });
    dispatchFor (20);
    EXPECT_TRUE (entry().loopEnabled);
    EXPECT_FALSE (probe.marker (0).isCurrent);
}

struct MarkerPressCase
{
    const char* name;
    bool markerSet, loopSet, sync, right;
    const char* message;            // sent to the toast, "" for none
    bool loopBecomesMarker, markerBecomesLoop, seeks, menu;
};

class MarkerPress : public WaveformViewTest,
                    public ::testing::WithParamInterface<MarkerPressCase> {};

TEST_P (MarkerPress, RecallsSavesOrHints)
{
    const auto& c = GetParam();
    load();
    const LoopRegion marker { 6.0, 7.5, true }, loop { 1.0, 3.0, true };
    if (c.markerSet)
        processor.library.setMarker (0, 1, marker);
    if (c.loopSet)
        processor.library.setLoop (0, loop);
    setSync (c.sync);
    takeSeek();

    auto& button = probe.marker (1);
    const juce::Point<float> centre (13.0f, 12.0f);
    button.mouseDown (mouseEvent (button, centre, centre, c.right ? rightButton : leftButton));
    button.mouseUp (mouseEvent (button, centre, centre, c.right ? rightButton : leftButton));

    EXPECT_EQ (messages.joinIntoString ("|"), juce::String (c.message));
    EXPECT_EQ (openMenus(), c.menu ? 1 : 0);
    const auto& m = entry().markers[1];
    if (c.loopBecomesMarker)
    {
        expectLoop (entry().loop, marker.start, marker.end, 0.0);
        EXPECT_TRUE (entry().loopEnabled);
    }
    if (c.markerBecomesLoop)
        expectLoop (m, loop.start, loop.end, 0.0);
    if (! c.markerBecomesLoop && ! c.markerSet)
    {
        EXPECT_FALSE (m.isSet);
    }
    if (! c.loopBecomesMarker)
    {
        EXPECT_EQ (entry().loop.isSet, c.loopSet);
    }
    EXPECT_EQ (takeSeek(), c.seeks ? std::llrint (rate * marker.start) : ReferenceTransport::noSeek);
}

INSTANTIATE_TEST_SUITE_P (
    Table, MarkerPress,
    ::testing::Values (
        MarkerPressCase { "emptyNoLoop", false, false, false, false,
                          "Drag across the waveform to make a loop, then click a marker to save it", false, false, false, false },
        MarkerPressCase { "emptyWithLoop", false, true, false, false, "Loop saved to marker 2", false, true, false, false },
        MarkerPressCase { "setFree", true, true, false, false, "", true, false, true, false },
        MarkerPressCase { "setSync", true, false, true, false, "Marker loaded. Loops play in Free mode.", true, false, true, false },
        MarkerPressCase { "right", true, true, false, true, "", false, false, false, true }),
    [] (const auto& p) { return std::string (p.param.name); });

TEST_F (WaveformViewTest, WithoutAReferenceMarkerPressesDoNothing)
{
    auto& button = probe.marker (0);
    button.mouseDown (mouseEvent (button, { 5.0f, 5.0f }, { 5.0f, 5.0f }, leftButton));
    button.mouseDown (mouseEvent (button, { 5.0f, 5.0f }, { 5.0f, 5.0f }, rightButton));
    EXPECT_TRUE (messages.isEmpty());
    EXPECT_EQ (openMenus(), 0);
}

//==============================================================================
struct StatusCase
{
    bool positionValid, hostPlaying;
    double offset;
    float confidence;
    const char* text;
};

TEST_F (WaveformViewTest, StatusLineTable)
{
    load();
    setSync (true);
    const StatusCase cases[] = {
        { true, true, 0.0, 0.0f, "Following host" },
        { true, false, 0.0, 0.0f, "Waiting for host to play" },
        { false, true, 0.0, 0.0f, "Host gives no position: playing freely" },
        { true, true, 1.25, 0.874f, "Following host  |  aligned +1.250 s (87% match)" },
        { true, false, 0.0, 0.5f, "Waiting for host to play  |  aligned +0.000 s (50% match)" },
        { false, false, -3.0, 0.61f, "Host gives no position: playing freely  |  aligned -3.000 s (61% match)" },
    };
    for (const auto& c : cases)
    {
        processor.transport.hostPositionValid = c.positionValid;
        processor.transport.hostPlaying = c.hostPlaying;
        processor.library.setSyncOffset (0, c.offset, c.confidence);
        EXPECT_EQ (probe.statusText(), c.text);
    }

    ASSERT_TRUE (processor.startAlignment());
    EXPECT_EQ (probe.statusText(), "Listening 0%: play the song in your session");
    processor.cancelAlignment();
    EXPECT_EQ (probe.statusText(), "Host gives no position: playing freely  |  aligned -3.000 s (61% match)");
}

//==============================================================================
struct MenuItem
{
    int id;
    juce::String text;
    bool enabled;
};

std::vector<MenuItem> itemsOf (const juce::PopupMenu& menu)
{
    std::vector<MenuItem> items;
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
    {
        const auto& item = it.getItem();
        if (! item.isSeparator)
        {
            EXPECT_FALSE (item.isTicked) << item.text;
            items.push_back ({ item.itemID, item.text, item.isEnabled });
        }
    }
    return items;
}

void expectItems (const juce::PopupMenu& menu, const std::vector<MenuItem>& expected)
{
    const auto items = itemsOf (menu);
    ASSERT_EQ (items.size(), expected.size());
    for (size_t i = 0; i < items.size(); ++i)
    {
        EXPECT_EQ (items[i].id, expected[i].id);
        EXPECT_EQ (items[i].text, expected[i].text);
        EXPECT_EQ (items[i].enabled, expected[i].enabled) << items[i].text;
    }
}

TEST_F (WaveformViewTest, MenuTextsAndEnabledItems)
{
    load();
    expectItems (probe.contextMenu(), { { 1, "Clear loop", false }, { 2, "Loop whole track", true },
                                        { 10, "Save loop to marker 1", false }, { 11, "Save loop to marker 2", false },
                                        { 12, "Save loop to marker 3", false } });
    expectItems (probe.markerMenu (0), { { 1, "Save current loop here", false }, { 2, "Clear marker", false } });
    expectItems (probe.alignmentMenu(), { { 1, "Clear alignment", false } });

    processor.library.setLoop (0, { 1.0, 2.0, true });
    processor.library.setMarker (0, 2, { 3.0, 4.0, true });
    processor.library.setSyncOffset (0, 1.0, 0.8f);
    expectItems (probe.contextMenu(), { { 1, "Clear loop", true }, { 2, "Loop whole track", true },
                                        { 10, "Save loop to marker 1", true }, { 11, "Save loop to marker 2", true },
                                        { 12, "Save loop to marker 3", true } });
    expectItems (probe.markerMenu (0), { { 1, "Save current loop here", true }, { 2, "Clear marker", false } });
    expectItems (probe.markerMenu (2), { { 1, "Save current loop here", true }, { 2, "Clear marker", true } });
    expectItems (probe.alignmentMenu(), { { 1, "Clear alignment", true } });
}

TEST_F (WaveformViewTest, MenuChoicesActOnTheEntryTheyWereOpenedFor)
{
    load ("first");
    load ("second");
    processor.library.makeActive (0);
    auto& first = processor.library.entries[0];
    const auto firstId = first.id;
    processor.library.setLoop (0, { 1.0, 2.0, true });

    probe.contextChosen (0, firstId); // dismissed
    probe.contextChosen (11, firstId);
    expectLoop (first.markers[1], 1.0, 2.0, 0.0);
    probe.contextChosen (1, firstId);
    EXPECT_FALSE (first.loop.isSet);
    EXPECT_FALSE (first.loopEnabled);
    // Nothing to save once the loop is gone: the marker is kept, not overwritten with nothing.
    probe.contextChosen (11, firstId);
    EXPECT_TRUE (first.markers[1].isSet);

    probe.markerChosen (1, firstId, 0); // no loop now: nothing
    EXPECT_FALSE (first.markers[0].isSet);
    processor.library.setLoop (0, { 4.0, 5.0, true });
    probe.markerChosen (1, firstId, 0);
    expectLoop (first.markers[0], 4.0, 5.0, 0.0);
    probe.markerChosen (2, firstId, 1);
    EXPECT_FALSE (first.markers[1].isSet);

    // Another entry became active while the menu was open: the choice does nothing.
    processor.library.makeActive (1);
    probe.contextChosen (1, firstId);
    probe.contextChosen (2, firstId);
    probe.markerChosen (2, firstId, 0);
    EXPECT_TRUE (first.loop.isSet);
    EXPECT_TRUE (first.markers[0].isSet);
    EXPECT_FALSE (processor.library.entries[1].loop.isSet);

    // The alignment menu keeps no identity: it clears whichever entry is active now.
    first.alignConfidence = 0.9f;
    processor.library.setSyncOffset (1, 2.0, 0.7f);
    probe.alignmentChosen (0);
    EXPECT_EQ (processor.library.entries[1].alignConfidence, 0.7f);
    probe.alignmentChosen (1);
    EXPECT_EQ (processor.library.entries[1].syncOffset, 0.0);
    EXPECT_EQ (processor.library.entries[1].alignConfidence, 0.0f);
    EXPECT_EQ (first.alignConfidence, 0.9f);
}

TEST_F (WaveformViewTest, LoopWholeTrackStoresNothingForATrackTooShort)
{
    load ("blip", 0.03);
    processor.library.setLoop (0, { 0.0, 0.0, false });
    probe.contextChosen (2, entry().id);
    EXPECT_FALSE (entry().loop.isSet);
}

//==============================================================================
// Buttons act on the left button only; a right press is for menus.

TEST_F (WaveformViewTest, RightClicksNeverPlayLoopOrAlign)
{
    load();
    setSync (false);
    processor.library.setLoop (0, { 1.0, 2.0, true });
    processor.transport.freePlaying = false;
    probe.updateControls();

    const auto rightClick = [] (juce::Component& c)
    {
        const juce::Point<float> p (5.0f, 5.0f);
        c.mouseDown (mouseEvent (c, p, p, rightButton));
        c.mouseUp (mouseEvent (c, p, p, rightButton));
    };
    rightClick (probe.play());
    EXPECT_FALSE (processor.transport.freePlaying.load());
    rightClick (probe.loop());
    EXPECT_TRUE (entry().loopEnabled);
    EXPECT_TRUE (probe.loop().getToggleState());

    clickOn (probe.play(), { 5.0f, 5.0f });
    EXPECT_TRUE (processor.transport.freePlaying.load());
    EXPECT_TRUE (probe.play().playing);
    clickOn (probe.loop(), { 5.0f, 5.0f });
    EXPECT_FALSE (entry().loopEnabled);
    EXPECT_TRUE (entry().loop.isSet); // switched off, kept

    // The Align button: the view hears the press as the button's listener and opens its menu.
    setSync (true);
    auto& align = probe.align();
    const juce::Point<float> p (5.0f, 5.0f);
    // In the framework's order: the button's own handler, then its listeners, then the release.
    auto& alignComponent = static_cast<juce::Component&> (align);
    alignComponent.mouseDown (mouseEvent (align, p, p, rightButton));
    view.mouseDown (mouseEvent (align, p, p, rightButton, &align));
    alignComponent.mouseUp (mouseEvent (align, p, p, rightButton));
    EXPECT_EQ (openMenus(), 1);
    EXPECT_EQ (processor.getAlignStatus().state, AlignState::idle);
    EXPECT_EQ (align.getButtonText(), "Align to session");
    juce::PopupMenu::dismissAllActiveMenus();
    dispatchFor (20);

    // A left click starts listening, a second one cancels at once.
    view.mouseDown (mouseEvent (align, p, p, leftButton, &align));
    EXPECT_EQ (openMenus(), 0);
    clickOn (align, p);
    EXPECT_EQ (processor.getAlignStatus().state, AlignState::listening);
    EXPECT_EQ (align.getButtonText(), "Cancel");
    clickOn (align, p);
    EXPECT_EQ (processor.getAlignStatus().state, AlignState::idle);
    EXPECT_EQ (align.getButtonText(), "Align to session");
    EXPECT_TRUE (messages.isEmpty());
}

TEST_F (WaveformViewTest, TheSelectorSetsTheParameterAsOneGestureAndFollowsIt)
{
    auto& selector = probe.selector();
    auto* parameter = processor.parameters.getParameter ("syncMode");
    struct Listener : juce::AudioProcessorParameter::Listener
    {
        int gestures = 0, changes = 0;
        void parameterValueChanged (int, float) override { ++changes; }
        void parameterGestureChanged (int, bool starting) override { gestures += starting ? 1 : 0; }
    } listener;
    parameter->addListener (&listener);

    setSync (true);
    listener = {};
    clickOn (selector, { 10.0f, 12.0f });
    EXPECT_LT (processor.parameters.getRawParameterValue ("syncMode")->load(), 0.5f);
    EXPECT_EQ (selector.selected, 0);
    EXPECT_EQ (listener.gestures, 1);
    // A press on the half already selected sends nothing to the host.
    clickOn (selector, { 20.0f, 12.0f });
    EXPECT_EQ (listener.gestures, 1);
    EXPECT_EQ (listener.changes, 1);
    clickOn (selector, { 95.0f, 12.0f });
    EXPECT_EQ (selector.selected, 1);

    // Changes from elsewhere reach the display.
    parameter->setValueNotifyingHost (0.0f);
    EXPECT_EQ (selector.selected, 0);
    parameter->removeListener (&listener);
    EXPECT_EQ (selector.getTitle(), "Reference Playback");
}

//==============================================================================
TEST_F (WaveformViewTest, ThePollAnnouncesAnEndedAlignmentOnceAndNotOneFromBefore)
{
    load();
    setSync (true);
    processor.publishedSampleRate = 0.0; // refused: "Load a reference first"
    view.timerCallback();                 // the view has polled before the click
    const juce::Point<float> p (5.0f, 5.0f);
    clickOn (probe.align(), p);
    view.timerCallback();
    view.timerCallback();
    EXPECT_EQ (messages, juce::StringArray ("Load a reference first"));

    // A view opened after the failure does not announce it again.
    WaveformView late (processor);
    juce::StringArray lateMessages;
    late.onMessage = [&] (const juce::String& text) { lateMessages.add (text); };
    late.timerCallback();
    EXPECT_TRUE (lateMessages.isEmpty());

    processor.publishedSampleRate = rate;
    ASSERT_TRUE (processor.startAlignment());
    late.timerCallback();
    processor.cancelAlignment();
    late.timerCallback();
    EXPECT_TRUE (lateMessages.isEmpty()); // listening and idle are not results
}

} // namespace
