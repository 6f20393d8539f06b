#pragma once

#include "references/ReferenceLibrary.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace meridon::ui
{

/** The editor's left-hand column: the library's entries as numbered rows with their load state,
    the active mark, tooltips, the add button and dialog, the locate dialog, the row menu and the
    drop highlight. Keeps no copy of the list: it reads the library's entries on every paint and
    acts only through the library's operations. Message thread only; the library outlives it. */
class ReferenceListPanel : public juce::Component,
                           public juce::TooltipClient,
                           public juce::ChangeListener,
                           public juce::Timer
{
public:
    explicit ReferenceListPanel (ReferenceLibrary& library);
    ~ReferenceListPanel() override;

    /** The editor calls this when an external file drag enters (true) or leaves or drops (false). */
    void setDropHighlight (bool on);

    /** Opens the multi-file "Add reference tracks" dialog; also the add button's action. */
    void openAddDialog();

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;
    void resized() override;

    juce::String getTooltip() override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override;

    static constexpr int timerPeriodMs = 33;
    static constexpr float spinnerStep = 0.25f;

    enum MenuItem
    {
        menuMakeActive = 1,
        menuLocate = 2,
        menuReveal = 3,
        menuRemove = 4
    };

private:
    friend struct ReferenceListPanelTestAccess;

    /** What a row's status box says when it is a word or a loudness (not while loading). */
    struct StatusText
    {
        juce::String text;
        juce::Colour colour;
    };
    static StatusText statusTextFor (const ReferenceLibrary::Entry& entry);

    juce::String countText() const;
    void openLocateDialog (int row);
    void showRowMenu (int row);
    juce::PopupMenu createRowMenu (int row) const;
    void rowMenuFinished (const juce::Uuid& id, int result);
    void paintRow (juce::Graphics&, int row);
    juce::String tooltipAt (juce::Point<int> position) const;
    int rowAt (juce::Point<int> position) const;
    int rowHeight() const;
    int numRows() const noexcept { return static_cast<int> (library.entries.size()); }
    juce::Rectangle<int> listArea() const;
    juce::Rectangle<int> rowBounds (int row) const;
    juce::Rectangle<int> removeButtonBounds (int row) const;
    float scale() const;

    ReferenceLibrary& library;
    juce::TextButton addButton;
    std::unique_ptr<juce::FileChooser> chooser;
    int hoverRow = -1;
    int crossShownRow = -1;   // the row whose cross the last paint drew
    bool dropHighlight = false;
    float spinnerPhase = 0.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReferenceListPanel)
};

} // namespace meridon::ui
