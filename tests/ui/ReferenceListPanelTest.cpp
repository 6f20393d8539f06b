#include "MenuOnScreen.h"
#include "ui/MeridonEditor.h"
#include "ui/ReferenceListPanel.h"

#include "references/ReferenceTestFiles.h"
#include "support/UiTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace meridon::ui
{
// Reaches the panel's private geometry and handlers, so that tests can aim at rows and run a
// menu's completion with a chosen result.
struct ReferenceListPanelTestAccess
{
    using Panel = ReferenceListPanel;
    static juce::Rectangle<int> listArea (const Panel& p) { return p.listArea(); }
    static int rowHeight (const Panel& p) { return p.rowHeight(); }
    static juce::Rectangle<int> rowBounds (const Panel& p, int row) { return p.rowBounds (row); }
    static juce::Rectangle<int> cross (const Panel& p, int row) { return p.removeButtonBounds (row); }
    static int rowAt (const Panel& p, juce::Point<int> pt) { return p.rowAt (pt); }
    static juce::String tooltipAt (const Panel& p, juce::Point<int> pt) { return p.tooltipAt (pt); }
    static juce::String countText (const Panel& p) { return p.countText(); }
    static Panel::StatusText status (const ReferenceLibrary::Entry& e) { return Panel::statusTextFor (e); }
    static juce::PopupMenu menu (const Panel& p, int row) { return p.createRowMenu (row); }
    static void menuFinished (Panel& p, const juce::Uuid& id, int result) { p.rowMenuFinished (id, result); }
    static int hoverRow (const Panel& p) { return p.hoverRow; }
    static float& spinnerPhase (Panel& p) { return p.spinnerPhase; }
    static juce::FileChooser* chooser (const Panel& p) { return p.chooser.get(); }
    static juce::TextButton& addButton (Panel& p) { return p.addButton; }
};
} // namespace meridon::ui

using namespace meridon;
using Access = ui::ReferenceListPanelTestAccess;
using travone::test::dispatchFor;
using travone::test::dispatchUntil;
using travone::test::writeWav;

namespace
{
constexpr double rate = 48000.0;
const juce::String minus = juce::String::charToString ((juce::juce_wchar) 0x2212);

bool haveDisplay()
{
    return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
}

#define REQUIRE_DISPLAY()                                   \
    if (! haveDisplay())                                    \
        GTEST_SKIP() << "needs an X display (DISPLAY unset)"

juce::File freshFolder (const juce::String& name)
{
    auto dir = travone::test::testTempFolder ("reference-list").getChildFile (name);
    dir.deleteRecursively();
    dir.createDirectory();
    return dir;
}

juce::File writeTone (const juce::File& dir, const juce::String& name, float amplitude = 0.5f, int samples = 24000)
{
    auto f = dir.getChildFile (name);
    EXPECT_TRUE (writeWav (f, travone::test::makeSine (2, samples, rate, 997.0, amplitude), rate, 16));
    return f;
}

/** Sends one event through the component's window, as the window system would. */
void sendMouse (juce::Component& target, juce::Point<int> local, juce::ModifierKeys mods,
                juce::MouseInputSource::InputSourceType type = juce::MouseInputSource::InputSourceType::mouse)
{
    auto* peer = target.getPeer();
    ASSERT_NE (peer, nullptr);
    const auto inPeer = peer->getComponent().getLocalPoint (&target, local).toFloat();
    // The window system's event handler keeps the held keys here; mouse events read them from it.
    juce::ModifierKeys::currentModifiers = mods;
    peer->handleMouseEvent (type, inPeer, mods, juce::MouseInputSource::defaultPressure,
                            juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
}

void moveMouse (juce::Component& target, juce::Point<int> local)
{
    sendMouse (target, local, {});
}

/** Moves the mouse there and lets the window repaint, as when a user looks before clicking. */
void hover (juce::Component& target, juce::Point<int> local)
{
    moveMouse (target, local);
    dispatchFor (60);
}

void click (juce::Component& target, juce::Point<int> local,
            juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier,
            juce::MouseInputSource::InputSourceType type = juce::MouseInputSource::InputSourceType::mouse)
{
    sendMouse (target, local, {}, type);
    sendMouse (target, local, mods, type);
    sendMouse (target, local, mods.withoutMouseButtons(), type);
}

/** A pen tap: down and up where it lands, with no hover before. (Touch sources exist only
    on platforms with touch input.) */
void tap (juce::Component& target, juce::Point<int> local)
{
    // The framework creates the pen's source on its first event and drops that event.
    sendMouse (target, { -50, -50 }, {}, juce::MouseInputSource::InputSourceType::pen);
    sendMouse (target, local, juce::ModifierKeys::leftButtonModifier, juce::MouseInputSource::InputSourceType::pen);
    sendMouse (target, local, {}, juce::MouseInputSource::InputSourceType::pen);
}

/** Shows a component as a window of its own while it lives. */
struct OnDesktop
{
    OnDesktop (juce::Component& c, juce::Point<int> at = { 40, 40 }) : component (c)
    {
        component.setTopLeftPosition (at);
        component.addToDesktop (0);
        component.setVisible (true);
        // The mouse may still rest where an earlier window had it: start from outside.
        sendMouse (component, { -100, -100 }, {});
        dispatchFor (30);
    }
    ~OnDesktop() { component.removeFromDesktop(); }
    juce::Component& component;
};

juce::FileChooserDialogBox* findChooserDialog()
{
    for (int i = 0; i < juce::TopLevelWindow::getNumTopLevelWindows(); ++i)
        if (auto* box = dynamic_cast<juce::FileChooserDialogBox*> (juce::TopLevelWindow::getTopLevelWindow (i)))
            return box;
    return nullptr;
}

template <typename T>
T* findChild (juce::Component& parent, const std::function<bool (T&)>& accept = {})
{
    for (auto* child : parent.getChildren())
    {
        if (auto* t = dynamic_cast<T*> (child))
            if (! accept || accept (*t))
                return t;
        if (auto* found = findChild<T> (*child, accept))
            return found;
    }
    return nullptr;
}

juce::TextButton* findButton (juce::Component& parent, const juce::String& text)
{
    return findChild<juce::TextButton> (parent, [&] (juce::TextButton& b) { return b.getButtonText() == text; });
}

void clickCentre (juce::Component& c)
{
    click (c, c.getLocalBounds().getCentre());
}

/** Clicks the named files in the open dialog's list (control held from the second on, to add
    to the selection), then clicks its Open button. */
void chooseInDialog (juce::FileChooserDialogBox& box, const juce::File& folder, const juce::Array<juce::File>& files,
                     const juce::File& notListed = {})
{
    auto* browser = findChild<juce::FileBrowserComponent> (box);
    ASSERT_NE (browser, nullptr);
    browser->setRoot (folder);

    auto* list = findChild<juce::FileListComponent> (box);
    ASSERT_NE (list, nullptr);
    auto& contents = list->directoryContentsList;
    ASSERT_TRUE (dispatchUntil ([&] {
        if (contents.isStillLoading())
            return false;
        for (const auto& f : files)
            if (! contents.contains (f))
                return false;
        return true;
    }));
    if (notListed != juce::File())
    {
        EXPECT_FALSE (contents.contains (notListed));
    }

    // The browser rescans its folder when the process comes to the foreground, which may drop
    // a selection made just before: select again until the dialog holds all the files.
    for (int attempt = 0; attempt < 5 && browser->getNumSelectedFiles() != files.size(); ++attempt)
    {
        for (int n = 0; n < files.size(); ++n)
        {
            int row = -1;
            for (int i = 0; i < contents.getNumFiles(); ++i)
                if (contents.getFile (i) == files[n])
                    row = i;
            ASSERT_GE (row, 0);
            list->scrollToEnsureRowIsOnscreen (row);
            const auto area = list->getRowPosition (row, true);
            const auto mods = n == 0 ? juce::ModifierKeys::leftButtonModifier
                                     : juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier);
            click (*list, area.getCentre().withX (area.getX() + 40), mods);
            dispatchFor (20);
        }
        dispatchFor (100);
    }

    auto* open = findButton (box, "Open");
    ASSERT_NE (open, nullptr);
    ASSERT_TRUE (open->isEnabled());
    ASSERT_EQ (browser->getNumSelectedFiles(), files.size());

    clickCentre (*open);
}

/** A library with files in a folder of the test, never prepared: entries stay queued unless a
    test prepares it. */
struct ReferenceListFixture : ::testing::Test
{
    void SetUp() override
    {
        dir = freshFolder (::testing::UnitTest::GetInstance()->current_test_info()->name());
        panel.setLookAndFeel (&theme);
        panel.setSize (254, 584);
    }

