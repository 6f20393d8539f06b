/*
 * Plays a synthetic mix through the processor block by block and checks that its differences from
 * a reference reach the comparison panel as notes and as coloured pixels. The Session fixture does
 * the slow part: it loads the reference if asked, opens the editor, plays the audio, waits until
 * the panel's own polling has caught up and then stops the analysis. The tests then only switch
 * views and inspect rendered images, so figures stay fixed while tabs and sizes change. A second
 * test runs the same mix without a reference and expects none of the reference's colour in the
 * charts.
 */
#include "AnalysisPanelTestAccess.h"

#include "analysis/ComparisonNotes.h"
#include "references/ReferenceTestFiles.h"
#include "ui/MeridonEditor.h"

#include <gtest/gtest.h>

#include <thread>

using namespace meridon;
using ui::AnalysisPanel;
using Access = ui::AnalysisPanelTestAccess;
using R = juce::Rectangle<int>;

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int seconds = 8;

bool anyContains (const juce::StringArray& notes, const juce::String& text)
{
    for (const auto& n : notes)
        if (n.contains (text))
            return true;
    return false;
}

/** A wide, bright and dynamic reference: independent noise per channel under a slow swell. */
juce::AudioBuffer<float> makeReference()
{
    // Both the length and the seed are fixed, so each run gets the same audio: 48000 * 8 = 384000
    // frames.
    auto audio = travone::test::makeNoise (2, (int) rate * seconds, 0.5f, 21);
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        // The gain moves between 0.15 and 1.0. |sin| repeats every pi / 2e-5 = 157080 samples,
        // about 3.3 s, so the eight seconds hold more than two swells, and the fourth power keeps
        // the loud stretches short. That contrast is what the limited mix is compared with.
        const float env = 0.15f + 0.85f * (float) std::pow (std::abs (std::sin (i * 2.0e-5)), 4.0);
        for (int c = 0; c < 2; ++c)
            audio.setSample (c, i, audio.getSample (c, i) * env);
    }
    return audio;
}

void play (MeridonProcessor& p, const juce::AudioBuffer<float>& mix)
{
    juce::MidiBuffer midi;
    // Only whole blocks are played and a shorter remainder would be dropped. Here 384000 / 512 =
    // 750 blocks come out even. Each holds 10.7 ms of audio, so the 2.5 ms pause leaves the
    // analysis time to keep up while the whole mix takes about two seconds.
    for (int offset = 0; offset + block <= mix.getNumSamples(); offset += block)
    {
        juce::AudioBuffer<float> b (2, block);
        b.copyFrom (0, 0, mix, 0, offset, block);
        b.copyFrom (1, 0, mix, 1, offset, block);
        p.processBlock (b, midi);
        std::this_thread::sleep_for (std::chrono::microseconds (2500)); // about four times real time
    }
}

void showTab (AnalysisPanel& panel, int tab, bool live)
{
    auto& tabs = Access::tabs (panel);
    // Aims at the middle of the tab's third: tab 1 gives 1.5 / 3, half the width. The tab goes
    // first because the mode switch is hidden while the dynamics tab is shown, so coming from
    // there it has to reappear before it can be clicked.
    ui::clickAt (tabs, { ((float) tab + 0.5f) * (float) tabs.getWidth() / 3.0f, 5.0f });
    if (tab != 2)
    {
        auto& modes = Access::modes (panel);
        ui::clickAt (modes, { (live ? 0.75f : 0.25f) * (float) modes.getWidth(), 5.0f });
    }
    // A fatal assertion returns from this helper only; the calling test carries on with whichever
    // tab is showing.
    ASSERT_EQ (Access::tab (panel), tab);
}

int countNear (const juce::Image& image, R area, juce::Colour colour, int tolerance = 30)
{
    return test::pixelsNear (image, area, colour, tolerance);
}

