#pragma once

#include "analysis/AnalysisSnapshot.h"
#include "engine/MeridonProcessor.h"
#include "ui/Theme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <vector>

namespace meridon::ui
{

/** The comparison panel: what the background analysis measured of the mix and the active
    reference, as one of three charts (tonal balance, stereo width, dynamics) beside the
    plain-English notes, with Reset, Copy and a notes menu.

    It is a view over the engine's published results: every 66 ms it copies the latest
    AnalysisSnapshot when a new one was published and repaints the parts whose shown values
    changed; painting reads only that copy.
    Message thread only. */
class AnalysisPanel : public juce::Component,
                      private juce::Timer
{
public:
    /** A segmented switch: a pill split into equal segments, one of them highlighted. */
    class Selector : public juce::Component
    {
    public:
        explicit Selector (juce::StringArray itemTexts);

        void mouseDown (const juce::MouseEvent&) override;
        void paint (juce::Graphics&) override;

        /** The segment under x for a selector of the given width: truncated, clamped to the items. */
        static int segmentAt (float x, int width, int numItems) noexcept;

        std::function<void (int)> onChange;
        int selected = 0;
        juce::StringArray items;
    };

    explicit AnalysisPanel (MeridonProcessor& processor);
    ~AnalysisPanel() override;

    /** Puts all notes (all = true) or the current tab's on the clipboard as text and reports it. */
    void copyNotes (bool all);

    /** Receives the confirmation after a copy; set by the editor to its status toast. */
    std::function<void (const juce::String&)> onMessage;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    /** The footer line under the chart. */
    static juce::String footerText (const analysis::AnalysisSnapshot& snapshot, bool liveMode, int tab);

    /** The notes menu's item texts for a tab: "Copy <tab> notes" and "Copy all notes". */
    static juce::StringArray notesMenuItems (int tab);

private:
    friend struct AnalysisPanelTestAccess;

    void timerCallback() override;

    juce::StringArray notesFor (const analysis::AnalysisSnapshot&) const;
    bool chartDiffers (const analysis::AnalysisSnapshot& a, const analysis::AnalysisSnapshot& b) const;
    juce::Rectangle<int> chartRepaintArea() const;

    void showNotesMenu (juce::Point<int> screenPosition);
    void notesMenuChosen (int result);

    void drawNotes (juce::Graphics&, juce::Rectangle<float> area, const juce::StringArray& notes);
    void drawTonalChart (juce::Graphics&, const juce::Rectangle<float>& area);
    void drawLegend (juce::Graphics&, const juce::Rectangle<float>& row);
    void drawStereoChart (juce::Graphics&, const juce::Rectangle<float>& area);
    void drawDynamicsChart (juce::Graphics&, const juce::Rectangle<float>& area);

    MeridonProcessor& processor;
    analysis::AnalysisSnapshot snapshot;
    analysis::AnalysisSnapshot polled; // the poll's copy, compared with what is shown
    juce::uint32 lastGeneration = 0;
    std::unique_ptr<Selector> tabSelector;
    std::unique_ptr<Selector> modeSelector;
    juce::TextButton resetButton;
    juce::TextButton copyButton;
    int currentTab = 0;
    bool liveMode = false;
    juce::Rectangle<int> headerArea, chartArea, notesArea;
    juce::Rectangle<float> tonalPlotArea, tonalDiffArea;
    juce::Point<float> hoverPosition { -1.0f, -1.0f };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AnalysisPanel)
};

/** Whole minutes and two-digit seconds of the rounded seconds: 65.4 gives "1:05". */
juce::String formatMinutesSeconds (double seconds);

// What the three charts share.

/** A polyline through the points; a point whose y is not finite ends a run (a gap). */
void strokeCurve (juce::Graphics& g, const std::vector<juce::Point<float>>& points, juce::Colour colour, float thickness);

/** The value with d decimals (general format for 0) and the U+2212 minus; an en dash when absent. */
juce::String formatChartDb (float value, int decimals);

/** "+" or U+2212 and |value| with d decimals; an en dash when absent. */
juce::String formatChartSignedDb (float value, int decimals);

/** Whole hertz below 1 kHz, else kilohertz with a "k": 150, 1k, 1.5k, 12.3456k. */
juce::String formatFrequency (float hz);

/** The logarithmic axis with 20 Hz at the area's left edge and 20 kHz at its right edge. */
float frequencyToX (float hz, const juce::Rectangle<float>& area);
float xToFrequency (float x, const juce::Rectangle<float>& area);

// The scale rules and texts of each chart, as the charts compute them at every paint.

/** The tonal chart's top line: the loudest finite display level of the valid sides rounded up
    to a multiple of 6, or 0 when there is none. */
float tonalLevelTop (const analysis::SpectrumSnapshot& mix, const analysis::SpectrumSnapshot& reference);

/** The difference strip's half range D: 6 to 18 dB in steps of 3, covering the largest difference. */
float tonalDifferenceRange (const analysis::SpectrumSnapshot& mix, const analysis::SpectrumSnapshot& reference);

/** The display point nearest a frequency, 0 to 239. */
int tonalPointIndex (float hz);

/** The pointer readout: frequency, both levels relative to the top line and, with both, their difference. */
juce::String tonalReadoutText (float hz, float mixRelative, float referenceRelative);

/** Stereo band k's range label: "20–150 Hz", "150–1k Hz", ... */
juce::String stereoBandRangeText (int band);

/** A stereo band's value text: "23%   corr +0.85". */
juce::String stereoValueText (const analysis::StereoBandStats& stats);

/** The length of a stereo bar on a track of the given width: at least a 2 s stub. */
float stereoBarLength (float sideRatio, float trackWidth, float scale);

/** The dynamics chart's level scale over both sides' loudness histories. */
struct DynamicsLevelScale
{
    float top, bottom, step;
};
DynamicsLevelScale dynamicsLevelScale (const analysis::LoudnessSnapshot& mix, const analysis::LoudnessSnapshot& reference);

/** A dynamics row's value text: one decimal, a space and the unit, or an en dash when absent. */
juce::String dynamicsValueText (float value, const juce::String& unit);

/** The length of a dynamics bar for a finite value: at least a 2 s stub, at most the full length. */
float dynamicsBarLength (float value, float fullScale, float fullLength, float scale);

} // namespace meridon::ui