    void TearDown() override
    {
        juce::PopupMenu::dismissAllActiveMenus();
        panel.setLookAndFeel (nullptr);
    }

    void addTones (int count)
    {
        juce::Array<juce::File> files;
        for (int i = 0; i < count; ++i)
            files.add (writeTone (dir, "tone" + juce::String (i) + ".wav"));
        library.addFiles (files);
    }

    ReferenceLibrary::Entry& entry (int i) { return library.entries[static_cast<size_t> (i)]; }

    juce::File dir;
    ActiveReferenceSlot slot;
    ReferenceTransport transport;
    ReferenceLibrary library { slot, transport };
    ui::Theme theme;
    ui::ReferenceListPanel panel { library };
};

//==============================================================================
struct GeometryCase
{
    int width, height;
    float scale;
    juce::Rectangle<int> listArea;
    int rowHeight;
    juce::Rectangle<int> addButton;
};

class ReferenceListGeometry : public ReferenceListFixture,
                              public ::testing::WithParamInterface<GeometryCase> {};

TEST_P (ReferenceListGeometry, RowsFillTheListAreaAndOnlyExistingRowsAreHit)
{
    const auto& c = GetParam();
    theme.scale = c.scale;
    panel.setSize (c.width, c.height);
    panel.resized();
    addTones (3);

    EXPECT_EQ (Access::listArea (panel), c.listArea);
    EXPECT_EQ (Access::rowHeight (panel), c.rowHeight);
    EXPECT_EQ (Access::addButton (panel).getBounds(), c.addButton);
    // Twelve rows always fit above the button.
    EXPECT_LE (Access::rowBounds (panel, 11).getBottom(), c.listArea.getBottom());

    const auto h = c.rowHeight;
    const auto top = c.listArea.getPosition();
    // Left and top edges are inside, the right and bottom edges belong to the next row / nothing.
    EXPECT_EQ (Access::rowAt (panel, top), 0);
    EXPECT_EQ (Access::rowAt (panel, top.translated (0, h - 1)), 0);
    EXPECT_EQ (Access::rowAt (panel, top.translated (0, h)), 1);
    EXPECT_EQ (Access::rowAt (panel, top.translated (c.listArea.getWidth() - 1, 2 * h + 1)), 2);
    EXPECT_EQ (Access::rowAt (panel, top.translated (c.listArea.getWidth(), 1)), -1);
    EXPECT_EQ (Access::rowAt (panel, top.translated (0, -1)), -1);
    // Below the last entry is no row, even where a fourth row would be.
    EXPECT_EQ (Access::rowAt (panel, top.translated (1, 3 * h)), -1);
    EXPECT_EQ (Access::rowAt (panel, top.translated (1, 3 * h + h / 2)), -1);

    // The cross sits at the right end of its row, inside it.
    const auto cross = Access::cross (panel, 1);
    const auto row = Access::rowBounds (panel, 1);
    EXPECT_EQ (cross, juce::Rectangle<int> (row.getRight() - h, row.getY(), h, h).reduced (h / 5));
    EXPECT_TRUE (row.contains (cross));
}

INSTANTIATE_TEST_SUITE_P (
    Sizes, ReferenceListGeometry,
    ::testing::Values (
        // The editor's list at its default, smallest and largest sizes.
        GeometryCase { 254, 584, 1.0f, { 8, 32, 238, 504 }, 36, { 8, 544, 238, 32 } },
        GeometryCase { 203, 467, 0.8f, { 6, 25, 191, 404 }, 29, { 6, 435, 191, 26 } },
        GeometryCase { 634, 1460, 2.5f, { 20, 80, 594, 1260 }, 90, { 20, 1360, 594, 80 } },
        // Short panel: the twelfth of the list area wins over the 36-pixel row.
        GeometryCase { 200, 300, 1.0f, { 8, 32, 184, 220 }, 18, { 8, 260, 184, 32 } }));

//==============================================================================
TEST_F (ReferenceListFixture, CountShowsEntriesAgainstTheLibraryLimit)
{
    EXPECT_EQ (Access::countText (panel), "0 / 12");
    addTones (3);
    EXPECT_EQ (Access::countText (panel), "3 / 12");
    library.maxEntries = 5;
    EXPECT_EQ (Access::countText (panel), "3 / 5");
}

//==============================================================================
struct TooltipCase
{
    const char* label;
    int state;
    bool hasStats;
    juce::String error;
    float peak;
    juce::String expectedSecondLine;   // empty: the path alone
};

class ReferenceListTooltip : public ReferenceListFixture,
                             public ::testing::WithParamInterface<TooltipCase> {};

TEST_P (ReferenceListTooltip, PathThenStateOrStatistics)
{
    const auto& c = GetParam();
    addTones (2);
    auto& e = entry (1);
    e.state = c.state;
    e.error = c.error;
    e.hasStats = c.hasStats;
    e.stats.durationSeconds = 205.0;
    e.stats.integratedLufs = -14.23f;
    e.stats.loudnessRange = 6.14f;
    e.stats.peak = c.peak;

    const auto inRow1 = Access::rowBounds (panel, 1).getCentre();
    const auto path = e.file.getFullPathName();
    const auto expected = c.expectedSecondLine.isEmpty() ? path : path + "\n" + c.expectedSecondLine;
    EXPECT_EQ (Access::tooltipAt (panel, inRow1), expected);

    // Under the rows there is no tooltip.
    EXPECT_EQ (Access::tooltipAt (panel, Access::rowBounds (panel, 2).getCentre()), juce::String());
}

const juce::String worked = "3:25  |  " + minus + "14.2 LUFS integrated  |  LRA 6.1 LU  |  peak -0.3 dBFS";

INSTANTIATE_TEST_SUITE_P (
    States, ReferenceListTooltip,
    ::testing::Values (
        TooltipCase { "ReadyWithStats", ReferenceLibrary::ready, true, {}, 0.966f, worked },
        // A reload keeps the statistics of the last load, so they stay in the tip.
        TooltipCase { "LoadingWithStats", ReferenceLibrary::loading, true, {}, 0.966f, worked },
        TooltipCase { "SilentPeak", ReferenceLibrary::ready, true, {}, 0.0f,
                      "3:25  |  " + minus + "14.2 LUFS integrated  |  LRA 6.1 LU  |  peak -100.0 dBFS" },
        TooltipCase { "LoadingFirstTime", ReferenceLibrary::loading, false, {}, 0.0f, {} },
        TooltipCase { "Queued", ReferenceLibrary::queued, false, {}, 0.0f, {} },
        TooltipCase { "Missing", ReferenceLibrary::missing, true, "File not found", 0.5f, "File not found. Click to locate it." },
        TooltipCase { "Failed", ReferenceLibrary::failed, false, "File contains no audio", 0.0f,
                      "File contains no audio. Click to choose another file." }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.label); });