/** A processor playing the mix, with or without the reference file active, and its editor. */
struct Session
{
    // Expectations here are the non-fatal kind because GoogleTest's ASSERT macros cannot be used
    // in a constructor. A failed step is recorded and the test body still runs.
    explicit Session (bool withReference)
    {
        p.parameters.getParameter ("syncMode")->setValueNotifyingHost (0.0f); // Free: the reference plays alone
        p.prepareToPlay (rate, block);
        // Made even when no reference is loaded, since the mix is derived from it. Both kinds of
        // session therefore play the same mix.
        const auto reference = makeReference();
        if (withReference)
        {
            auto file = travone::test::freshFolder ("analysis-end-to-end").getChildFile ("Bright Wide.wav");
            EXPECT_TRUE (travone::test::writeWav (file, reference, rate, 24));
            p.library.addFiles ({ file });
            // An active entry alone is not enough: its audio can still be null. Playing before it
            // has arrived would leave the reference with too few analysed seconds.
            EXPECT_TRUE (travone::test::dispatchUntil ([&] { auto* e = p.library.getActiveEntry(); return e != nullptr && e->audio != nullptr; }));
        }
        editor = std::make_unique<MeridonEditor> (p);
        editor->setSize (1000, 660);
        panel = ui::findAnalysisPanel (*editor);

        play (p, travone::test::darkNarrowLimitedMix (reference));
        // Refers to the panel's own copy, which changes while messages are dispatched, so the
        // condition below sees each new poll. More than 7 of the 8 seconds must be analysed;
        // waiting for all 8 could hang on a last partial stretch.
        const auto& snap = Access::snapshot (*panel);
        EXPECT_TRUE (travone::test::dispatchUntil ([&]
        {
            return snap.mix.secondsAnalysed > seconds - 1 && (! withReference || snap.reference.secondsAnalysed > seconds - 1);
        }, 15000)) << "the panel's poll follows the analysis";
        p.analysis.stop(); // what is shown stays put from here on
        travone::test::dispatchFor (100);
    }

    // The processor is declared first so that it is destroyed last: the editor refers to it.
    MeridonProcessor p;
    std::unique_ptr<MeridonEditor> editor;
    AnalysisPanel* panel = nullptr;
};
} // namespace

