/*
 * Drives an AnalysisPanel through its layout, selectors, footer, notes list, copy commands,
 * polling and reset, reading its private state through Access. ScaledPanel holds a panel off
 * screen under a theme of a chosen scale, while EditorOnDesktop opens a real editor window for the
 * clipboard and the popup menu. Data comes either from comparedSnapshot(), written straight into
 * the panel's snapshot, or from analysis passes run by hand and fetched with Access::poll().
 * Simulated mouse clicks call mouseDown() directly and act at once, but triggered buttons and menu
 * choices arrive through the message loop, so tests dispatch messages before they look. Tests that
 * touch the clipboard hold ScopedClipboardLock, because test programs share one display.
 */
#include "AnalysisPanelTestAccess.h"
#include "MenuOnScreen.h"

#include "analysis/ComparisonNotes.h"
#include "references/ReferenceTestFiles.h"
#include "ui/MeridonEditor.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace meridon;
using ui::AnalysisPanel;
using Access = ui::AnalysisPanelTestAccess;
using R = juce::Rectangle<int>;

namespace
{
/** A panel on a theme of its own scale, as the editor would give it. */
struct ScaledPanel
{
    // The theme goes in before the size, so the resized() call that setSize() causes already finds
    // the wanted scale.
    explicit ScaledPanel (float scale, int width, int height)
    {
        theme.scale = scale;
        panel.setLookAndFeel (&theme);
        panel.setSize (width, height);
    }
    // JUCE keeps no ownership of a look-and-feel, so the panel lets go of the theme before either
    // is destroyed.
    ~ScaledPanel() { panel.setLookAndFeel (nullptr); }

    // Declaration order matters: the panel is built from the processor and comes last, so it is
    // also destroyed first, while the processor and the theme still exist.
    MeridonProcessor processor;
    ui::Theme theme;
    AnalysisPanel panel { processor };
};

// Asked first by each test that opens a window, shows a menu or uses the clipboard, so that it
// skips instead of failing on a machine without a display.
bool hasDisplay()
{
    return ui::hasDesktop();
}

// Two sides with a full comparison's worth of data: every category has notes.
analysis::AnalysisSnapshot comparedSnapshot()
{
    // Both sides are first filled with the same figures; the differences are then set one by one
    // below, so each note can be traced to a single assignment.
    analysis::AnalysisSnapshot s;
    for (auto* side : { &s.mix, &s.reference })
    {
        // The copied text shows these as 2:41 (161 s) and 3:05 (185 s); the copy button's test
        // checks for both.
        side->secondsAnalysed = side == &s.mix ? 161.0 : 185.0;
        for (auto* spectrum : { &side->average, &side->live })
        {
            spectrum->valid = true;
            // A gentle slope falling 0.05 per point from -20, the same for both sides, in the
            // average and the live spectrum.
            for (int j = 0; j < analysis::kNumDisplayPoints; ++j)
                spectrum->display[(size_t) j] = -20.0f - 0.05f * (float) j;
            // Level bands everywhere, so a tonal difference exists only where a band is changed
            // afterwards.
            for (int t = 0; t < analysis::kNumTonalBands; ++t)
                spectrum->tonal[(size_t) t] = -10.0f;
        }
        side->loudness.plr = 9.0f;
        side->loudness.crestDb = 12.0f;
        side->loudness.lra = 5.0f;
    }
    // Against the reference's -10 this makes the band 4 higher, in the average only; the live band
    // stays equal.
    s.mix.average.tonal[6] = -6.0f; // brighter on average
    // The reverse case, 4 lower and only in the live spectrum, so the two modes give different
    // tonal notes and a mix-up between them shows.
    s.mix.live.tonal[1] = -14.0f;   // lighter in the live view
    // Twice the reference's side ratio, again in the average only.
    s.mix.average.stereo[3].sideRatio = 0.4f;
    s.reference.average.stereo[3].sideRatio = 0.2f;
    // Replaces the 9 set in the loop, leaving the mix 4 below the reference.
    s.mix.loudness.plr = 5.0f;
    // Any value other than 0, which an unpublished snapshot has; the reset test looks for this 7
    // to see that the panel's copy was left alone.
    s.generation = 7;
    return s;
}
} // namespace

//==============================================================================
struct LayoutCase
{
    // The inputs are the scale and the panel's size; the rectangles are the expected results in
    // the panel's own coordinates, where copy lies inside the notes area.
    float scale;
    int width, height;
    R header, tabs, reset, modes, notes, copy, chart;
};

class AnalysisPanelLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P (AnalysisPanelLayout, PlacesHeaderControlsChartAndNotes)
{
    const auto& c = GetParam();
    ScaledPanel p (c.scale, c.width, c.height);
    auto& panel = p.panel;
    // Areas the panel only paints are read as stored rectangles, child components through their
    // bounds. Both are compared exactly, so a change in rounding at any scale fails here.
    EXPECT_EQ (Access::header (panel), c.header);
    EXPECT_EQ (Access::tabs (panel).getBounds(), c.tabs);
    EXPECT_EQ (Access::reset (panel).getBounds(), c.reset);
    EXPECT_EQ (Access::modes (panel).getBounds(), c.modes);
    EXPECT_EQ (Access::notes (panel), c.notes);
    EXPECT_EQ (Access::copy (panel).getBounds(), c.copy);
    EXPECT_EQ (Access::chart (panel), c.chart);
}

// At scale 1 the margin is 12: the header, the reset button and the notes all end at 698 = 710 -
// 12. Other scales multiply and round, so 0.8 gives a margin of 10 and 2.5 gives 30. In the
// 301-wide case the header ends at 289, and a tab slot from 112 to 289 is 177 wide: 112 + (177 -
// 270) / 2 = 66, with -46.5 cut to -46. The reset button is centred on an empty slot at 289, hence
// 289 - 25 = 264.
INSTANTIATE_TEST_SUITE_P (
    Sizes, AnalysisPanelLayout,
    ::testing::Values (
        // The editor's default size.
        LayoutCase { 1.0f, 710, 273, { 12, 0, 686, 34 }, { 112, 6, 270, 22 }, { 648, 6, 50, 22 }, { 520, 6, 120, 22 },
                     { 478, 34, 220, 229 }, { 644, 40, 46, 18 }, { 12, 34, 452, 229 } },
        // The smallest and the largest editor.
        LayoutCase { 0.8f, 567, 217, { 10, 0, 547, 27 }, { 90, 4, 216, 18 }, { 517, 4, 40, 18 }, { 415, 4, 96, 18 },
                     { 382, 27, 175, 182 }, { 514, 32, 37, 14 }, { 10, 27, 361, 182 } },
        LayoutCase { 2.5f, 1776, 682, { 30, 0, 1716, 85 }, { 280, 15, 675, 55 }, { 1621, 15, 125, 55 }, { 1301, 15, 300, 55 },
                     { 1197, 85, 549, 572 }, { 1611, 100, 115, 45 }, { 30, 85, 1132, 572 } },
        // Too narrow for the header: the slots shrink to nothing and the controls stay centred on
        // them, the odd overhang halved toward zero.
        LayoutCase { 1.0f, 301, 273, { 12, 0, 277, 34 }, { 66, 6, 270, 22 }, { 264, 6, 50, 22 }, { 229, 6, 120, 22 },
                     { 200, 34, 89, 229 }, { 235, 40, 46, 18 }, { 12, 34, 174, 229 } }));

// A plain TEST may share this suite name because the parameterised cases are registered under the
// prefix "Sizes/".
TEST (AnalysisPanelLayout, ASizeOfNothingLeavesEverythingEmptyAndPaints)
{
    ScaledPanel p (1.0f, 0, 0);
    EXPECT_TRUE (Access::chart (p.panel).isEmpty());
    EXPECT_TRUE (Access::notes (p.panel).isEmpty());
    // Smaller than a single margin of 12, yet not empty, so there is an image to paint into while
    // the layout has no room to give.
    p.panel.setSize (3, 3);
    // With real data in place, painting has curves, bands and notes to deal with instead of an
    // empty comparison.
    Access::snapshot (p.panel) = comparedSnapshot();
    for (int tab : { 0, 1, 2 })
    {
        // The selector keeps its width of 270 even without room, so x = 1, 91 and 181 each fall
        // one pixel inside a 90-wide segment.
        ui::clickAt (Access::tabs (p.panel), { 1.0f + 90.0f * (float) tab, 5.0f });
        test::renderComponent (p.panel); // must neither crash nor assert
    }
}