//==============================================================================
TEST_F (ReferenceListFixture, RowMenuEnablesItemsByStateAndActsOnTheEntryItWasOpenedFor)
{
    addTones (3);
    entry (2).file.deleteFile();

    struct Item { int id; juce::String text; bool enabled; };
    auto items = [this] (int row)
    {
        std::vector<Item> result;
        const auto menu = Access::menu (panel, row);
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        {
            const auto& item = it.getItem();
            if (! item.isSeparator)
                result.push_back ({ item.itemID, item.text, item.isEnabled });
            else
                result.push_back ({ 0, "-", false });
        }
        return result;
    };

    // Row 0 is active: "Make active" is off. Row 2's file is gone: nothing to show.
    const struct { int row; bool makeActive, reveal; } cases[] = { { 0, false, true }, { 1, true, true }, { 2, true, false } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.row);
        const auto got = items (c.row);
        ASSERT_EQ (got.size(), 5u);
        EXPECT_EQ (got[0].id, 1); EXPECT_EQ (got[0].text, "Make active");          EXPECT_EQ (got[0].enabled, c.makeActive);
        EXPECT_EQ (got[1].id, 2); EXPECT_EQ (got[1].text, "Locate file...");       EXPECT_TRUE (got[1].enabled);
        EXPECT_EQ (got[2].id, 3); EXPECT_EQ (got[2].text, "Show in file browser"); EXPECT_EQ (got[2].enabled, c.reveal);
        EXPECT_EQ (got[3].text, "-");
        EXPECT_EQ (got[4].id, 4); EXPECT_EQ (got[4].text, "Remove");               EXPECT_TRUE (got[4].enabled);
    }

    // The completions find their entry by id: after the list shifted they still hit it.
    const auto id0 = entry (0).id, id1 = entry (1).id, id2 = entry (2).id;
    library.remove (0);                                   // entry 1 is now at index 0 and active
    Access::menuFinished (panel, id2, ui::ReferenceListPanel::menuMakeActive);
    EXPECT_EQ (library.activeIndex, 1);
    EXPECT_EQ (entry (1).id, id2);

    Access::menuFinished (panel, id1, 0);                 // dismissed: nothing
    Access::menuFinished (panel, id0, ui::ReferenceListPanel::menuRemove);   // gone: nothing
    ASSERT_EQ (library.entries.size(), 2u);

    Access::menuFinished (panel, id1, ui::ReferenceListPanel::menuRemove);
    ASSERT_EQ (library.entries.size(), 1u);
    EXPECT_EQ (entry (0).id, id2);
    EXPECT_EQ (library.activeIndex, 0);
}

