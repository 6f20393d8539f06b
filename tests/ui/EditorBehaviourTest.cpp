// The editor driven with the real processor and its library: file drag and drop, the status
// toast, the A/B label, the remembered window size and the keys' consumption.

#include "references/ReferenceTestFiles.h"
#include "support/ProcessorTestSupport.h"
#include "support/UiTestSupport.h"
#include "ui/MeridonEditor.h"

#include <gtest/gtest.h>

#include <memory>

using namespace meridon;
using namespace travone::test;
using namespace meridon::test;

namespace
{
// ctest runs tests as parallel processes: every test writes into a folder of its own.
juce::File testFolder()
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return freshFolder (juce::String ("editor-") + info->test_suite_name() + "-" + info->name());
}

juce::File writeTone (const juce::File& file, int seconds = 1)
{
    const auto audio = makeSine (2, 44100 * seconds, 44100.0, 330.0, 0.25f);
    bool ok = false;
    if (file.hasFileExtension ("aif;aiff"))
        ok = writeAiff (file, audio, 44100.0);
    else if (file.hasFileExtension ("flac"))
        ok = writeFlac (file, audio, 44100.0);
    else
        ok = writeWav (file, audio, 44100.0);
    EXPECT_TRUE (ok) << file.getFullPathName();
    return file;
}

juce::MemoryBlock stateWithEditorSize (const juce::String& width, const juce::String& height)
{
    MeridonProcessor source;
    juce::MemoryBlock block;
    source.getStateInformation (block);
    auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    EXPECT_NE (xml, nullptr);
    xml->setAttribute ("editorWidth", width);
    xml->setAttribute ("editorHeight", height);
    juce::MemoryBlock out;
    juce::AudioProcessor::copyXmlToBinary (*xml, out);
    return out;
}

/** Counts begin/end gestures and value changes of one parameter. */
struct GestureCounter : juce::AudioProcessorParameter::Listener
{
    explicit GestureCounter (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureCounter() override { param.removeListener (this); }
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& param;
    int begins = 0, ends = 0, changes = 0;
};

float rawValue (MeridonProcessor& p, const char* id) { return p.parameters.getRawParameterValue (id)->load(); }

} // namespace

