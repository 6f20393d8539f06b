/*
 * Draws the reference library as a column of numbered rows and turns clicks, menu choices and file
 * dialogs into calls on it. Painting, hit testing and tooltips compute row geometry from the same
 * functions, so what is drawn and what is clicked agree. Library changes come back through the
 * change callback, which repaints and starts the animation timer while something loads. Dialogs
 * and menus finish later, so they hold a safe pointer and, where they concern one entry, its id.
 * Painting also records which remove cross was shown, and a press needs that record before it
 * deletes.
 */
#include "ui/ReferenceListPanel.h"

#include "ui/Theme.h"

#include <algorithm>
#include <cmath>

namespace meridon::ui
{

namespace
{
int r (float x) { return juce::roundToInt (x); }

// Twelve rows always fit, whatever the library's limit: the list never scrolls.
constexpr int rowsThatFit = 12;

constexpr float spinnerSweep = 4.08407f;   // 1.3 pi
} // namespace

ReferenceListPanel::ReferenceListPanel (ReferenceLibrary& lib)
    : library (lib),
      addButton ("+  Add references")
{
    setTitle ("References");

    // The editor keeps keyboard focus so that its shortcuts work after a click here.
    addButton.setWantsKeyboardFocus (false);
    addButton.setMouseClickGrabsKeyboardFocus (false);
    addButton.onClick = [this] { openAddDialog(); };
    addAndMakeVisible (addButton);

    library.addChangeListener (this);
}

ReferenceListPanel::~ReferenceListPanel()
{
    // Done first, so that no change callback can start the timer again during the rest of the
    // teardown.
    library.removeChangeListener (this);
    // A dialog still open dies with its chooser, so its completion never reaches this panel.
    chooser.reset();
    stopTimer();
}

float ReferenceListPanel::scale() const
{
    return getTheme (this).scale;
}

//==============================================================================
void ReferenceListPanel::setDropHighlight (bool on)
{
    if (dropHighlight == on)
        return;

    dropHighlight = on;
    repaint();
}

void ReferenceListPanel::openAddDialog()
{
    // The dialog runs asynchronously and closes when its object is destroyed, so a member must
    // hold it. Both dialogs share this one, and opening either replaces the one before.
    chooser = std::make_unique<juce::FileChooser> ("Add reference tracks", juce::File(),
                                                   ReferenceDecoder::getWildcardFilter(), true);

    const auto mode = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                     | juce::FileBrowserComponent::canSelectMultipleItems;

    chooser->launchAsync (mode, [safe = juce::Component::SafePointer<ReferenceListPanel> (this)] (const juce::FileChooser& fc)
    {
        const auto files = fc.getResults();
        if (safe == nullptr || files.isEmpty())
            return;

        // The library reports skipped, unsupported and duplicate files itself.
        safe->library.addFiles (files);
    });
}

void ReferenceListPanel::openLocateDialog (int row)
{
    if (row < 0 || row >= numRows())
        return;

    const auto& entry = library.entries[static_cast<size_t> (row)];
    const auto folder = entry.file.getParentDirectory();
    // With no path, or when the old folder is gone, an empty File leaves the starting place to the
    // chooser.
    const auto start = entry.file.getFullPathName().isNotEmpty() && folder.isDirectory() ? folder : juce::File();

    chooser = std::make_unique<juce::FileChooser> ("Locate \"" + entry.file.getFileName() + "\"", start,
                                                   ReferenceDecoder::getWildcardFilter(), true);

    const auto mode = juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles;

    chooser->launchAsync (mode, [safe = juce::Component::SafePointer<ReferenceListPanel> (this), id = entry.id] (const juce::FileChooser& fc)
    {
        // getFirst() on an empty array gives a default File, which is how a cancelled dialog is
        // recognised below.
        const auto file = fc.getResults().getFirst();
        if (safe == nullptr || file == juce::File())
            return;

        // Found again by id: the list may have changed while the dialog was open.
        const auto index = safe->library.indexOf (id);
        if (index >= 0)
            safe->library.relocate (index, file);
    });
}

// The row must be valid here; showRowMenu() checks it first. The item ids are the values
// rowMenuFinished() switches on.
juce::PopupMenu ReferenceListPanel::createRowMenu (int row) const
{
    const auto& entry = library.entries[static_cast<size_t> (row)];
    const bool exists = entry.file.getFullPathName().isNotEmpty() && entry.file.exists();

    juce::PopupMenu menu;
    menu.setLookAndFeel (&getLookAndFeel()); // a menu never takes the look of the component it opens from
    menu.addItem (menuMakeActive, "Make active", row != library.activeIndex);
    menu.addItem (menuLocate, "Locate file...");
    menu.addItem (menuReveal, "Show in file browser", exists);
    menu.addSeparator();
    menu.addItem (menuRemove, "Remove");
    return menu;
}

void ReferenceListPanel::showRowMenu (int row)
{
    if (row < 0 || row >= numRows())
        return;

    // The callback carries the entry's id because rows can shift while the menu is open: if row 2
    // is removed, the old row 3 takes its index and a stored number would act on the wrong entry.
    createRowMenu (row).showMenuAsync (juce::PopupMenu::Options().withTargetComponent (this).withMousePosition(),
                                       [safe = juce::Component::SafePointer<ReferenceListPanel> (this),
                                        id = library.entries[static_cast<size_t> (row)].id] (int result)
    {
        if (safe != nullptr)
            safe->rowMenuFinished (id, result);
    });
}

void ReferenceListPanel::rowMenuFinished (const juce::Uuid& id, int result)
{
    // JUCE reports 0 when a menu is dismissed without a choice, so no item may use 0 as its id.
    if (result == 0)
        return;

    const auto index = library.indexOf (id);
    if (index < 0)
        return;

    switch (result)
    {
        case menuMakeActive: library.makeActive (index); break;
        case menuLocate:     openLocateDialog (index); break;
        case menuReveal:     library.entries[static_cast<size_t> (index)].file.revealToUser(); break;
        case menuRemove:     library.remove (index); break;
        default: break;
    }
}

//==============================================================================
juce::Rectangle<int> ReferenceListPanel::listArea() const
{
    // At scale 1 a 300 by 520 panel leaves 284 by 440: an 8 pixel margin, then 24 for the heading
    // and 40 for the button. Each cut is limited to the height still there, so a very low panel
    // gives an empty area.
    const auto s = scale();
    auto area = getLocalBounds().reduced (r (8.0f * s));
    area.removeFromTop (std::min (area.getHeight(), r (24.0f * s)));
    area.removeFromBottom (std::min (area.getHeight(), r (40.0f * s)));
    return area;
}

// The division rounds down, so twelve rows can't run past the area: a height of 440 gives 36, and
// 320 gives 26, using 312. The second limit stops rows growing further in a tall panel.
int ReferenceListPanel::rowHeight() const
{
    return std::min (listArea().getHeight() / rowsThatFit, r (36.0f * scale()));
}

juce::Rectangle<int> ReferenceListPanel::rowBounds (int row) const
{
    const auto area = listArea();
    const auto h = rowHeight();
    return { area.getX(), area.getY() + row * h, area.getWidth(), h };
}

// A square as wide as the row is high, shrunk by a fifth on each side: 36 pixels give an inset of
// 7 and a 22 pixel target. paintRow() draws a smaller cross inside it.
juce::Rectangle<int> ReferenceListPanel::removeButtonBounds (int row) const
{
    const auto bounds = rowBounds (row);
    const auto h = bounds.getHeight();
    return juce::Rectangle<int> (bounds.getRight() - h, bounds.getY(), h, h).reduced (h / 5);
}

// Rectangles exclude their bottom edge, so a point on the border of two rows matches just the
// lower one. Outside the rows the result is -1.
int ReferenceListPanel::rowAt (juce::Point<int> position) const
{
    for (int i = 0; i < numRows(); ++i)
        if (rowBounds (i).contains (position))
            return i;

    return -1;
}

void ReferenceListPanel::resized()
{
    const auto s = scale();
    auto inner = getLocalBounds().reduced (r (8.0f * s));
    // The button takes 32 of the 40 pixels that listArea() keeps free at the bottom; the rest is
    // the gap under the list. Change the two together.
    addButton.setBounds (inner.removeFromBottom (std::min (inner.getHeight(), r (32.0f * s))));
}

//==============================================================================
ReferenceListPanel::StatusText ReferenceListPanel::statusTextFor (const ReferenceLibrary::Entry& entry)
{
    // Loading has no text here, since paintRow() draws a progress bar and spinner for it instead.
    switch (entry.state)
    {
        case ReferenceLibrary::queued:  return { "queued", Palette::textDim };
        case ReferenceLibrary::ready:   return { formatLufs (entry.stats.integratedLufs) + " LUFS", Palette::textSecondary };
        case ReferenceLibrary::missing: return { "missing", Palette::error };
        case ReferenceLibrary::failed:  return { "error", Palette::error };
        default:                        return {};
    }
}

juce::String ReferenceListPanel::countText() const
{
    return juce::String (numRows()) + " / " + juce::String (library.maxEntries);
}

void ReferenceListPanel::paint (juce::Graphics& g)
{
    const auto& theme = getTheme (this);
    const auto s = theme.scale;
    const auto W = getWidth();
    const auto H = getHeight();

    drawPanelBackground (g, getLocalBounds().toFloat(), theme, dropHighlight);

    const auto m = r (12.0f * s);
    const juce::Rectangle<int> header (m, 0, std::max (0, W - 2 * m), std::min (std::max (0, H), r (30.0f * s)));

    g.setColour (Palette::textSecondary);
    g.setFont (theme.font (11.0f, juce::Font::bold).withExtraKerningFactor (0.1f));
    g.drawText ("REFERENCES", header, juce::Justification::centredLeft, true);

    g.setColour (Palette::textDim);
    g.setFont (theme.font (11.0f, juce::Font::plain));
    g.drawText (countText(), header,
                juce::Justification::centredRight, true);

    const auto n = numRows();
    // With entries present, the hint shows just during a drag, in the space under the rows: three
    // rows of 36 pixels move its top down by 108.
    if (n == 0 || dropHighlight)
    {
        auto hint = listArea();
        hint.removeFromTop (std::min (hint.getHeight(), n * rowHeight()));

        g.setColour (dropHighlight ? Palette::reference : Palette::textDim);
        g.setFont (theme.font (12.0f, juce::Font::plain));
        g.drawFittedText (dropHighlight ? juce::String ("Drop to add references")
                                        : juce::String ("Drag WAV, AIFF, FLAC or MP3 files here,\nor use the button below."),
                          hint, juce::Justification::centred, 3);
    }

    // Cleared before the rows are drawn and set again in paintRow(), so it tells what is on
    // screen, while hoverRow can already be ahead of it.
    crossShownRow = -1;
    for (int i = 0; i < n; ++i)
        paintRow (g, i);
}

// The row is divided from the outside in, and the name gets what is left. At scale 1 a 284 pixel
// row has 264 inside its padding; less 18 for the number and 78 for the status, 168 remain for the
// name and the gap after it.
void ReferenceListPanel::paintRow (juce::Graphics& g, int row)
{
    const auto& theme = getTheme (this);
    const auto s = theme.scale;
    const auto& entry = library.entries[static_cast<size_t> (row)];
    const bool active = row == library.activeIndex;
    const bool hovered = row == hoverRow;

    // The trim leaves 3 scaled pixels between drawn rows. rowAt() uses the untrimmed bounds, so
    // that strip still takes clicks.
    const auto R = rowBounds (row).toFloat().withTrimmedTop (1.5f * s).withTrimmedBottom (1.5f * s);

    if (active)
    {
        g.setColour (Palette::surface);
        g.fillRoundedRectangle (R, 4.0f * s);
        g.setColour (Palette::reference);
        g.fillRoundedRectangle ({ R.getX(), R.getY(), 3.0f * s, R.getHeight() }, 1.5f * s);
    }
    else if (hovered)
    {
        g.setColour (Palette::surface.withAlpha ((juce::uint8) 0x80));
        g.fillRoundedRectangle (R, 4.0f * s);
    }

    auto C = R.reduced (10.0f * s, 0.0f);

    const auto number = C.removeFromLeft (std::min (C.getWidth(), 18.0f * s));
    g.setColour (active ? Palette::reference : Palette::textDim);
    g.setFont (theme.font (11.0f, juce::Font::bold));
    g.drawText (juce::String (row + 1), number, juce::Justification::centredLeft, false);

    auto S = C.removeFromRight (std::min (C.getWidth(), 78.0f * s));

    if (hovered)
    {
        const auto B = removeButtonBounds (row).toFloat().reduced (3.0f * s);
        g.setColour (Palette::textSecondary);
        g.drawLine ({ B.getTopLeft(), B.getBottomRight() }, 1.4f * s);
        g.drawLine ({ B.getBottomLeft(), B.getTopRight() }, 1.4f * s);
        // Makes room for the cross. At scale 1 with 36 pixel rows it spans 26 to 10 pixels from
        // the row's right edge, and the status now ends at 30.
        S.removeFromRight (std::min (S.getWidth(), 20.0f * s));
        crossShownRow = row;
    }

    if (entry.state == ReferenceLibrary::loading)
    {
        // The one value another thread writes: the decode's progress.
        const auto p = entry.ticket != nullptr ? juce::jlimit (0.0f, 1.0f, entry.ticket->progress.load()) : 0.0f;
        const auto barY = R.getY() + (R.getHeight() - 3.0f * s) / 2.0f;

        g.setColour (Palette::border);
        g.fillRoundedRectangle ({ S.getX(), barY, S.getWidth(), 3.0f * s }, 1.5f * s);
        g.setColour (Palette::reference);
        g.fillRoundedRectangle ({ S.getX(), barY, std::max (0.0f, p * S.getWidth()), 3.0f * s }, 1.5f * s);

        const auto radius = 5.0f * s;
        juce::Path arc;
        // The phase is passed as the rotation, so the arc turns without changing length. A centre
        // 10 and a radius of 5 scaled pixels keep it inside the 18 pixel gap that the name leaves
        // free.
        arc.addCentredArc (S.getX() - 10.0f * s, R.getCentreY(), radius, radius, spinnerPhase, 0.0f, spinnerSweep, true);
        g.strokePath (arc, juce::PathStrokeType (1.5f * s));
    }
    else
    {
        const auto status = statusTextFor (entry);
        g.setColour (status.colour);
        g.setFont (theme.font (11.0f, juce::Font::plain));
        g.drawText (status.text, S, juce::Justification::centredRight, true);
    }

    const bool broken = entry.state == ReferenceLibrary::missing || entry.state == ReferenceLibrary::failed;
    g.setColour (broken ? Palette::error.withAlpha ((juce::uint8) 0xd9) : (active ? Palette::textBright : Palette::textSecondary));
    g.setFont (theme.font (12.5f, active ? juce::Font::bold : juce::Font::plain));
    // While loading, the spinner sits left of the status box: the name stops short of it.
    const auto gap = (entry.state == ReferenceLibrary::loading ? 18.0f : 6.0f) * s;
    g.drawText (entry.name, juce::Rectangle<float> (C.getX(), R.getY(), std::max (0.0f, C.getWidth() - gap), R.getHeight()),
                juce::Justification::centredLeft, true);
}

//==============================================================================
juce::String ReferenceListPanel::getTooltip()
{
    return tooltipAt (getMouseXYRelative());
}

juce::String ReferenceListPanel::tooltipAt (juce::Point<int> position) const
{
    const auto row = rowAt (position);
    if (row < 0)
        return {};

    const auto& entry = library.entries[static_cast<size_t> (row)];
    auto text = entry.file.getFullPathName();

    // Missing and failed entries return before the statistics, so their tip ends with what a click
    // will do.
    if (entry.state == ReferenceLibrary::missing)
        return text + "\nFile not found. Click to locate it.";

    if (entry.state == ReferenceLibrary::failed)
        return text + "\n" + entry.error + ". Click to choose another file.";

    if (entry.hasStats)
    {
        const auto& stats = entry.stats;
        // Zero has no finite decibel value, so it maps to -100 directly, and tiny peaks are raised
        // to the same floor. A peak of 0.5 gives -6.0.
        const auto peakDb = stats.peak > 0.0f ? std::max (-100.0, 20.0 * std::log10 ((double) stats.peak)) : -100.0;

        // The range and peak are plain decimals with the ASCII hyphen, unlike formatLufs.
        text << "\n" << formatDuration (stats.durationSeconds)
             << "  |  " << formatLufs (stats.integratedLufs) << " LUFS integrated"
             << "  |  LRA " << juce::String (stats.loudnessRange, 1) << " LU"
             << "  |  peak " << juce::String (peakDb, 1) << " dBFS";
    }

    return text;
}

//==============================================================================
void ReferenceListPanel::mouseMove (const juce::MouseEvent& e)
{
    const auto row = rowAt (e.getPosition());
    if (row == hoverRow)
        return;

    hoverRow = row;
    repaint();
}

void ReferenceListPanel::mouseExit (const juce::MouseEvent&)
{
    hoverRow = -1;
    repaint();
}

void ReferenceListPanel::mouseDown (const juce::MouseEvent& e)
{
    // The order of the tests matters: a right click opens the menu even over the cross, the cross
    // wins over its row, and a broken entry asks for a file where any other becomes active.
    const auto position = e.getPosition();
    const auto row = rowAt (position);
    if (row < 0)
        return;

    if (e.mods.isPopupMenu())
    {
        showRowMenu (row);
        return;
    }

    // Only a cross the user has seen removes: a touch or pen press arrives with a move to the
    // same point just before it, which sets the hover but paints nothing, and must not delete
    // an entry with its loop, markers and alignment.
    if (row == hoverRow && row == crossShownRow && removeButtonBounds (row).contains (position))
    {
        library.remove (row);
        // The entries below move up, so another one can now lie under the pointer. With the hover
        // cleared, a second press there can't remove it before the mouse has moved.
        hoverRow = -1;
        return;
    }

    const auto state = library.entries[static_cast<size_t> (row)].state;
    if (state == ReferenceLibrary::missing || state == ReferenceLibrary::failed)
        openLocateDialog (row);
    else
        library.makeActive (row);
}

//==============================================================================
void ReferenceListPanel::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // The timer is needed just for the spinner and progress bar. Other changes, such as a removal,
    // are covered by the single repaint below.
    if (library.isAnyLoading())
        startTimer (timerPeriodMs);

    repaint();
}

void ReferenceListPanel::timerCallback()
{
    // The wrap keeps the phase below a full turn, so it stays precise however long a load runs. At
    // 0.25 radians every 33 ms, a turn takes about 0.83 seconds.
    spinnerPhase = std::fmod (spinnerPhase + spinnerStep, juce::MathConstants<float>::twoPi);

    // Stopping doesn't skip the repaint below: this last one replaces the spinner and bar with the
    // final status.
    if (! library.isAnyLoading())
        stopTimer();

    repaint();
}

} // namespace meridon::ui