//==============================================================================
TEST (AnalysisPanelSelector, SegmentUnderTheMouse)
{
    struct Case { float x; int width, items, expected; };
    // Three items in 270 give segments 90 wide, two in 120 give 60, and a boundary belongs to the
    // segment on its right: 89.9 is 0, 90 is 1. Positions outside are held to the first or last
    // item. The final two cases have no items or no width, where a segment width cannot be worked
    // out, and still answer 0.
    const Case cases[] = {
        { 0.0f, 270, 3, 0 }, { 89.9f, 270, 3, 0 }, { 90.0f, 270, 3, 1 }, { 269.9f, 270, 3, 2 },
        { 270.0f, 270, 3, 2 },  // the very right edge selects the last item
        { 500.0f, 270, 3, 2 }, { -4.0f, 270, 3, 0 }, { 59.9f, 120, 2, 0 }, { 60.0f, 120, 2, 1 },
        { 10.0f, 120, 0, 0 }, { 10.0f, 0, 2, 0 },
    };
    for (const auto& c : cases)
        EXPECT_EQ (AnalysisPanel::Selector::segmentAt (c.x, c.width, c.items), c.expected) << c.x << " of " << c.width;
}

TEST (AnalysisPanelSelector, AClickChangesTheSelectionOnceAndTellsTheOwner)
{
    AnalysisPanel::Selector selector (juce::StringArray { "Average", "Live" });
    selector.setSize (120, 22);
    // Keeps the order and number of calls, so a repeated notification shows up as well as a wrong
    // index.
    std::vector<int> calls;
    selector.onChange = [&] (int i) { calls.push_back (i); };

    ui::clickAt (selector, { 10.0f, 10.0f });  // already selected: nothing
    EXPECT_TRUE (calls.empty());
    // Both this click and the next land in the second segment (60 to 120). Only the first changes
    // the selection, so the list ends up with a single 1.
    ui::clickAt (selector, { 110.0f, 10.0f }, juce::ModifierKeys::rightButtonModifier); // any button
    ui::clickAt (selector, { 119.0f, 10.0f });
    EXPECT_EQ (calls, std::vector<int> { 1 });
    EXPECT_EQ (selector.selected, 1);
    EXPECT_FALSE (selector.getWantsKeyboardFocus());
}

TEST (AnalysisPanelSelector, HighlightsTheSelectedSegment)
{
    AnalysisPanel::Selector selector (juce::StringArray { "Tonal balance", "Stereo width", "Dynamics" });
    selector.setSize (270, 22);
    // Written directly instead of clicked: painting has to follow the field itself, without a
    // preceding onChange.
    selector.selected = 2;
    const auto image = test::renderComponent (selector);
    // Beside the texts, mid-height: accent-tinted in the selected segment only.
    EXPECT_GT (test::colourDistance (image.getPixelAt (185, 11), ui::Palette::surface), 15);
    // The samples lie 5 pixels inside their segments, at 5, 95 and 185, clear of the centred
    // texts. Unselected segments must match the surface almost exactly, while the selected one
    // must differ visibly.
    EXPECT_LE (test::colourDistance (image.getPixelAt (5, 11), ui::Palette::surface), 2);
    EXPECT_LE (test::colourDistance (image.getPixelAt (95, 11), ui::Palette::surface), 2);
    // Every item's text is drawn.
    for (const int x : { 45, 135, 224 })
        EXPECT_TRUE (test::regionHasPixelUnlike (image, R (x - 20, 6, 40, 10), ui::Palette::surface, 60)) << x;
}

//==============================================================================
TEST (AnalysisPanelTabs, DynamicsHidesTheModeSwitchAndKeepsTheLiveChoice)
{
    ScaledPanel p (1.0f, 710, 273);
    auto& panel = p.panel;
    auto& tabs = Access::tabs (panel);
    auto& modes = Access::modes (panel);

    // In a switch 120 wide with two items, x = 100 falls in the second, Live.
    ui::clickAt (modes, { 100.0f, 10.0f });
    EXPECT_TRUE (Access::live (panel));
    EXPECT_EQ (modes.selected, 1);
    // footerText() is static and gets the mode and tab as arguments, so this checks the wording
    // for Live and not the panel's own state.
    EXPECT_TRUE (AnalysisPanel::footerText (Access::snapshot (panel), true, 0).startsWith ("Live (last few seconds):"));

    // Segment 2 of the tabs, which runs from 180 to 270.
    ui::clickAt (tabs, { 260.0f, 10.0f });
    EXPECT_EQ (Access::tab (panel), 2);
    EXPECT_EQ (tabs.selected, 2);
    EXPECT_FALSE (modes.isVisible());
    // The mode is only hidden, not reset; otherwise returning to another tab would silently fall
    // back to the average.
    EXPECT_TRUE (Access::live (panel));

    // Back on a tab that has both modes, the switch must reappear with Live still selected, in
    // step with the panel's own flag.
    ui::clickAt (tabs, { 5.0f, 10.0f });
    EXPECT_EQ (Access::tab (panel), 0);
    EXPECT_TRUE (modes.isVisible());
    EXPECT_EQ (modes.selected, 1);
    EXPECT_TRUE (Access::live (panel));
}

