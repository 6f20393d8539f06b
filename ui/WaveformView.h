#pragma once

#include "engine/MeridonProcessor.h"
#include "ui/Theme.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>

namespace meridon::ui
{

/** The reference transport strip: caption, name and time, the active reference's waveform with
    the played part in the reference colour, the loop band, the play head and the hover line,
    and below them the transport controls and markers. The mouse seeks (Free mode), draws,
    moves and resizes loops, and opens a context menu.

    Message thread only. It reads the processor's atomics and the library directly, writes
    seeks by exchange into the transport and stores loops, markers and offsets through the
    library. The processor outlives the view. */
class WaveformView : public juce::Component,
                     public juce::TooltipClient,
                     public juce::ChangeListener,
                     public juce::Timer
{
public:
    /** A framework button that acts on the left mouse button only: the framework fires a click
        for any button, and a right press on these controls means a menu or nothing. */
    template <class ButtonType>
    class LeftButtonOnly : public ButtonType
    {
    public:
        using ButtonType::ButtonType;

        void mouseDown (const juce::MouseEvent& e) override
        {
            if (e.mods.isLeftButtonDown())
                ButtonType::mouseDown (e);
        }
        void mouseDrag (const juce::MouseEvent& e) override
        {
            if (e.mods.isLeftButtonDown())
                ButtonType::mouseDrag (e);
        }
        // A release carries the buttons that were down before it.
        void mouseUp (const juce::MouseEvent& e) override
        {
            if (e.mods.isLeftButtonDown())
                ButtonType::mouseUp (e);
        }
    };

    /** Play/pause: draws the pause bars while `playing`, else the play triangle. */
    class IconButton : public LeftButtonOnly<juce::Button>
    {
    public:
        explicit IconButton (const juce::String& name);
        void paintButton (juce::Graphics&, bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;

        bool playing = false;
    };

    /** A row of labelled segments bound to a choice parameter; segment i stands for value i. The
        display only follows the parameter: a press sets it as one gesture. */
    class Segmented : public juce::Component,
                      public juce::SettableTooltipClient
    {
    public:
        Segmented (juce::RangedAudioParameter& parameter, juce::StringArray labels);
        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        juce::StringArray labels;
        juce::ParameterAttachment attachment;
        int selected = 0;
    };

    /** One of the three loop markers: filled while it holds a region, solid while that region is
        the loop playing. Presses of any button go to onClick. */
    class MarkerButton : public juce::Component,
                         public juce::TooltipClient
    {
    public:
        explicit MarkerButton (int index);
        void mouseEnter (const juce::MouseEvent&) override;
        void mouseExit (const juce::MouseEvent&) override;
        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;
        juce::String getTooltip() override;

        std::function<void (int, const juce::MouseEvent&)> onClick;
        LoopRegion region;
        bool isCurrent = false;
        int index = 0;
    };

    enum DragMode : int
    {
        none = 0,
        click = 1,
        newLoop = 2,
        startEdge = 3,
        endEdge = 4,
        moveLoop = 5
    };

    explicit WaveformView (MeridonProcessor& processor);
    ~WaveformView() override;

    std::function<void (const juce::String&)> onMessage;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    juce::String getTooltip() override;
    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    /** Minutes, a colon and seconds with one decimal ("1:05.3"); times below 0 or not a number
        read 0:00.0, times beyond what a reference can last read the largest shown. */
    static juce::String formatTime (double seconds);

    /** The overview as one symmetric bar per column: the largest peak of the column's bins, and
        over it the largest RMS times 1.41, each at least one pixel tall. */
    static juce::Image renderWaveform (const WaveformOverview& overview, int width, int height,
                                       juce::Colour peakColour, juce::Colour rmsColour);

private:
    friend struct WaveformViewProbe; // the tests' window into the gesture and control state

    bool isSyncMode() const;
    ReferenceLibrary::Entry* activeEntry() const;
    double referenceLengthSeconds() const;
    double xToSeconds (float x) const;
    float secondsToX (double seconds) const;
    bool inHitArea (int x, int y) const;
    DragMode hitTestLoop (juce::Point<float> position) const;
    void seekTo (double seconds);
    void applyLoop (LoopRegion region, bool seekToStart);
    void updateWaveformImages();
    void sendMessage (const juce::String& text);
    float playHeadX (std::int64_t position) const;
    juce::String timeText (std::int64_t position) const;
    juce::Rectangle<int> playHeadStrip (float x) const;
    juce::Rectangle<int> timeTextArea (const juce::String& text) const;
    void repaintPlayPosition (std::int64_t previousPosition);

    // Controls and their logic.
    void updateControls();
    void playClicked();
    void loopClicked();
    void alignClicked();
    void markerClicked (int index, const juce::MouseEvent& e);
    void showContextMenu();
    void showMarkerMenu (int slot);
    void showAlignmentMenu();
    juce::PopupMenu createContextMenu() const;
    juce::PopupMenu createMarkerMenu (int slot) const;
    juce::PopupMenu createAlignmentMenu() const;
    void contextMenuChosen (int result, const juce::Uuid& entryId);
    void markerMenuChosen (int result, const juce::Uuid& entryId, int slot);
    void alignmentMenuChosen (int result);
    juce::String transportStatusText() const;

    MeridonProcessor& processor;
    ReferenceLibrary& library;
    std::unique_ptr<IconButton> playButton;
    std::unique_ptr<Segmented> syncSelector;
    LeftButtonOnly<juce::ToggleButton> loopToggle { "Loop" };
    LeftButtonOnly<juce::TextButton> alignButton { "Align to session" };
    int lastAlignState = -1;
    int lastAlignPercent = -1;
    std::array<std::unique_ptr<MarkerButton>, ReferenceLibrary::numMarkers> markerButtons;
    juce::Rectangle<int> titleArea, waveformArea, controlsArea;
    juce::Image playedImage, unplayedImage;
    std::shared_ptr<const WaveformOverview> cachedOverview;
    juce::Rectangle<int> cachedArea;
    DragMode dragMode = none;
    LoopRegion previewLoop;
    double dragAnchorSeconds = 0.0;
    double dragLoopStart = 0.0;
    double dragLoopEnd = 0.0;
    float hoverX = -1.0f;
    std::int64_t lastPosition = -1;
    int lastFlags = -1;
    double shownRate = 0.0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WaveformView)
};

} // namespace meridon::ui
