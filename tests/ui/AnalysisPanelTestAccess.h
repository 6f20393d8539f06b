#pragma once

// Lets the analysis panel's tests reach its view state, hand it a snapshot as a poll would, and
// find the panel inside an editor.

#include "support/UiTestSupport.h"
#include "ui/AnalysisPanel.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace meridon::ui
{

struct AnalysisPanelTestAccess
{
    static analysis::AnalysisSnapshot& snapshot (AnalysisPanel& p) { return p.snapshot; }
    static juce::uint32 lastGeneration (const AnalysisPanel& p) { return p.lastGeneration; }
    static AnalysisPanel::Selector& tabs (AnalysisPanel& p) { return *p.tabSelector; }
    static AnalysisPanel::Selector& modes (AnalysisPanel& p) { return *p.modeSelector; }
    static juce::TextButton& reset (AnalysisPanel& p) { return p.resetButton; }
    static juce::TextButton& copy (AnalysisPanel& p) { return p.copyButton; }
    static int tab (const AnalysisPanel& p) { return p.currentTab; }
    static bool live (const AnalysisPanel& p) { return p.liveMode; }
    static juce::Rectangle<int> header (const AnalysisPanel& p) { return p.headerArea; }
    static juce::Rectangle<int> chart (const AnalysisPanel& p) { return p.chartArea; }
    static juce::Rectangle<int> notes (const AnalysisPanel& p) { return p.notesArea; }
    static juce::Rectangle<float> tonalPlot (const AnalysisPanel& p) { return p.tonalPlotArea; }
    static juce::Rectangle<float> tonalDiff (const AnalysisPanel& p) { return p.tonalDiffArea; }
    static juce::Point<float> hover (const AnalysisPanel& p) { return p.hoverPosition; }
    static void poll (AnalysisPanel& p) { p.timerCallback(); }
    static void drawLegend (AnalysisPanel& p, juce::Graphics& g, juce::Rectangle<float> row) { p.drawLegend (g, row); }

    /** The chart rectangle the panel paints into: the chart box less its footer line. */
    static juce::Rectangle<float> chartRect (const AnalysisPanel& p, float s)
    {
        const auto box = p.chartArea.toFloat();
        return box.withTrimmedBottom (std::min (box.getHeight(), 16.0f * s));
    }

    /** Draws only the notes list into an image of the panel's size, on a plain background. */
    static juce::Image renderNotes (AnalysisPanel& p, const juce::StringArray& notes)
    {
        juce::Image image (juce::Image::ARGB, p.getWidth(), p.getHeight(), true);
        juce::Graphics g (image);
        g.fillAll (Palette::panelBottom);
        p.drawNotes (g, p.notesArea.toFloat(), notes);
        return image;
    }
};

/** Whether windows, popup menus and the clipboard can be used: an X display on Linux. */
inline bool hasDesktop()
{
   #if JUCE_LINUX
    const char* d = std::getenv ("DISPLAY");
    return d != nullptr && *d != 0;
   #else
    return true;
   #endif
}

/** Holds the X display's clipboard for one test: test programs run side by side on one display
    and would otherwise take the clipboard from each other. */
struct ScopedClipboardLock
{
    ScopedClipboardLock() { locked = lock.enter (60000); }
    juce::InterProcessLock lock { "TravoneTestClipboard" };
    bool locked = false;
};

/** The analysis panel among the editor's children. */
inline AnalysisPanel* findAnalysisPanel (juce::Component& editor)
{
    for (auto* child : editor.getChildren())
        if (auto* panel = dynamic_cast<AnalysisPanel*> (child))
            return panel;
    return nullptr;
}

/** A left click (or another button) at a point of the component, as the mouse would deliver it. */
inline void clickAt (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent e (source, at, mods, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, 1, false);
    c.mouseDown (e);
}

/** The mouse moving to a point of the component. */
inline void moveTo (juce::Component& c, juce::Point<float> at)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent e (source, at, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, at, now, 0, false);
    c.mouseMove (e);
}

inline void leave (juce::Component& c)
{
    auto source = juce::Desktop::getInstance().getMainMouseSource();
    const auto now = juce::Time::getCurrentTime();
    const juce::MouseEvent e (source, { -1.0f, -1.0f }, {}, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, {}, now, 0, false);
    c.mouseExit (e);
}

} // namespace meridon::ui
