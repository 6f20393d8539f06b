#pragma once

#include "engine/MeridonProcessor.h"
#include "ui/ABToggle.h"
#include "ui/AnalysisPanel.h"
#include "ui/BandSoloBar.h"
#include "ui/LoudnessPanel.h"
#include "ui/ReferenceListPanel.h"
#include "ui/Theme.h"
#include "ui/WaveformView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdint>

namespace meridon
{

/** The plug-in's window: theme, the panels' layout, header and footer, the keyboard shortcuts,
    file drop onto the whole window, the status toast and the remembered window size.
    Message thread only; the processor outlives it. */
class MeridonEditor : public juce::AudioProcessorEditor,
                      public juce::FileDragAndDropTarget,
                      public juce::ChangeListener,
                      private juce::Timer
{
public:
    explicit MeridonEditor (MeridonProcessor& p);
    ~MeridonEditor() override;

    /** Shows text near the bottom of the window for 6 seconds, replacing any toast showing. */
    void showStatus (const juce::String& text);

    static constexpr int defaultWidth = 1000, defaultHeight = 660;
    static constexpr int minWidth = 800, minHeight = 528;
    static constexpr int maxWidth = 2500, maxHeight = 1650;
    static constexpr juce::uint32 statusDurationMs = 6000;

    /** Where everything sits for a window of width x height. */
    struct Layout
    {
        float scale = 1.0f;
        int margin = 0;
        juce::Rectangle<int> header, footer, bandSoloBar, referenceList, waveformView, abToggle,
            loudnessPanel, analysisPanel;
    };
    static Layout computeLayout (int width, int height);

    /** The size the editor opens at for a saved size: the default when never saved (or below 1),
        otherwise the saved size clamped to the limits, so a garbled state opens a usable window. */
    static std::pair<int, int> openingSize (std::pair<int, int> saved);

    /** The toast's end test, safe across the millisecond counter's wrap. */
    static bool hasExpired (juce::uint32 nowMs, juce::uint32 expiryMs) noexcept
    {
        return static_cast<std::int32_t> (nowMs - expiryMs) >= 0;
    }

    /** The A/B toggle's reference label: the active entry's name, marked while it loads. */
    static juce::String referenceLabel (ReferenceLibrary& library);

    const juce::String& getStatusText() const noexcept { return statusText; }
    juce::Rectangle<int> getHeaderArea() const noexcept { return headerArea; }
    juce::Rectangle<int> getFooterArea() const noexcept { return footerArea; }
    ui::ABToggle& getABToggle() noexcept { return abToggle; }
    ui::LoudnessPanel& getLoudnessPanel() noexcept { return loudnessPanel; }
    ui::BandSoloBar& getBandSoloBar() noexcept { return bandSoloBar; }

    void mouseDown (const juce::MouseEvent&) override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void focusLost (FocusChangeType) override;
    void paint (juce::Graphics&) override;
    void paintOverChildren (juce::Graphics&) override;
    bool keyPressed (const juce::KeyPress&) override;
    void resized() override;

    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;

private:
    void timerCallback() override;
    void paintBackground (juce::Graphics&);

    MeridonProcessor& audioProcessor;
    ui::Theme theme;
    juce::TooltipWindow tooltipWindow { this, 600 };
    ui::ABToggle abToggle;
    ui::ReferenceListPanel referenceList;
    ui::LoudnessPanel loudnessPanel;
    ui::WaveformView waveformView;
    ui::AnalysisPanel analysisPanel;
    ui::BandSoloBar bandSoloBar;

    juce::Rectangle<int> headerArea, footerArea;
    ui::CachedLayer backgroundLayer;
    juce::String statusText;
    juce::uint32 statusExpiryMs = 0;

    /** Takes the keyboard focus once the editor is on screen: the wrappers make the editor
        visible before its window is mapped, so visibilityChanged comes too early. It tries for a
        short while after the editor first shows, leaves the focus alone when the user is in a
        text field, a menu or a dialog, and asks the system for it only until the window first had
        it (after that, an unfocused window is one the user went away from). */
    class FocusOnShow : private juce::Timer
    {
    public:
        explicit FocusOnShow (juce::Component& c) : editor (c) {}
        void start();

    private:
        void timerCallback() override;

        juce::Component& editor;
        int waitTicks = 0, showingTicks = 0;
        bool windowHadFocus = false;
    };
    FocusOnShow focusOnShow { *this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MeridonEditor)
};

} // namespace meridon