TEST (AnalysisPanelFooter, SaysWhichViewAndHowMuchWasAnalysed)
{
    // A default snapshot stands for a session in which nothing has been analysed yet.
    analysis::AnalysisSnapshot none;
    EXPECT_EQ (AnalysisPanel::footerText (none, false, 0),
               "Average since reset:  mix 0:00  |  reference 0:00  (silence ignored)");

    analysis::AnalysisSnapshot some;
    some.mix.secondsAnalysed = 65.4;
    // 3725 s is 62 minutes and 5 seconds; minutes run past 59 and are not turned into hours.
    some.reference.secondsAnalysed = 3725.0;
    EXPECT_EQ (AnalysisPanel::footerText (some, true, 1),
               "Live (last few seconds):  mix 1:05  |  reference 62:05  (silence ignored)");
    // Dynamics has no live form.
    EXPECT_EQ (AnalysisPanel::footerText (some, true, 2),
               "Average since reset:  mix 1:05  |  reference 62:05  (silence ignored)");
}

TEST (AnalysisPanelFooter, MinutesAndSeconds)
{
    struct Case { double seconds; const char* text; };
    // Seconds are rounded before they are split into minutes: 59.4 reads 0:59, but 59.6 becomes 60
    // and reads 1:00, never 0:60.
    const Case cases[] = {
        { 0.0, "0:00" }, { 65.4, "1:05" }, { 59.4, "0:59" }, { 59.6, "1:00" }, { 600.0, "10:00" }, { 3725.0, "62:05" },
        // Garbled values read as nothing analysed rather than as nonsense.
        { -3.0, "0:00" }, { std::nan (""), "0:00" }, { 1.0e300, "0:00" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (ui::formatMinutesSeconds (c.seconds), c.text) << c.seconds;
}

//==============================================================================
namespace
{
// Counts the pixels close to the bright text colour. The wide tolerance of 90 also takes in partly
// blended glyph edges, so heavier lettering gives a higher count.
int inkIn (const juce::Image& image, R area)
{
    int n = 0;
    // Clipping first means that only real pixels are visited, even if the area reaches past the
    // image.
    area = area.getIntersection (image.getBounds());
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (test::colourDistance (image.getPixelAt (x, y), ui::Palette::textBright) < 90)
                ++n;
    return n;
}

/** The top y of every bullet in the list's bullet column. */
std::vector<int> bulletTops (const juce::Image& image, R notes)
{
    std::vector<int> tops;
    // One column of pixels through the bullets is enough. The offset is fixed, so this helper fits
    // only panels at scale 1.
    const int x = notes.getX() + 13; // inner x + s + 2 at scale 1
    // Remembers whether the previous pixel was part of a bullet, so a dot several pixels tall is
    // recorded once, at its top.
    bool inside = false;
    for (int y = notes.getY(); y < notes.getBottom(); ++y)
    {
        const bool dot = test::colourDistance (image.getPixelAt (x, y), ui::Palette::textDim) < 40;
        if (dot && ! inside)
            tops.push_back (y);
        inside = dot;
    }
    return tops;
}
} // namespace

TEST (AnalysisPanelNotes, TheVerdictIsBoldOnlyWhenOthersFollowIt)
{
    ScaledPanel p (1.0f, 710, 273);
    const juce::String verdict = "Overall the mix sounds brighter than the reference.";
    // A strip over the first note's text, to the right of its bullet and below the heading: with
    // the notes at (478, 34) it begins at (500, 62).
    const auto firstLine = R (Access::notes (p.panel).getX() + 22, Access::notes (p.panel).getY() + 28, 190, 14);
    // The same sentence drawn alone gives the regular weight to compare with.
    const auto alone = inkIn (Access::renderNotes (p.panel, { verdict }), firstLine);
    const auto withOthers = inkIn (Access::renderNotes (p.panel, { verdict, "Mix has +2.3 dB more 10-20 kHz (air) than the reference" }), firstLine);
    // A first note that does not begin with the verdict's words. Its text differs, so its ink
    // cannot be measured against the others; the check is only that it was drawn.
    const auto notVerdict = inkIn (Access::renderNotes (p.panel, { "Overly " + verdict, "second" }), firstLine);
    // Guards the comparison below: if nothing were drawn here, a trace of ink would pass for bold.
    EXPECT_GT (alone, 50);
    EXPECT_GT (withOthers, alone + alone / 10) << "bold text has more ink";
    EXPECT_GT (notVerdict, 50);
}

TEST (AnalysisPanelNotes, TheListStopsWhereTooLittleSpaceIsLeft)
{
    ScaledPanel p (1.0f, 710, 273);
    juce::StringArray notes;
    // Far more notes than fit, each short enough for one line, so that the spacing between bullets
    // is even and can be taken from the first two.
    for (int i = 0; i < 40; ++i)
        notes.add ("note " + juce::String (i));
    const auto notesArea = Access::notes (p.panel);
    const auto tops = bulletTops (Access::renderNotes (p.panel, notes), notesArea);
    // ASSERT, not EXPECT, because tops[0], tops[1] and back() are read next. Fewer than 40 bullets
    // proves that the list was cut short.
    ASSERT_GE (tops.size(), 3u);
    ASSERT_LT (tops.size(), 40u);
    const int spacing = tops[1] - tops[0];
    // The notes area ends at 263 here, so with 8 of padding the usable space ends at 255, and a
    // note may start only above 243.
    const float innerBottom = (float) notesArea.getBottom() - 8.0f;
    // Bullets sit 5.5 s below their note's top: the last note drawn started with more than 12 s
    // left, the next one would have started with 12 s or less.
    const float lastTop = (float) tops.back() - 5.5f;
    // The one pixel of slack on each bound allows for bullets being found at whole pixels while
    // their positions are fractional.
    EXPECT_GT (innerBottom - lastTop, 12.0f - 1.0f);
    EXPECT_LE (innerBottom - (lastTop + (float) spacing), 12.0f + 1.0f);
    for (const auto y : tops)
        EXPECT_LT (y, notesArea.getBottom());
}

//==============================================================================
TEST (AnalysisPanelMenu, ItemsNameTheTab)
{
    // The first entry follows the tab index; the second is the same on every tab.
    EXPECT_EQ (AnalysisPanel::notesMenuItems (0), (juce::StringArray { "Copy tonal balance notes", "Copy all notes" }));
    EXPECT_EQ (AnalysisPanel::notesMenuItems (1), (juce::StringArray { "Copy stereo width notes", "Copy all notes" }));
    EXPECT_EQ (AnalysisPanel::notesMenuItems (2), (juce::StringArray { "Copy dynamics notes", "Copy all notes" }));
}

namespace
{
/** The popup menu window on the desktop, if one is showing. */
juce::Component* findMenuWindow()
{
    // JUCE shows a popup menu as a top-level component named "menu". The isShowing() test passes
    // over a window that exists but is not on screen.
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* c = desktop.getComponent (i); c != nullptr && c->getName() == "menu" && c->isShowing())
            return c;
    return nullptr;
}

/** Picks the item-th menu entry (1-based) with the keyboard, as a user would. */
void chooseMenuItem (juce::Component& menu, int item)
{
    // Relies on nothing being highlighted when the menu opens: the first press reaches entry 1,
    // the second entry 2.
    for (int i = 0; i < item; ++i)
        menu.keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    menu.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
}

// The file's base name becomes the reference's name in copied text, so the caller chooses what it
// will look for. A failed write is reported with EXPECT because ASSERT cannot be used in a
// function that returns a value.
juce::File writeReference (const juce::String& name)
{
    auto file = travone::test::freshFolder ("analysis-panel-" + name).getChildFile (name + ".wav");
    EXPECT_TRUE (travone::test::writeWav (file, travone::test::makeNoise (2, 4800, 0.2f, 3), 48000.0));
    return file;
}

/** An editor on the desktop with an active reference and a compared snapshot in its panel. */
struct EditorOnDesktop
{
    explicit EditorOnDesktop (int width = 1000, int height = 660)
    {
        processor.prepareToPlay (48000.0, 512);
        processor.library.addFiles ({ writeReference ("Night Drive") });
        // Adding files does not make the entry active at once, so messages are dispatched until it
        // is; the editor is created after that.
        EXPECT_TRUE (travone::test::dispatchUntil ([&] { return processor.library.getActiveEntry() != nullptr; }));
        editor = std::make_unique<MeridonEditor> (processor);
        editor->setSize (width, height);
        // Gives the editor a native window of its own, without which it could neither take
        // keyboard focus nor be on screen when the menu opens.
        editor->addToDesktop (0);
        editor->setVisible (true);
        panel = ui::findAnalysisPanel (*editor);
        // No further publications: the panel keeps the snapshot handed to it.
        processor.analysis.stop();
        // The order matters: with the analysis stopped, this poll takes up the last publication.
        // Later timer ticks then find nothing new and leave the snapshot assigned next untouched.
        Access::poll (*panel);
        Access::snapshot (*panel) = comparedSnapshot();
    }
    ~EditorOnDesktop()
    {
        // Menus are dismissed and their pending callbacks run while the editor still exists; the
        // editor then goes before the processor it refers to.
        juce::PopupMenu::dismissAllActiveMenus();
        travone::test::dispatchFor (20);
        editor.reset();
    }

    MeridonProcessor processor;
    std::unique_ptr<MeridonEditor> editor;
    AnalysisPanel* panel = nullptr;
};
} // namespace

TEST (AnalysisPanelCopy, CopyButtonPutsAllNotesOnTheClipboardAndSaysSo)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the clipboard needs an X display";
    // Declared before the editor, so the lock is released only after the editor and its menus are
    // gone.
    const ui::ScopedClipboardLock clipboard;
    EditorOnDesktop e;
    ASSERT_NE (e.panel, nullptr);
    ui::clickAt (Access::modes (*e.panel), { 100.0f, 10.0f }); // Live
    ui::clickAt (Access::tabs (*e.panel), { 150.0f, 10.0f });  // Stereo width: Copy still takes all

    // A marker text: without it, a copy that never happened could pass on what an earlier test
    // left behind.
    juce::SystemClipboard::copyTextToClipboard ("before");
    // triggerClick() only posts a message, so the copy happens during the dispatch that follows.
    Access::copy (*e.panel).triggerClick();
    travone::test::dispatchFor (30);

    // No category means all of them, although the stereo tab is showing; true selects the live
    // view chosen above.
    const auto expected = analysis::notesAsText (Access::snapshot (*e.panel), true, "Night Drive", std::nullopt);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), expected);
    // The expected text comes from the product's own function, so its opening is also compared
    // with a literal.
    EXPECT_TRUE (expected.startsWith ("Travone comparison vs \"Night Drive\"\nLive view: mix 2:41, reference 3:05 analysed\n"));
    EXPECT_EQ (e.editor->getStatusText(), "All notes copied: paste them anywhere");
}