//==============================================================================
TEST_F (ReferenceListFixture, SpinnerTimerRunsOnlyWhileSomethingLoads)
{
    // A long file at another rate keeps its load running for a while.
    const auto longFile = dir.getChildFile ("long.wav");
    travone::test::writeWavHeader (longFile, 44100, 2, 16, 44100u * 4u * 120u);
    library.addFiles ({ longFile });

    // Queued entries (no sample rate yet) do not start the spinner.
    dispatchFor (30);
    EXPECT_FALSE (panel.isTimerRunning());

    library.prepare (rate);
    ASSERT_TRUE (dispatchUntil ([this] { return panel.isTimerRunning() || ! library.isAnyLoading(); }));
    EXPECT_TRUE (panel.isTimerRunning());
    EXPECT_TRUE (library.isAnyLoading());

    auto& phase = Access::spinnerPhase (panel);
    phase = 0.0f;
    panel.timerCallback();
    panel.timerCallback();
    EXPECT_FLOAT_EQ (phase, 0.5f);
    phase = juce::MathConstants<float>::twoPi - 0.1f;
    panel.timerCallback();
    EXPECT_NEAR (phase, 0.15f, 1e-5f);

    ASSERT_TRUE (dispatchUntil ([this] { return ! library.isAnyLoading(); }, 60000));
    // Stops itself on the first tick after the last load ended.
    ASSERT_TRUE (dispatchUntil ([this] { return ! panel.isTimerRunning(); }, 500));
}

//==============================================================================
/** Rendered at scale 1 on the panel alone: the status box of a row and chosen pixels. */
juce::Rectangle<int> statusBox (const ui::ReferenceListPanel& panel, int row)
{
    const auto r = Access::rowBounds (panel, row);
    return { r.getRight() - 10 - 78, r.getY() + 2, 78, r.getHeight() - 4 };
}

using meridon::test::regionHasColour;

TEST_F (ReferenceListFixture, RowsFollowARealLibraryThroughEveryState)
{
    // Files the library really loads: a tone, a long file at another rate (so that its load is
    // still running when the others are done), one deleted before the load and one that is no
    // audio at all.
    const auto tone = writeTone (dir, "tone.wav");
    const auto longFile = dir.getChildFile ("long.wav");
    travone::test::writeWavHeader (longFile, 44100, 2, 16, 44100u * 4u * 240u);
    const auto gone = writeTone (dir, "gone.wav");
    const auto junk = dir.getChildFile ("junk.wav");
    junk.replaceWithText ("this is not audio");

    library.addFiles ({ tone, longFile, gone, junk });
    for (const auto& e : library.entries)
        EXPECT_EQ (Access::status (e).text, "queued");
    {
        const auto image = meridon::test::snapshot (panel, "reference-list-queued");
        EXPECT_TRUE (regionHasColour (image, statusBox (panel, 0), ui::Palette::textDim, 8));
    }

    gone.deleteFile();
    library.prepare (rate);
    EXPECT_EQ (entry (2).state, ReferenceLibrary::missing);

    // Loading: the bar fills with the decode's progress and the spinner turns left of it.
    ASSERT_TRUE (dispatchUntil ([this] {
        const auto& e = entry (1);
        return e.state == ReferenceLibrary::loading && e.ticket != nullptr && e.ticket->progress.load() > 0.05f;
    }));
    {
        const auto before = entry (1).ticket->progress.load();
        const auto image = meridon::test::snapshot (panel, "reference-list-loading");
        const auto after = entry (1).ticket != nullptr ? entry (1).ticket->progress.load() : 1.0f;
        const auto box = statusBox (panel, 1);
        const auto y = Access::rowBounds (panel, 1).getCentreY();
        EXPECT_LE (meridon::test::colourDistance (image.getPixelAt (box.getX() + (int) (before * 78.0f / 2.0f), y),
                                                  ui::Palette::reference), 40);
        if (after < 0.9f)
        {
            EXPECT_LE (meridon::test::colourDistance (image.getPixelAt (box.getRight() - 2, y), ui::Palette::border), 40);
        }
        EXPECT_TRUE (regionHasColour (image, { box.getX() - 16, box.getY(), 12, box.getHeight() }, ui::Palette::reference, 60));
    }

    ASSERT_TRUE (dispatchUntil ([this] { return entry (0).state == ReferenceLibrary::ready && entry (3).state == ReferenceLibrary::failed; }));
    EXPECT_EQ (Access::status (entry (0)).text, ui::formatLufs (entry (0).stats.integratedLufs) + " LUFS");
    EXPECT_TRUE (Access::status (entry (0)).text.startsWith (minus));   // a tone at -6 dBFS is well above -70
    EXPECT_EQ (Access::status (entry (2)).text, "missing");
    EXPECT_EQ (Access::status (entry (3)).text, "error");
    EXPECT_EQ (Access::tooltipAt (panel, Access::rowBounds (panel, 3).getCentre()),
               junk.getFullPathName() + "\nUnsupported or unreadable audio file. Click to choose another file.");
    EXPECT_EQ (Access::tooltipAt (panel, Access::rowBounds (panel, 2).getCentre()),
               gone.getFullPathName() + "\nFile not found. Click to locate it.");

    const auto image = meridon::test::snapshot (panel, "reference-list-settled");
    EXPECT_TRUE (regionHasColour (image, statusBox (panel, 0), ui::Palette::textSecondary, 8));
    for (int row : { 2, 3 })
    {
        // Error colour for the state word and (translucent) for the name.
        EXPECT_TRUE (regionHasColour (image, statusBox (panel, row), ui::Palette::error, 8));
        const auto r = Access::rowBounds (panel, row);
        EXPECT_TRUE (regionHasColour (image, { r.getX() + 28, r.getY(), 60, r.getHeight() }, ui::Palette::error, 40));
    }
}