TEST (EditorDrag, AcceptsWhenAnyPathIsAnAudioFile)
{
    MeridonProcessor processor;
    MeridonEditor editor (processor);
    const struct { juce::StringArray paths; bool accepted; } cases[] = {
        { { "/music/a.wav" }, true },
        { { "/music/a.WAVE" }, true },
        { { "/music/a.Aif" }, true },
        { { "/music/a.aiff" }, true },
        { { "/music/a.AIFC" }, true },
        { { "/music/a.flac" }, true },
        { { "/music/a.Mp3" }, true },
        { { "/docs/a.pdf", "/docs/b.txt", "/music/c.mp3" }, true }, // one audio file among others
        { { "/docs/a.pdf" }, false },
        { { "/docs/a.pdf", "/docs/b.mp4", "/docs/wav", "/docs/a.wav.txt" }, false },
        { {}, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (editor.isInterestedInFileDrag (c.paths), c.accepted) << c.paths.joinIntoString (" ");
}

// Every dropped path goes to the library in the order given; the library's summary of what it
// skipped appears in the toast.
TEST (EditorDrop, FilesReachTheLibraryAndItsSummaryTheToast)
{
    MeridonProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    MeridonEditor editor (processor);
    const auto dir = testFolder();
    const auto a = writeTone (dir.getChildFile ("Alpha.wav"));
    const auto b = writeTone (dir.getChildFile ("Bravo.AIFF"));
    const auto c = writeTone (dir.getChildFile ("Charlie.flac"));
    const auto pdf = dir.getChildFile ("notes.pdf");
    ASSERT_TRUE (pdf.replaceWithText ("%PDF-1.4"));

    const juce::StringArray paths { c.getFullPathName(), pdf.getFullPathName(), a.getFullPathName(), b.getFullPathName() };
    ASSERT_TRUE (editor.isInterestedInFileDrag (paths));
    editor.fileDragEnter (paths, 10, 10);
    editor.filesDropped (paths, 500, 300);

    ASSERT_EQ (processor.library.entries.size(), 3u);
    EXPECT_EQ (processor.library.entries[0].name, "Charlie");
    EXPECT_EQ (processor.library.entries[1].name, "Alpha");
    EXPECT_EQ (processor.library.entries[2].name, "Bravo");
    EXPECT_EQ (editor.getStatusText(), "1 unsupported (use WAV, AIFF, FLAC or MP3)");

    // The same files again: all duplicates, and the new summary replaces the toast.
    editor.filesDropped ({ a.getFullPathName(), b.getFullPathName() }, 0, 0);
    EXPECT_EQ (processor.library.entries.size(), 3u);
    EXPECT_EQ (editor.getStatusText(), "2 already in the list");

    // The loads finish and nothing else is reported for good files.
    ASSERT_TRUE (dispatchUntil ([&] {
        for (auto& e : processor.library.entries)
            if (e.state != ReferenceLibrary::ready)
                return false;
        return true;
    }));
    EXPECT_EQ (editor.getStatusText(), "2 already in the list");
}

TEST (EditorDrop, BeyondTheLimitTheLibrarySaysWhatItSkipped)
{
    MeridonProcessor processor;
    MeridonEditor editor (processor);
    const auto dir = testFolder();
    juce::StringArray paths;
    for (int i = 0; i < 14; ++i)
    {
        // Empty WAV files: the library only needs their names until it is prepared.
        const auto f = dir.getChildFile ("take" + juce::String (i) + ".wav");
        writeWavHeader (f, 44100, 2, 16, 0);
        paths.add (f.getFullPathName());
    }
    editor.filesDropped (paths, 0, 0);
    EXPECT_EQ (processor.library.entries.size(), 12u);
    EXPECT_EQ (editor.getStatusText(), "2 skipped (limit is 12 references)");
}

// The label the A/B toggle gets while the library moves its active entry from queued (no host
// rate yet) through loading to ready; a file that fails to decode shows its plain name.
TEST (EditorReferenceLabel, FollowsTheActiveEntryThroughItsLoad)
{
    MeridonProcessor processor;
    MeridonEditor editor (processor);
    // The toggle's label after the library's pending change message has reached the editor.
    const auto toggleLabel = [&]
    {
        processor.library.dispatchPendingMessages();
        return editor.getABToggle().getReferenceName();
    };
    EXPECT_EQ (MeridonEditor::referenceLabel (processor.library), "");
    EXPECT_EQ (toggleLabel(), "");

    const auto dir = testFolder();
    const auto file = writeTone (dir.getChildFile ("Mix Reference 01.wav"), 4);
    processor.library.addFiles ({ file });
    ASSERT_NE (processor.library.getActiveEntry(), nullptr);
    EXPECT_EQ (processor.library.getActiveEntry()->state, ReferenceLibrary::queued);
    EXPECT_EQ (MeridonEditor::referenceLabel (processor.library), "Mix Reference 01");
    EXPECT_EQ (toggleLabel(), "Mix Reference 01");

    // Every label seen on a change message, as the editor's listener sees it.
    juce::StringArray seen;
    struct Recorder : juce::ChangeListener
    {
        std::function<void()> f;
        void changeListenerCallback (juce::ChangeBroadcaster*) override { f(); }
    } recorder;
    recorder.f = [&] { seen.addIfNotAlreadyThere (MeridonEditor::referenceLabel (processor.library)); };
    processor.library.addChangeListener (&recorder);

    processor.prepareToPlay (48000.0, 512);
    ASSERT_EQ (processor.library.getActiveEntry()->state, ReferenceLibrary::loading);
    EXPECT_EQ (MeridonEditor::referenceLabel (processor.library), "Mix Reference 01 (loading)");
    EXPECT_EQ (toggleLabel(), "Mix Reference 01 (loading)");
    ASSERT_TRUE (dispatchUntil ([&] { return processor.library.getActiveEntry()->state == ReferenceLibrary::ready; }));
    dispatchFor (50);
    EXPECT_EQ (MeridonEditor::referenceLabel (processor.library), "Mix Reference 01");
    EXPECT_EQ (toggleLabel(), "Mix Reference 01");
    EXPECT_EQ (seen.indexOf ("Mix Reference 01"), seen.size() - 1) << seen.joinIntoString (" | ");

    const auto broken = dir.getChildFile ("Broken.wav");
    ASSERT_TRUE (broken.replaceWithText ("RIFF, but not really"));
    processor.library.addFiles ({ broken });
    processor.library.makeActive (1);
    ASSERT_TRUE (dispatchUntil ([&] { return processor.library.getActiveEntry()->state == ReferenceLibrary::failed; }));
    EXPECT_EQ (MeridonEditor::referenceLabel (processor.library), "Broken");
    EXPECT_EQ (toggleLabel(), "Broken");
    processor.library.removeChangeListener (&recorder);
}

// Closing the editor while a reference loads: the library's later change and status messages
// reach nobody.
TEST (EditorLifetime, ClosedWhileReferencesLoad)
{
    MeridonProcessor processor;
    processor.prepareToPlay (48000.0, 512);
    const auto dir = testFolder();
    const auto broken = dir.getChildFile ("Broken.wav");
    ASSERT_TRUE (broken.replaceWithText ("RIFF, but not really"));
    const auto good = writeTone (dir.getChildFile ("Good.wav"), 4);
    {
        MeridonEditor editor (processor);
        processor.library.addFiles ({ good, broken });
        EXPECT_TRUE (processor.library.onMessage != nullptr);
    }
    EXPECT_TRUE (processor.library.onMessage == nullptr);
    ASSERT_TRUE (dispatchUntil ([&] { return ! processor.library.isAnyLoading(); }));
    dispatchFor (100);
    EXPECT_EQ (processor.library.entries[1].state, ReferenceLibrary::failed);
}

// A new status replaces the one showing and restarts the 6 seconds; the timer clears it between
// 6 and 6.5 s later (a little more on a loaded machine).
TEST (EditorToast, ShowStatusReplacesAndRestartsTheTime)
{
    MeridonProcessor processor;
    MeridonEditor editor (processor);
    editor.showStatus ("first");
    dispatchFor (1500);
    EXPECT_EQ (editor.getStatusText(), "first");

    editor.showStatus ("second");
    const auto shown = juce::Time::getMillisecondCounter();
    EXPECT_EQ (editor.getStatusText(), "second");
    ASSERT_TRUE (dispatchUntil ([&] { return editor.getStatusText().isEmpty(); }, 10000));
    const auto lasted = juce::Time::getMillisecondCounter() - shown;
    EXPECT_GE (lasted, MeridonEditor::statusDurationMs) << "the second status did not restart the time";
    EXPECT_LT (lasted, 8000u);
}

// The toast is drawn over the panels near the bottom, centred; a text too long for the window
// gets a box W - 40 s wide and no wider.
TEST (EditorToast, BoxIsCentredNearTheBottomAndLimitedToTheWindow)
{
    MeridonProcessor processor;
    MeridonEditor editor (processor);
    editor.setSize (1000, 660);
    const auto quiet = renderComponent (editor);

    editor.showStatus ("Short");
    const auto shortToast = snapshot (editor, "editor-toast-short");
    const int centreY = 660 - 40;
    EXPECT_LE (colourDistance (shortToast.getPixelAt (500, centreY - 12), ui::Palette::surface), 4);
    EXPECT_GE (colourDistance (shortToast.getPixelAt (500, centreY - 12), quiet.getPixelAt (500, centreY - 12)), 10);
    // Far from the centre the short box leaves the background alone.
    EXPECT_EQ (shortToast.getPixelAt (150, centreY).getARGB(), quiet.getPixelAt (150, centreY).getARGB());

    editor.showStatus (juce::String::repeatedString ("a status far too long for any window ", 20));
    const auto longToast = snapshot (editor, "editor-toast-long");
    EXPECT_LE (colourDistance (longToast.getPixelAt (25, centreY - 12), ui::Palette::surface), 4) << "inside W - 40 s";
    EXPECT_EQ (longToast.getPixelAt (15, centreY - 12).getARGB(), quiet.getPixelAt (15, centreY - 12).getARGB())
        << "the box is never wider than W - 40 s";
    EXPECT_EQ (longToast.getPixelAt (985, centreY - 12).getARGB(), quiet.getPixelAt (985, centreY - 12).getARGB());

    editor.showStatus ({});
    EXPECT_EQ (renderComponent (editor).getPixelAt (500, centreY - 12).getARGB(), quiet.getPixelAt (500, centreY - 12).getARGB());
}

// The size is written on every layout and read back by the next editor, also through a saved
// and restored state.
TEST (EditorSize, RememberedAcrossEditorsAndStates)
{
    MeridonProcessor processor;
    EXPECT_EQ (processor.getSavedEditorSize(), std::make_pair (0, 0));
    juce::MemoryBlock saved;
    {
        MeridonEditor editor (processor);
        EXPECT_EQ (editor.getWidth(), 1000);
        EXPECT_EQ (editor.getHeight(), 660);
        EXPECT_EQ (processor.getSavedEditorSize(), std::make_pair (1000, 660)) << "written from the first opening on";
        for (const auto& [w, h] : { std::pair { 1100, 700 }, std::pair { 1300, 720 }, std::pair { 1200, 700 } })
        {
            editor.setSize (w, h);
            EXPECT_EQ (processor.getSavedEditorSize(), std::make_pair (w, h));
        }
        processor.getStateInformation (saved);
    }
    {
        MeridonEditor reopened (processor);
        EXPECT_EQ (reopened.getBounds(), juce::Rectangle<int> (0, 0, 1200, 700));
        EXPECT_FLOAT_EQ (ui::getTheme (&reopened).scale, 700.0f / 660.0f);
    }

    MeridonProcessor restored;
    restored.setStateInformation (saved.getData(), (int) saved.getSize());
    MeridonEditor editor (restored);
    EXPECT_EQ (editor.getBounds(), juce::Rectangle<int> (0, 0, 1200, 700));
}

// A restored state with a hostile size opens a window within the limits: never 1 x 1, never a
// giant backing image.
TEST (EditorSize, HostileRestoredSizeOpensAClampedWindow)
{
    const struct { const char* width; const char* height; int w, h; } cases[] = {
        { "1", "1", 800, 528 },
        { "-5", "700", 1000, 660 },
        { "1200", "0", 1000, 660 },
        { "1e9", "1e9", 800, 528 },               // read as an integer: 1
        { "1000000000", "1000000000", 2500, 1650 },
        { "99999999999", "-99999999999", 1000, 660 },
        { "garbage", "\xc3\xa9\xc3\xa9", 1000, 660 },
        { "", "", 1000, 660 },
        { "3000", "500", 2500, 528 },
        { "1234", "777", 1234, 777 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.width) + " x " + c.height);
        MeridonProcessor processor;
        const auto state = stateWithEditorSize (juce::String::fromUTF8 (c.width), juce::String::fromUTF8 (c.height));
        processor.setStateInformation (state.getData(), (int) state.getSize());
        MeridonEditor editor (processor);
        EXPECT_EQ (editor.getWidth(), c.w);
        EXPECT_EQ (editor.getHeight(), c.h);
        EXPECT_EQ (processor.getSavedEditorSize(), std::make_pair (c.w, c.h)) << "the opened size is written back";
    }
}

// Keys with shift, ctrl or alt, and keys the editor has no use for, go on to the host; neither
// changes a parameter.
TEST (EditorKeys, ModifiedAndOtherKeysPassToTheHost)
{
    MeridonProcessor processor;
    MeridonEditor editor (processor);
    setRaw (processor, "bandSolo", 2.0f);
    GestureCounter listen (*processor.parameters.getParameter ("listenReference"));
    GestureCounter band (*processor.parameters.getParameter ("bandSolo"));

    using M = juce::ModifierKeys;
    std::vector<juce::KeyPress> passed;
    for (const int mod : { (int) M::shiftModifier, (int) M::ctrlModifier, (int) M::altModifier, M::ctrlModifier | M::shiftModifier })
    {
        passed.emplace_back (juce::KeyPress::spaceKey, M (mod), ' ');
        for (const char digit : { '0', '1', '4' })
            passed.emplace_back (digit, M (mod), digit);
    }
    for (const char digit : { '5', '6', '7', '8', '9' })
        passed.emplace_back (digit, M(), digit);
    passed.emplace_back (juce::KeyPress::numberPad7, M(), '7');
    passed.emplace_back ('a', M(), 'a');
    passed.emplace_back (juce::KeyPress::returnKey, M(), '\r');
    passed.emplace_back (juce::KeyPress::F1Key, M(), 0);

    for (const auto& key : passed)
        EXPECT_FALSE (editor.keyPressed (key)) << key.getTextDescription();
    EXPECT_EQ (listen.changes + listen.begins + band.changes + band.begins, 0);
    EXPECT_EQ (rawValue (processor, "bandSolo"), 2.0f);

    // The plain keys are the editor's own, whichever keyboard the digit comes from; mouse buttons
    // do not count as modifiers.
    for (const auto& key : { juce::KeyPress (juce::KeyPress::spaceKey, M(), ' '), juce::KeyPress ('3', M(), '3'),
                             juce::KeyPress (juce::KeyPress::numberPad0, M(), '0'),
                             juce::KeyPress (juce::KeyPress::spaceKey, M (M::leftButtonModifier), ' '),
                             juce::KeyPress ('2', M (M::leftButtonModifier), '2') })
        EXPECT_TRUE (editor.keyPressed (key)) << key.getTextDescription();
}

// The keys act on the parameters through the panels' attachments, one complete gesture each.
TEST (EditorKeys, SpaceTogglesMixAndReferenceAsOneGesture)
{
    MeridonProcessor processor;
    MeridonEditor editor (processor);
    GestureCounter listen (*processor.parameters.getParameter ("listenReference"));
    const juce::KeyPress space (juce::KeyPress::spaceKey, juce::ModifierKeys(), ' ');

    ASSERT_EQ (rawValue (processor, "listenReference"), 0.0f);
    EXPECT_TRUE (editor.keyPressed (space));
    EXPECT_EQ (rawValue (processor, "listenReference"), 1.0f);
    EXPECT_EQ (listen.begins, 1);
    EXPECT_EQ (listen.ends, 1);
    EXPECT_TRUE (editor.keyPressed (space));
    EXPECT_EQ (rawValue (processor, "listenReference"), 0.0f);
    EXPECT_EQ (listen.begins, 2);
    EXPECT_EQ (listen.ends, 2);
}

TEST (EditorKeys, DigitsFollowTheBandSoloRule)
{
    MeridonProcessor processor;
    MeridonEditor editor (processor);
    GestureCounter band (*processor.parameters.getParameter ("bandSolo"));
    const auto press = [&] (char c) { return editor.keyPressed (juce::KeyPress (c, juce::ModifierKeys(), c)); };

    // key, band afterwards (0 off, 1 Low ... 4 High)
    const struct { char key; float band; } steps[] = {
        { '1', 1.0f }, { '1', 0.0f }, { '1', 1.0f }, { '3', 3.0f }, { '4', 4.0f },
        { '0', 0.0f }, { '0', 0.0f }, { '2', 2.0f }, { '0', 0.0f },
    };
    int changed = 0;
    float before = 0.0f;
    for (const auto& step : steps)
    {
        EXPECT_TRUE (press (step.key)) << step.key;
        EXPECT_EQ (rawValue (processor, "bandSolo"), step.band) << "after " << step.key;
        changed += step.band != before ? 1 : 0;
        before = step.band;
    }
    EXPECT_EQ (band.begins, band.ends);
    EXPECT_GE (band.begins, changed) << "every change is a gesture of its own";
    EXPECT_LE (band.begins, (int) std::size (steps));

    // The numeric keypad's digits work like the main keyboard's.
    EXPECT_TRUE (editor.keyPressed (juce::KeyPress (juce::KeyPress::numberPad4, juce::ModifierKeys(), '4')));
    EXPECT_EQ (rawValue (processor, "bandSolo"), 4.0f);
}