TEST (AnalysisPanelCopy, WithoutAReferenceOrAToastTheTextIsStillCopied)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the clipboard needs an X display";
    const ui::ScopedClipboardLock clipboard;
    MeridonProcessor processor;
    // Neither an editor nor an onMessage handler is attached, so the copy has to work with nobody
    // to tell.
    AnalysisPanel panel (processor);
    // Called directly instead of through the menu, so the text is on the clipboard as soon as this
    // returns. With no reference, the heading names none.
    panel.copyNotes (false);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(),
               "Travone comparison\nAverage since reset: mix 0:00, reference 0:00 analysed\n\nTonal balance\n"
               "- Play your mix with a reference loaded to compare them.\n");
}

TEST (AnalysisPanelCopy, TheNotesMenuCopiesTheTabOrEverything)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the popup menu and the clipboard need an X display";
    const ui::ScopedClipboardLock clipboard;
    EditorOnDesktop e;
    ASSERT_NE (e.panel, nullptr);
    auto& panel = *e.panel;
    ui::clickAt (Access::tabs (panel), { 150.0f, 10.0f }); // Stereo width
    const auto inNotes = Access::notes (panel).getCentre().toFloat();

    // A left click on the notes, or a right click beside them, opens nothing.
    ui::clickAt (panel, inNotes);
    ui::clickAt (panel, Access::chart (panel).getCentre().toFloat(), juce::ModifierKeys::rightButtonModifier);
    // Ctrl with the left button must open nothing either; on macOS, JUCE's isPopupMenu() would
    // accept this combination.
    ui::clickAt (panel, inNotes, juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::ctrlModifier));
    // A menu would appear only after messages have run, so its absence means something only after
    // this wait.
    travone::test::dispatchFor (30);
    EXPECT_EQ (findMenuWindow(), nullptr);

    // Pairs a menu entry with the category it should copy: entry 1 the current tab's (1, stereo
    // width), entry 2 everything.
    struct Case { int item; std::optional<int> category; const char* toast; };
    const Case cases[] = { { 1, 1, "Stereo width notes copied" }, { 2, std::nullopt, "All notes copied: paste them anywhere" } };
    for (const auto& c : cases)
    {
        // Put back in each round, since the wait below ends as soon as the clipboard holds
        // anything else.
        juce::SystemClipboard::copyTextToClipboard ("before");
        ui::clickAt (panel, inNotes, juce::ModifierKeys::rightButtonModifier);
        ASSERT_TRUE (travone::test::dispatchUntil ([] { return findMenuWindow() != nullptr; }, 3000));
        chooseMenuItem (*findMenuWindow(), c.item);
        ASSERT_TRUE (travone::test::dispatchUntil ([] { return juce::SystemClipboard::getTextFromClipboard() != "before"; }, 3000));
        EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(),
                   analysis::notesAsText (Access::snapshot (panel), false, "Night Drive", c.category));
        EXPECT_EQ (e.editor->getStatusText(), c.toast);
    }

    // Dismissed: nothing is copied and nothing is said.
    e.editor->showStatus ("");
    juce::SystemClipboard::copyTextToClipboard ("before");
    ui::clickAt (panel, inNotes, juce::ModifierKeys::rightButtonModifier);
    ASSERT_TRUE (travone::test::dispatchUntil ([] { return findMenuWindow() != nullptr; }, 3000));
    findMenuWindow()->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey));
    travone::test::dispatchFor (100);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "before");
    EXPECT_TRUE (e.editor->getStatusText().isEmpty());
}