//==============================================================================
// In a window: real mouse events through the window system's entry point.

enum class Action { body, crossHovered, crossTapped, rightClick };

struct ClickCase
{
    const char* label;
    int state;
    Action action;
    enum Outcome { activates, locates, removes, menu } outcome;
};

class ReferenceListClicks : public ReferenceListFixture,
                            public ::testing::WithParamInterface<ClickCase> {};

TEST_P (ReferenceListClicks, ActOnTheRowByStateAndPlace)
{
    REQUIRE_DISPLAY();
    const auto& c = GetParam();
    addTones (3);
    entry (1).state = c.state;
    const auto id1 = entry (1).id;
    OnDesktop window (panel);

    const auto row = Access::rowBounds (panel, 1);
    const auto body = row.getCentre().withX (row.getX() + 60);
    const auto cross = Access::cross (panel, 1).getCentre();

    switch (c.action)
    {
        case Action::body:         click (panel, body); break;
        case Action::crossHovered: hover (panel, cross); EXPECT_EQ (Access::hoverRow (panel), 1); click (panel, cross); break;
        case Action::crossTapped:  tap (panel, cross); break;
        case Action::rightClick:   click (panel, body, juce::ModifierKeys::rightButtonModifier); break;
    }
    // Checked at once: a menu closes itself when another program's window takes the focus,
    // which parallel tests on the same display do.
    const bool menuShown = juce::PopupMenu::dismissAllActiveMenus();
    EXPECT_EQ (menuShown, c.outcome == ClickCase::menu);
    EXPECT_EQ (findChooserDialog() != nullptr, c.outcome == ClickCase::locates);
    EXPECT_EQ (library.entries.size(), c.outcome == ClickCase::removes ? 2u : 3u);
    EXPECT_EQ (library.activeIndex, c.outcome == ClickCase::activates ? 1 : 0);
    if (c.outcome != ClickCase::removes)
    {
        EXPECT_EQ (entry (1).id, id1);
    }
    else
    {
        EXPECT_EQ (Access::hoverRow (panel), -1);
    }
}

constexpr auto Q = ReferenceLibrary::queued, L = ReferenceLibrary::loading, R = ReferenceLibrary::ready,
               M = ReferenceLibrary::missing, F = ReferenceLibrary::failed;

INSTANTIATE_TEST_SUITE_P (
    Table, ReferenceListClicks,
    ::testing::Values (
        ClickCase { "QueuedBody", Q, Action::body, ClickCase::activates },
        ClickCase { "LoadingBody", L, Action::body, ClickCase::activates },
        ClickCase { "ReadyBody", R, Action::body, ClickCase::activates },
        ClickCase { "MissingBody", M, Action::body, ClickCase::locates },
        ClickCase { "FailedBody", F, Action::body, ClickCase::locates },
        ClickCase { "QueuedCross", Q, Action::crossHovered, ClickCase::removes },
        ClickCase { "LoadingCross", L, Action::crossHovered, ClickCase::removes },
        ClickCase { "ReadyCross", R, Action::crossHovered, ClickCase::removes },
        ClickCase { "MissingCross", M, Action::crossHovered, ClickCase::removes },
        ClickCase { "FailedCross", F, Action::crossHovered, ClickCase::removes },
        // Without hover the cross is not drawn: a tap there acts like a tap on the row.
        ClickCase { "ReadyCrossTapped", R, Action::crossTapped, ClickCase::activates },
        ClickCase { "MissingCrossTapped", M, Action::crossTapped, ClickCase::locates },
        ClickCase { "ReadyRight", R, Action::rightClick, ClickCase::menu },
        ClickCase { "MissingRight", M, Action::rightClick, ClickCase::menu }),
    [] (const auto& caseInfo) { return std::string (caseInfo.param.label); });

TEST_F (ReferenceListFixture, HoverFollowsTheMouseAndTheActiveLastRowsCrossRemovesIt)
{
    REQUIRE_DISPLAY();
    addTones (3);
    library.makeActive (2);
    OnDesktop window (panel);

    moveMouse (panel, Access::rowBounds (panel, 2).getCentre());
    EXPECT_EQ (Access::hoverRow (panel), 2);
    // Into the empty space below the last row: no hover, no tooltip.
    const auto below = Access::rowBounds (panel, 3).getCentre();
    moveMouse (panel, below);
    EXPECT_EQ (Access::hoverRow (panel), -1);
    EXPECT_TRUE (Access::tooltipAt (panel, below).isEmpty());

    // The active last row's cross removes it; the new last row becomes active.
    const auto cross = Access::cross (panel, 2).getCentre();
    hover (panel, cross);
    click (panel, cross);
    ASSERT_EQ (library.entries.size(), 2u);
    EXPECT_EQ (library.activeIndex, 1);
    EXPECT_EQ (Access::hoverRow (panel), -1);

    // Leaving the panel clears the hover.
    moveMouse (panel, Access::rowBounds (panel, 0).getCentre());
    EXPECT_EQ (Access::hoverRow (panel), 0);
    moveMouse (panel, { -20, -20 });
    EXPECT_EQ (Access::hoverRow (panel), -1);
}