// The whole road from the audio thread to the screen: a mix darker, narrower and more limited
// than its reference gives those notes in the panel and both sides' curves and bars in each chart.
TEST (AnalysisPanelEndToEnd, ShowsTheDifferencesOfAMixFromItsReference)
{
    Session session (true);
    ASSERT_NE (session.panel, nullptr);
    auto& panel = *session.panel;
    const auto& snap = Access::snapshot (panel);
    EXPECT_GT (Access::lastGeneration (panel), 0u);
    // With the analysis stopped and pending messages handled, the number the panel remembers must
    // belong to the figures it holds.
    EXPECT_EQ (Access::lastGeneration (panel), snap.generation);

    EXPECT_TRUE (anyContains (analysis::tonalNotes (snap, false), "Overall the mix sounds darker"))
        << analysis::tonalNotes (snap, false).joinIntoString (" | ");
    EXPECT_TRUE (anyContains (analysis::stereoNotes (snap, false), "Mix is narrower in the high band (0% side vs"))
        << analysis::stereoNotes (snap, false).joinIntoString (" | ");
    EXPECT_TRUE (anyContains (analysis::dynamicsNotes (snap), "Mix is more compressed or limited"))
        << analysis::dynamicsNotes (snap).joinIntoString (" | ");
    // Between 7 and 8 analysed seconds read as 0:07 or 0:08, so the last digit is left open.
    EXPECT_TRUE (AnalysisPanel::footerText (snap, false, 0).startsWith ("Average since reset:  mix 0:0"));

    const struct { int width, height; const char* name; } sizes[] = { { 800, 528, "800x528" }, { 1000, 660, "1000x660" }, { 2500, 1650, "2500x1650" } };
    for (const auto& size : sizes)
    {
        session.editor->setSize (size.width, size.height);
        // Layout scale relative to the default height of 660: 528 gives 0.8 and 1650 gives 2.5.
        const float s = (float) size.height / 660.0f;
        for (int tab = 0; tab < 3; ++tab)
            for (const bool live : { false, true })
            {
                if (tab == 2 && live)
                    continue; // the dynamics tab has no live form
                showTab (panel, tab, live);
                const auto name = juce::String ("analysis-") + size.name + "-tab" + juce::String (tab) + (live ? "-live" : "-average");
                const auto image = test::snapshot (*session.editor, name);
                // Chart and notes are in the panel's coordinates but the image covers the whole
                // editor, so both are shifted by the panel's position.
                const auto origin = panel.getPosition();
                const auto chart = Access::chartRect (panel, s).toNearestInt() + origin;
                const auto body = chart.withTrimmedTop (juce::roundToInt (24.0f * s)); // below the legend
                const auto notes = Access::notes (panel) + origin;
                SCOPED_TRACE (name);

                // Both sides drawn in the chart, and notes written beside it.
                // (the mono mix's stereo bars are 2 s stubs)
                EXPECT_GT (countNear (image, body, ui::Palette::mixChart), tab == 1 ? 10 : 40);
                EXPECT_GT (countNear (image, body, ui::Palette::referenceChart), 40);
                // Starts 30 units below the top of the notes area, past the Copy button that ends
                // at 24, so the button's label cannot pass for note text.
                EXPECT_GT (countNear (image, notes.reduced (juce::roundToInt (10.0f * s)).withTrimmedTop (juce::roundToInt (20.0f * s)),
                                      ui::Palette::textBright, 40), 50);
                if (tab == 1)
                {
                    // The reference's High band bar reaches past the middle of the track; the mono mix's is a stub.
                    const float tx = (float) chart.getX() + 110.0f * s;
                    // Rebuilds the bar geometry: 110 units of label on the left, 120 of figures on
                    // the right and four equal rows, High being the last, centred 3.5 rows down.
                    // For a 452x229 chart at (290, 397) and scale 1, tx = 400, tw = 222, rh =
                    // 48.75 and ym = 587.6. The probes land at x = 466, y = 592 for the reference
                    // and y = 582 for the mix. A change to the chart's margins has to be repeated
                    // here.
                    const float tw = (float) chart.getRight() - tx - 120.0f * s;
                    const float bt = (float) chart.getY() + 20.0f * s;
                    const float rh = ((float) chart.getBottom() - 14.0f * s - bt) / 4.0f;
                    const float ym = bt + 3.5f * rh;
                    const auto atHalf = juce::Point<int> ((int) (tx + 0.3f * tw), (int) (ym + 5.0f * s));
                    const auto mixAtHalf = juce::Point<int> ((int) (tx + 0.3f * tw), (int) (ym - 5.0f * s));
                    EXPECT_LE (test::colourDistance (image.getPixelAt (atHalf.x, atHalf.y), ui::Palette::referenceChart), 30);
                    EXPECT_GT (test::colourDistance (image.getPixelAt (mixAtHalf.x, mixAtHalf.y), ui::Palette::mixChart), 30);
                }
            }
    }
}

TEST (AnalysisPanelEndToEnd, WithoutAReferenceOnlyTheMixIsDrawn)
{
    Session session (false);
    ASSERT_NE (session.panel, nullptr);
    auto& panel = *session.panel;
    const auto& snap = Access::snapshot (panel);
    EXPECT_FALSE (snap.reference.average.valid);
    // The whole list must be this one hint, so no comparison note may slip in beside it.
    EXPECT_EQ (analysis::tonalNotes (snap, false), juce::StringArray ("Play the reference to analyse it (it plays in Free mode, or with the host in Sync)."));

    for (int tab = 0; tab < 3; ++tab)
        for (const bool live : { false, true })
        {
            if (tab == 2 && live)
                continue;
            showTab (panel, tab, live);
            const auto name = juce::String ("analysis-no-reference-tab") + juce::String (tab) + (live ? "-live" : "-average");
            const auto image = test::snapshot (*session.editor, name);
            const auto chart = Access::chartRect (panel, 1.0f).toNearestInt() + panel.getPosition();
            auto body = chart.withTrimmedTop (24);
            SCOPED_TRACE (name);
            EXPECT_GT (countNear (image, body, ui::Palette::mixChart), 10);
            // An unmeasured loudness range reads 0.0 LU with a stub: look only at the history there.
            if (tab == 2)
                body = body.withTrimmedLeft (body.getWidth() / 2);
            // A tighter tolerance than for the positive checks, so that blended edges of other
            // colours are not mistaken for the reference.
            EXPECT_EQ (countNear (image, body, ui::Palette::referenceChart, 20), 0);
        }
}