class NotesMenuLook : public ::testing::TestWithParam<meridon::test::EditorSize> {};

// The notes menu is drawn by the theme, its font scaled with the editor.
TEST_P (NotesMenuLook, TheNotesMenuIsDrawnByTheTheme)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the popup menu needs an X display";
    const auto size = GetParam();
    EditorOnDesktop e (size.width, size.height);
    ASSERT_NE (e.panel, nullptr);
    // The window system grants focus in its own time, and JUCE may close a menu while none of its
    // windows has focus, so the menu is opened only afterwards.
    ASSERT_TRUE (travone::test::dispatchUntil ([&] { return e.editor->hasKeyboardFocus (false); }, 5000));
    ui::clickAt (*e.panel, Access::notes (*e.panel).getCentre().toFloat(), juce::ModifierKeys::rightButtonModifier);
    ASSERT_TRUE (travone::test::dispatchUntil ([] { return findMenuWindow() != nullptr; }, 3000));
    // The expected scale is read from the panel's own theme, so it follows each editor size; the
    // size is also part of the name.
    meridon::test::expectThemedMenuOnScreen (*findMenuWindow(), "notes-menu-" + size.name(),
                                             ui::getTheme (e.panel).scale, 2);
}

INSTANTIATE_TEST_SUITE_P (EditorSizes, NotesMenuLook, ::testing::ValuesIn (meridon::test::editorSizes));