TEST_F (ReferenceListFixture, LocateDialogIsTitledWithTheStoredNameAndStartsInItsFolder)
{
    REQUIRE_DISPLAY();
    addTones (2);
    const auto replacement = writeTone (dir, "found.wav");

    // A missing file whose folder still exists: the dialog starts there.
    const auto lost = entry (1).file;
    lost.deleteFile();
    library.prepare (rate);
    ASSERT_TRUE (dispatchUntil ([this] { return ! library.isAnyLoading(); }));
    ASSERT_EQ (entry (1).state, ReferenceLibrary::missing);

    OnDesktop window (panel);
    const auto id1 = entry (1).id;
    click (panel, Access::rowBounds (panel, 1).getCentre());
    auto* box = findChooserDialog();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Locate \"tone1.wav\"");
    auto* browser = findChild<juce::FileBrowserComponent> (*box);
    ASSERT_NE (browser, nullptr);
    EXPECT_EQ (browser->getRoot(), dir);

    // Completed after an earlier row was removed: the entry is found by id.
    library.remove (0);
    browser->setFileName (replacement.getFileName());
    auto* open = findButton (*box, "Open");
    ASSERT_NE (open, nullptr);
    clickCentre (*open);
    ASSERT_TRUE (dispatchUntil ([this, replacement] { return entry (0).file == replacement; }, 5000));
    EXPECT_EQ (entry (0).id, id1);
    EXPECT_EQ (entry (0).name, "found");
    EXPECT_EQ (findChooserDialog(), nullptr);

    // A stored path whose folder is gone gives no start folder (the browser's own default).
    library.relocate (0, dir.getChildFile ("vanished").getChildFile ("x.wav"));
    ASSERT_EQ (entry (0).state, ReferenceLibrary::missing);
    click (panel, Access::rowBounds (panel, 0).getCentre());
    box = findChooserDialog();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Locate \"x.wav\"");
    EXPECT_EQ (findChild<juce::FileBrowserComponent> (*box)->getRoot(), juce::File::getCurrentWorkingDirectory());
}

TEST_F (ReferenceListFixture, DialogsCompletingAfterTheirEntryOrPanelWentDoNothing)
{
    REQUIRE_DISPLAY();
    addTones (3);
    const auto other = writeTone (dir, "other.wav");
    entry (1).state = ReferenceLibrary::missing;
    const auto before = std::vector<juce::File> { entry (0).file, entry (2).file };

    OnDesktop window (panel);
    click (panel, Access::rowBounds (panel, 1).getCentre());
    auto* box = findChooserDialog();
    ASSERT_NE (box, nullptr);

    // The entry goes while its dialog is open; choosing a file then must not relocate the
    // entry that moved into its place.
    library.remove (1);
    findChild<juce::FileBrowserComponent> (*box)->setFileName (other.getFileName());
    clickCentre (*findButton (*box, "Open"));
    ASSERT_TRUE (dispatchUntil ([] { return findChooserDialog() == nullptr; }, 5000));
    dispatchFor (50);
    ASSERT_EQ (library.entries.size(), 2u);
    EXPECT_EQ (entry (0).file, before[0]);
    EXPECT_EQ (entry (1).file, before[1]);

    // A panel closed with its add dialog open takes the dialog with it.
    {
        ui::ReferenceListPanel second (library);
        second.openAddDialog();
        ASSERT_NE (findChooserDialog(), nullptr);
    }
    dispatchFor (50);
    EXPECT_EQ (findChooserDialog(), nullptr);
    EXPECT_EQ (library.entries.size(), 2u);

    // A menu opened for an entry that is removed meanwhile does nothing when an item is chosen.
    const auto id = entry (0).id;
    const auto* lastChooser = Access::chooser (panel);
    library.remove (0);
    Access::menuFinished (panel, id, ui::ReferenceListPanel::menuLocate);
    EXPECT_EQ (Access::chooser (panel), lastChooser);
    EXPECT_EQ (findChooserDialog(), nullptr);
    EXPECT_EQ (library.entries.size(), 1u);
}

//==============================================================================
// The whole editor in a real window.

ui::ReferenceListPanel* findPanel (juce::Component& editor)
{
    return findChild<ui::ReferenceListPanel> (editor);
}

TEST (ReferenceListInEditor, AddButtonOpensTheFrameworksDialogAndTheChosenFilesReachTheLibrary)
{
    REQUIRE_DISPLAY();
    if (juce::FileChooser::isPlatformDialogAvailable())
        GTEST_SKIP() << "a desktop file dialog tool is installed; this drives the framework's own dialog";

    const auto dir = freshFolder ("AddDialog");
    const auto a = writeTone (dir, "alpha.wav");
    const auto b = writeTone (dir, "bravo.wav");
    const auto notes = dir.getChildFile ("notes.txt");
    notes.replaceWithText ("not audio");

    MeridonProcessor processor;
    auto editor = std::unique_ptr<juce::AudioProcessorEditor> (processor.createEditor());
    ASSERT_NE (editor, nullptr);
    OnDesktop window (*editor);
    auto* panel = findPanel (*editor);
    ASSERT_NE (panel, nullptr);
    ASSERT_TRUE (panel->isShowing());

    auto& add = Access::addButton (*panel);
    EXPECT_EQ (add.getButtonText(), "+  Add references");
    clickCentre (add);
    dispatchFor (20);

    auto* box = findChooserDialog();
    ASSERT_NE (box, nullptr);
    EXPECT_EQ (box->getName(), "Add reference tracks");
    EXPECT_TRUE (box->isShowing());

    // Clicked bravo first, then alpha with control held; the file filter keeps the text file
    // out of the list. The library gets the dialog's results in the dialog's (list) order.
    chooseInDialog (*box, dir, { b, a }, notes);
    ASSERT_TRUE (dispatchUntil ([&] { return processor.library.entries.size() == 2; }, 5000));
    EXPECT_EQ (processor.library.entries[0].file, a);
    EXPECT_EQ (processor.library.entries[1].file, b);
    EXPECT_EQ (processor.library.activeIndex, 0);
    EXPECT_EQ (findChooserDialog(), nullptr);

    // Cancelling a second dialog adds nothing.
    clickCentre (add);
    dispatchFor (20);
    box = findChooserDialog();
    ASSERT_NE (box, nullptr);
    clickCentre (*findButton (*box, "Cancel"));
    ASSERT_TRUE (dispatchUntil ([] { return findChooserDialog() == nullptr; }, 5000));
    dispatchFor (30);
    EXPECT_EQ (processor.library.entries.size(), 2u);
}