TEST (AnalysisPanelCopy, APanelDeletedWhileItsMenuIsOpenCopiesNothing)
{
    if (! hasDisplay())
        GTEST_SKIP() << "the popup menu and the clipboard need an X display";
    const ui::ScopedClipboardLock clipboard;
    MeridonProcessor processor;
    // A bare window takes the editor's place, so that the panel can be deleted on its own while
    // its parent stays on screen. Adding a child does not transfer ownership.
    auto window = std::make_unique<juce::Component>();
    window->setSize (710, 273);
    auto panel = std::make_unique<AnalysisPanel> (processor);
    panel->setSize (710, 273);
    window->addAndMakeVisible (*panel);
    window->addToDesktop (0);
    window->setVisible (true);
    // Declared in the test because the handler may run after the panel is gone; it must not refer
    // to anything inside the panel.
    bool told = false;
    panel->onMessage = [&] (const juce::String&) { told = true; };

    juce::SystemClipboard::copyTextToClipboard ("before");
    ui::clickAt (*panel, Access::notes (*panel).getCentre().toFloat(), juce::ModifierKeys::rightButtonModifier);
    ASSERT_TRUE (travone::test::dispatchUntil ([] { return findMenuWindow() != nullptr; }, 3000));
    // Found before the deletion and used right after it, with no messages dispatched in between
    // that could close the menu first.
    auto* menu = findMenuWindow();
    panel.reset();
    // Entry 2 would copy everything. The choice is delivered later, when the panel it was meant
    // for no longer exists.
    chooseMenuItem (*menu, 2);
    travone::test::dispatchFor (100);
    EXPECT_EQ (juce::SystemClipboard::getTextFromClipboard(), "before");
    EXPECT_FALSE (told);
    // Leaves no menu open for the next test; the dispatch lets the dismissal finish while the
    // window still exists.
    juce::PopupMenu::dismissAllActiveMenus();
    travone::test::dispatchFor (20);
}

//==============================================================================
TEST (AnalysisPanelPoll, CopiesOnlyANewPublication)
{
    MeridonProcessor processor;
    processor.analysis.stop(); // passes run here, one at a time
    AnalysisPanel panel (processor);
    // Generation 0 means that nothing has been published, so the first poll has nothing to fetch.
    EXPECT_EQ (Access::lastGeneration (panel), 0u);
    Access::poll (panel);
    EXPECT_EQ (Access::snapshot (panel).generation, 0u);

    // A changed sample rate is work for the next pass, which publishes generation 1 even though no
    // audio has arrived.
    processor.analysis.requestedSampleRate = 48000.0;
    ASSERT_TRUE (processor.analysis.processPending()); // the preparation publishes
    Access::poll (panel);
    EXPECT_EQ (Access::lastGeneration (panel), 1u);
    EXPECT_EQ (Access::snapshot (panel).generation, 1u);

    // Nothing new: the panel keeps what it has (a marker shows that it did not copy again).
    Access::snapshot (panel).mix.secondsAnalysed = 99.0;
    // With nothing pending, the pass reports false and publishes nothing, so the generation stays
    // at 1.
    ASSERT_FALSE (processor.analysis.processPending());
    Access::poll (panel);
    EXPECT_EQ (Access::snapshot (panel).mix.secondsAnalysed, 99.0);

    // Two publications between ticks: one copy, of the newest.
    processor.analysis.requestReset (true);
    ASSERT_TRUE (processor.analysis.processPending());
    processor.analysis.requestReset (false);
    ASSERT_TRUE (processor.analysis.processPending());
    Access::poll (panel);
    EXPECT_EQ (Access::lastGeneration (panel), 3u);
    EXPECT_EQ (Access::snapshot (panel).mix.secondsAnalysed, 0.0);
}

TEST (AnalysisPanelReset, RestartsBothSidesAndLeavesTheCopyAlone)
{
    MeridonProcessor processor;
    processor.analysis.stop(); // watch the flags before a pass takes them
    AnalysisPanel panel (processor);
    panel.setSize (710, 273);
    Access::snapshot (panel) = comparedSnapshot();
    ui::clickAt (Access::tabs (panel), { 260.0f, 10.0f }); // any tab
    // Posted like any triggered button click, so the flags are read only after the dispatch.
    Access::reset (panel).triggerClick();
    travone::test::dispatchFor (20);
    // Both sides must be asked to restart. With the analysis stopped, no pass can clear the flags
    // before they are read.
    EXPECT_TRUE (processor.analysis.mix.resetRequested.load());
    EXPECT_TRUE (processor.analysis.reference.resetRequested.load());
    EXPECT_EQ (Access::snapshot (panel).generation, 7u) << "cleared figures come with the next publication";
    EXPECT_FALSE (Access::reset (panel).getWantsKeyboardFocus());
    EXPECT_FALSE (Access::copy (panel).getWantsKeyboardFocus());
}

TEST (AnalysisPanelPointer, TracksTheMouseAndForgetsItOnExit)
{
    ScaledPanel p (1.0f, 710, 273);
    ui::moveTo (p.panel, { 200.0f, 100.0f });
    EXPECT_EQ (Access::hover (p.panel), (juce::Point<float> (200.0f, 100.0f)));
    ui::leave (p.panel);
    // A point outside the panel stands for no pointer, so nothing under the last position stays
    // marked.
    EXPECT_EQ (Access::hover (p.panel), (juce::Point<float> (-1.0f, -1.0f)));
}

TEST (AnalysisPanelEditor, SitsInTheEditorAndReportsThroughItsToast)
{
    // The editor is never put on the desktop, so this test needs no display and has no skip.
    MeridonProcessor processor;
    MeridonEditor editor (processor);
    editor.setSize (1000, 660);
    auto* panel = ui::findAnalysisPanel (*editor.getTopLevelComponent());
    ASSERT_NE (panel, nullptr);
    EXPECT_TRUE (panel->isVisible());
    // The same size as the first layout case; the right margin is again 12, as 278 + 710 = 988.
    EXPECT_EQ (panel->getBounds(), R (278, 363, 710, 273));
    EXPECT_EQ (panel->getTitle(), "Comparison");
    // 800 is 0.8 of the default width, so the panel and its tabs must now match the 0.8 layout
    // case.
    editor.setSize (800, 528);
    EXPECT_EQ (panel->getBounds(), R (223, 292, 567, 217));
    EXPECT_EQ (Access::tabs (*panel).getBounds(), R (90, 4, 216, 18)) << "the panel lays out with the editor's new scale";
}