class RowMenuLook : public ::testing::TestWithParam<meridon::test::EditorSize> {};

// The row menu is drawn by the theme, its font scaled with the editor.
TEST_P (RowMenuLook, TheRowMenuIsDrawnByTheTheme)
{
    REQUIRE_DISPLAY();
    const auto size = GetParam();
    MeridonProcessor processor;
    processor.library.addFiles ({ writeTone (freshFolder ("RowMenu" + size.name()), "alpha.wav") });
    MeridonEditor editor (processor);
    editor.setSize (size.width, size.height);
    OnDesktop window (editor, { 0, 0 });
    auto* panel = findPanel (editor);
    ASSERT_NE (panel, nullptr);
    ASSERT_TRUE (dispatchUntil ([&] { return editor.hasKeyboardFocus (false); }, 5000));

    click (*panel, Access::rowBounds (*panel, 0).getCentre(), juce::ModifierKeys::rightButtonModifier);
    ASSERT_TRUE (dispatchUntil ([] { return juce::Component::getCurrentlyModalComponent() != nullptr; }, 3000));
    meridon::test::expectThemedMenuOnScreen (*juce::Component::getCurrentlyModalComponent(),
                                             "row-menu-" + size.name(),
                                             ui::getTheme (panel).scale, 4);
    juce::PopupMenu::dismissAllActiveMenus();
    dispatchFor (20);
}

INSTANTIATE_TEST_SUITE_P (EditorSizes, RowMenuLook, ::testing::ValuesIn (meridon::test::editorSizes));

//==============================================================================
// Screenshots of the editor with a full list: every state, the active and a hovered row.

juce::MouseEvent syntheticMove (juce::Component& c, juce::Point<int> p)
{
    const auto now = juce::Time::getCurrentTime();
    return { juce::Desktop::getInstance().getMainMouseSource(), p.toFloat(), {},
             juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
             juce::MouseInputSource::defaultRotation, juce::MouseInputSource::defaultTiltX,
             juce::MouseInputSource::defaultTiltY, &c, &c, now, p.toFloat(), now, 0, false };
}

struct ShotCase
{
    int width, height;
};

class ReferenceListScreenshot : public ::testing::TestWithParam<ShotCase> {};

TEST_P (ReferenceListScreenshot, TwelveLongRowsInEveryState)
{
    const auto& c = GetParam();
    const auto dir = freshFolder ("Screenshot" + juce::String (c.width));
    MeridonProcessor processor;
    auto& library = processor.library;

    juce::Array<juce::File> files;
    for (int i = 0; i < 12; ++i)
        files.add (writeTone (dir, "Final master v" + juce::String (i + 1) + " - a rather long title with the artist name (extended club mix).wav", 0.5f, 4800));
    library.addFiles (files);
    ASSERT_EQ (library.entries.size(), 12u);

    // Never prepared, so nothing loads by itself: the states below stay as set.
    const int states[] = { ReferenceLibrary::ready, ReferenceLibrary::loading, ReferenceLibrary::queued,
                           ReferenceLibrary::missing, ReferenceLibrary::failed };
    auto ticket = std::make_shared<ReferenceLoader::Ticket>();
    ticket->progress = 0.6f;
    for (int i = 0; i < 12; ++i)
    {
        auto& e = library.entries[static_cast<size_t> (i)];
        e.state = i < 5 ? states[i] : ReferenceLibrary::ready;
        e.hasStats = e.state == ReferenceLibrary::ready;
        e.stats.integratedLufs = -8.0f - (float) i * 0.7f;
        if (e.state == ReferenceLibrary::loading)
            e.ticket = ticket;
        if (e.state == ReferenceLibrary::failed)
            e.error = "File contains no audio";
    }
    library.entries[5].name = "Short";
    library.makeActive (5);
    library.entries[5].state = ReferenceLibrary::ready;   // activating an entry without audio queued a reload
    const int hovered = 7;

    MeridonEditor editor (processor);
    editor.setSize (c.width, c.height);
    auto* panel = findPanel (editor);
    ASSERT_NE (panel, nullptr);
    const auto s = ui::getTheme (panel).scale;
    ASSERT_NEAR (s, std::min (c.height / 660.0f, c.width / 1000.0f), 1e-6f);

    panel->mouseMove (syntheticMove (*panel, Access::rowBounds (*panel, hovered).getCentre()));
    ASSERT_EQ (Access::hoverRow (*panel), hovered);

    const auto name = "reference-list-" + juce::String (c.width) + "x" + juce::String (c.height);
    const auto image = meridon::test::snapshot (editor, name);
    const auto origin = panel->getPosition();
    auto at = [&] (juce::Point<int> p) { return image.getPixelAt (origin.x + p.x, origin.y + p.y); };
    auto inEditor = [&] (juce::Rectangle<int> r) { return r + origin; };
    const auto h = Access::rowHeight (*panel);

    // Twelve rows fit above the add button.
    EXPECT_LE (Access::rowBounds (*panel, 11).getBottom(), Access::addButton (*panel).getY());

    // Active row: the reference-coloured bar at its left edge, bright bold name.
    const auto active = Access::rowBounds (*panel, 5);
    EXPECT_LE (meridon::test::colourDistance (at ({ active.getX() + juce::roundToInt (1.5f * s), active.getCentreY() }),
                                              ui::Palette::reference), 30);
    EXPECT_TRUE (regionHasColour (image, inEditor ({ active.getX() + (int) (30 * s), active.getY(), (int) (40 * s), h }),
                                  ui::Palette::textBright, 40));

    // Hovered row: the half-transparent surface behind it (brighter than a plain row), the
    // cross in the secondary text colour where its two strokes meet.
    const auto hov = Access::rowBounds (*panel, hovered);
    const auto plain = Access::rowBounds (*panel, hovered + 1);
    const auto probe = [&] (juce::Rectangle<int> r) { return at ({ r.getX() + juce::roundToInt (4 * s), r.getY() + juce::roundToInt (3 * s) }); };
    EXPECT_GT (probe (hov).getBrightness(), probe (plain).getBrightness() + 0.02f);
    EXPECT_LE (meridon::test::colourDistance (at (Access::cross (*panel, hovered).getCentre()), ui::Palette::textSecondary), 60);

    // Loading: the bar filled in the reference colour at its start, the track at its end.
    const auto loadRow = Access::rowBounds (*panel, 1);
    const auto sRight = (float) loadRow.getRight() - 10.0f * s;
    const auto sLeft = sRight - 78.0f * s;
    EXPECT_LE (meridon::test::colourDistance (at ({ juce::roundToInt (sLeft + 8.0f * s), loadRow.getCentreY() }), ui::Palette::reference), 40);
    EXPECT_LE (meridon::test::colourDistance (at ({ juce::roundToInt (sRight - 4.0f * s), loadRow.getCentreY() }), ui::Palette::border), 40);

    // The spinner (reference colour) stands clear of the name's text to its left.
    EXPECT_FALSE (regionHasColour (image, inEditor ({ juce::roundToInt (sLeft - 16.0f * s), loadRow.getY(), juce::roundToInt (12.0f * s), h }),
                                   ui::Palette::textSecondary, 40));

    // Missing and failed: state word and name in the error colour.
    for (int row : { 3, 4 })
    {
        const auto r = Access::rowBounds (*panel, row);
        EXPECT_TRUE (regionHasColour (image, inEditor ({ juce::roundToInt (sLeft), r.getY(), juce::roundToInt (78 * s), h }), ui::Palette::error, 10));
        EXPECT_TRUE (regionHasColour (image, inEditor ({ r.getX() + (int) (30 * s), r.getY(), (int) (60 * s), h }), ui::Palette::error, 45));
    }
    // The long names stop before the status column.
    const auto nameEnd = juce::roundToInt (sLeft - 6.0f * s);
    for (int row : { 0, 2, 6 })
    {
        const auto r = Access::rowBounds (*panel, row);
        EXPECT_FALSE (regionHasColour (image, inEditor ({ nameEnd, r.getY(), juce::roundToInt (4 * s), h }), ui::Palette::textSecondary, 12))
            << "row " << row;
    }

    // A file drag over the editor outlines the panel with the accent gradient (cyan at the left).
    const auto edgeBefore = image.getPixelAt (origin.x + 1, origin.y + panel->getHeight() / 2);
    editor.fileDragEnter ({ files[0].getFullPathName() }, 10, 10);
    const auto dragImage = meridon::test::snapshot (editor, name + "-drag");
    const auto edge = dragImage.getPixelAt (origin.x + 1, origin.y + panel->getHeight() / 2);
    EXPECT_LT (meridon::test::colourDistance (edge, ui::Palette::mix), meridon::test::colourDistance (edgeBefore, ui::Palette::mix));
    EXPECT_LE (meridon::test::colourDistance (edge, ui::Palette::mix), 90);
    editor.fileDragExit ({});
    const auto afterImage = meridon::test::renderComponent (editor);
    EXPECT_LE (meridon::test::colourDistance (afterImage.getPixelAt (origin.x + 1, origin.y + panel->getHeight() / 2), edgeBefore), 2);
}

INSTANTIATE_TEST_SUITE_P (Sizes, ReferenceListScreenshot,
                          ::testing::Values (ShotCase { 800, 528 }, ShotCase { 1000, 660 }, ShotCase { 2500, 1650 }));

TEST_F (ReferenceListFixture, EmptyListAndDropHintPaintTheirTexts)
{
    // Empty: the dim two-line hint in the list area; during a drag the reference-coloured one.
    const auto area = Access::listArea (panel);
    auto image = meridon::test::snapshot (panel, "reference-list-empty");
    EXPECT_TRUE (regionHasColour (image, area, ui::Palette::textDim, 12));
    EXPECT_FALSE (regionHasColour (image, area, ui::Palette::reference, 40));

    panel.setDropHighlight (true);
    image = meridon::test::snapshot (panel, "reference-list-empty-drag");
    EXPECT_TRUE (regionHasColour (image, area, ui::Palette::reference, 12));

    // With rows the drop hint sits under them, not over them.
    addTones (3);
    image = meridon::test::snapshot (panel, "reference-list-rows-drag");
    auto below = area;
    below.removeFromTop (3 * Access::rowHeight (panel));
    EXPECT_TRUE (regionHasColour (image, below, ui::Palette::reference, 12));
    EXPECT_FALSE (regionHasColour (image, Access::rowBounds (panel, 1).withTrimmedLeft (40).withTrimmedRight (100), ui::Palette::reference, 40));
}
} // namespace
