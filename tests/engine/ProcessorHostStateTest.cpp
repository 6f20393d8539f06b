#include "engine/MeridonProcessor.h"
#include "support/ProcessorTestSupport.h"
#include "references/ReferenceTestFiles.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

using namespace meridon;
using namespace travone::test;

namespace
{
/** Listens to the processor as a plug-in wrapper does: the VST3 wrapper turns a change of the
    state that is not a parameter into the host's "project modified". */
struct HostEar : juce::AudioProcessorListener
{
    std::atomic<int> stateChanges { 0 };
    std::atomic<int> offTheMessageThread { 0 };

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (! details.nonParameterStateChanged)
            return;
        ++stateChanges;
        if (! juce::MessageManager::existsAndIsCurrentThread())
            ++offTheMessageThread;
    }
};

/** A short noise file in a folder of the running test's own, made fresh once per test. */
juce::File testFile (const juce::String& name, std::uint32_t seed)
{
    static juce::String madeFor;
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto folderName = juce::String ("processor-host-state-") + test->test_suite_name() + "-" + test->name();
    const auto folder = madeFor == folderName ? testTempFolder ("references").getChildFile (folderName) : freshFolder (folderName);
    madeFor = folderName;

    auto file = folder.getChildFile (name);
    if (! file.existsAsFile())
    {
        EXPECT_TRUE (writeWav (file, makeNoise (2, 9600, 0.2f, seed), 48000.0, 16));
    }
    return file;
}

juce::String savedText (MeridonProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return juce::String::fromUTF8 ((const char*) block.getData() + 8, (int) block.getSize() - 9);
}

/** What a save holds of the two test projects: which files it lists and its syncMode value. */
struct Saved
{
    bool listsA = false, listsC = false;
    double syncMode = -1.0;
};

Saved save (MeridonProcessor& p)
{
    Saved result;
    const auto xml = juce::parseXML (savedText (p));
    if (xml == nullptr)
        return result;
    for (auto* child : xml->getChildIterator())
        if (child->getStringAttribute ("id") == "syncMode")
            result.syncMode = child->getDoubleAttribute ("value");
    if (auto* references = xml->getChildByName ("References"))
        for (auto* entry : references->getChildIterator())
        {
            result.listsA = result.listsA || entry->getStringAttribute ("path").endsWith ("a.wav");
            result.listsC = result.listsC || entry->getStringAttribute ("path").endsWith ("c.wav");
        }
    return result;
}

juce::MemoryBlock stateBlock (const juce::XmlElement& xml)
{
    juce::MemoryBlock b;
    juce::AudioProcessor::copyXmlToBinary (xml, b);
    return b;
}

/** A saved state that lists one reference and sets both settings that are not automatable. */
juce::MemoryBlock projectWith (const juce::File& file, bool sync, bool linearPhase)
{
    auto xml = juce::parseXML ("<MeridonState stateVersion=\"1\"><PARAM id=\"syncMode\" value=\"" + juce::String (sync ? 1 : 0)
                               + "\"/><PARAM id=\"crossoverMode\" value=\"" + juce::String (linearPhase ? 1 : 0)
                               + "\"/><References active=\"0\"><Reference id=\"" + juce::Uuid().toString()
                               + "\" path=\"" + file.getFullPathName() + "\" name=\"x\"/></References></MeridonState>");
    EXPECT_NE (xml, nullptr);
    return stateBlock (*xml);
}

/** A prepared processor with two decoded references, the first active with a loop, and a
    listener attached once everything the setup did has been announced. */
class ProcessorHostState : public ::testing::Test
{
protected:
    void SetUp() override
    {
        owned = std::make_unique<MeridonProcessor>();
        processor = owned.get();
        processor->prepareToPlay (48000.0, 512);
        processor->library.addFiles ({ testFile ("one.wav", 1), testFile ("two.wav", 2) });
        ASSERT_TRUE (dispatchUntil ([this] {
            for (const auto& e : processor->library.entries)
                if (e.state != ReferenceLibrary::ready)
                    return false;
            return processor->library.entries.size() == 2;
        }));
        processor->library.setLoop (0, { 0.02, 0.15, true });
        dispatchFor (120);
        ear.stateChanges = 0;
        ear.offTheMessageThread = 0;
        processor->addListener (&ear);
    }

    void TearDown() override
    {
        if (owned != nullptr)
            owned->removeListener (&ear);
        owned.reset();
    }

    /** What the host heard within a few timer ticks. */
    int heard()
    {
        dispatchFor (160);
        return ear.stateChanges.exchange (0);
    }

    HostEar ear;
    std::unique_ptr<MeridonProcessor> owned;
    MeridonProcessor* processor = nullptr;
};
} // namespace

// Every edit of what a save stores, made on the message thread as the editor makes it, reaches
// the host once; what the host set or saves itself, and what a save does not hold, does not.
TEST_F (ProcessorHostState, EditsOfTheSavedStateTellTheHost)
{
    struct Case
    {
        const char* name;
        std::function<void (MeridonProcessor&)> edit;
        int told;
    };
    const auto third = testFile ("three.wav", 3);
    const std::vector<Case> cases {
        { "add a reference", [&] (MeridonProcessor& p) { p.library.addFiles ({ third }); }, 1 },
        { "make another active", [] (MeridonProcessor& p) { p.library.makeActive (1); }, 1 },
        { "move the loop", [] (MeridonProcessor& p) { p.library.setLoop (0, { 0.05, 0.18, true }); }, 1 },
        { "switch the loop off", [] (MeridonProcessor& p) { p.library.setLoopEnabled (0, false); }, 1 },
        { "store a marker", [] (MeridonProcessor& p) { p.library.setMarker (0, 1, { 0.01, 0.1, true }); }, 1 },
        { "store an offset", [] (MeridonProcessor& p) { p.library.setSyncOffset (1, 2.5, 0.9f); }, 1 },
        { "relocate", [&] (MeridonProcessor& p) { p.library.relocate (1, third); }, 1 },
        { "remove a reference", [] (MeridonProcessor& p) { p.library.remove (1); }, 1 },
        { "Free playback", [] (MeridonProcessor& p) { setRaw (p, "syncMode", 0.0f); }, 1 },
        { "linear-phase filters", [] (MeridonProcessor& p) { setRaw (p, "crossoverMode", 1.0f); }, 1 },
        { "the same loop again", [] (MeridonProcessor& p) { p.library.setLoop (0, { 0.02, 0.15, true }); }, 0 },
        { "an automatable parameter", [] (MeridonProcessor& p) { setRaw (p, "bandSolo", 3.0f); }, 0 },
        { "a setting set to its own value", [] (MeridonProcessor& p) { setRaw (p, "syncMode", 1.0f); }, 0 },
        { "a new sample rate", [] (MeridonProcessor& p) { p.prepareToPlay (44100.0, 512); }, 0 },
        { "a save", [] (MeridonProcessor& p) { juce::MemoryBlock b; p.getStateInformation (b); }, 0 },
        { "the host restores a project", [&] (MeridonProcessor& p) {
              const auto project = projectWith (third, false, true);
              p.setStateInformation (project.getData(), (int) project.getSize());
          }, 0 },
        { "the host restores a project on its own thread", [&] (MeridonProcessor& p) {
              const auto project = projectWith (third, false, true);
              std::thread host ([&] { p.setStateInformation (project.getData(), (int) project.getSize()); });
              host.join();
          }, 0 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        TearDown();
        SetUp();
        ASSERT_EQ (heard(), 0);
        c.edit (*processor);
        EXPECT_EQ (heard(), c.told);
        EXPECT_EQ (ear.offTheMessageThread.load(), 0);
    }
}

// Audio alone, with a reference playing and meters, analysis and transport moving, is no change.
TEST_F (ProcessorHostState, AudioAloneTellsTheHostNothing)
{
    setRaw (*processor, "syncMode", 0.0f);
    setRaw (*processor, "listenReference", 1.0f);
    dispatchFor (160);
    ear.stateChanges = 0;

    juce::MidiBuffer midi;
    for (int i = 0; i < 200; ++i)
    {
        auto b = makeNoise (2, 512, 0.3f, (std::uint32_t) i);
        processor->processBlock (b, midi);
        if (i % 10 == 0)
            dispatchFor (10);
    }
    EXPECT_TRUE (processor->readings.referenceReady.load());
    EXPECT_EQ (heard(), 0);
}

// A loop dragged across the waveform changes the state on every mouse move; the host hears of it
// at most once per timer tick, and a burst between two ticks is one notice.
TEST_F (ProcessorHostState, ADraggedLoopIsToldInFewNotices)
{
    for (int i = 0; i < 200; ++i)
        processor->library.setLoop (0, { 0.02, 0.05 + i * 0.0005, true });
    EXPECT_EQ (heard(), 1);

    const auto started = juce::Time::getMillisecondCounter();
    int moves = 0;
    for (; moves < 100; ++moves)
    {
        processor->library.setLoop (0, { 0.02 + moves * 0.0005, 0.19, true });
        dispatchFor (3);
    }
    const auto elapsed = (int) (juce::Time::getMillisecondCounter() - started);
    const int told = heard();
    EXPECT_GE (told, 1);
    EXPECT_LE (told, elapsed / 50 + 3) << "over " << elapsed << " ms";
    EXPECT_LT (told, moves / 4);
}

//==============================================================================
// Restores on host threads and on the message thread, in every order: the newest always wins,
// both for the parameters and for the reference list, and a save made at any point in between
// stores what will stand.
struct RestoreOrder
{
    const char* name;
    bool firstOnHostThread, secondOnHostThread, savesBetween;
};

class ProcessorRestoreThreads : public ::testing::TestWithParam<RestoreOrder>
{
};

TEST_P (ProcessorRestoreThreads, TheNewestRestoreWins)
{
    const auto& order = GetParam();
    const auto fileA = testFile ("a.wav", 4);
    const auto fileC = testFile ("c.wav", 5);
    const auto projectA = projectWith (fileA, false, false);
    const auto projectC = projectWith (fileC, true, true);

    MeridonProcessor p;
    p.prepareToPlay (48000.0, 512);

    const auto restore = [&p] (const juce::MemoryBlock& block, bool onHostThread) {
        if (onHostThread)
        {
            std::thread host ([&] { p.setStateInformation (block.getData(), (int) block.getSize()); });
            host.join();
        }
        else
        {
            p.setStateInformation (block.getData(), (int) block.getSize());
        }
    };
    const auto expectSaved = [&p] (bool a, double syncMode) {
        const auto saved = save (p);
        EXPECT_EQ (saved.listsA, a);
        EXPECT_EQ (saved.listsC, ! a);
        EXPECT_EQ (saved.syncMode, syncMode);
    };

    restore (projectA, order.firstOnHostThread);
    if (order.savesBetween)
        expectSaved (true, 0.0);
    restore (projectC, order.secondOnHostThread);
    if (order.savesBetween)
        expectSaved (false, 1.0);

    dispatchFor (150);
    expectSaved (false, 1.0);
    ASSERT_EQ (p.library.entries.size(), 1u);
    EXPECT_EQ (p.library.entries[0].file, fileC);
    EXPECT_EQ (p.parameters.getRawParameterValue ("crossoverMode")->load(), 1.0f);
}

INSTANTIATE_TEST_SUITE_P (
    Orders, ProcessorRestoreThreads,
    ::testing::Values (RestoreOrder { "hostThenMessage", true, false, false }, RestoreOrder { "hostThenMessageSaved", true, false, true },
                       RestoreOrder { "messageThenHost", false, true, false }, RestoreOrder { "messageThenHostSaved", false, true, true },
                       RestoreOrder { "hostThenHost", true, true, false }, RestoreOrder { "hostThenHostSaved", true, true, true },
                       RestoreOrder { "messageThenMessage", false, false, false }, RestoreOrder { "messageThenMessageSaved", false, false, true }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

// Two host threads restore at the same time while a third saves and the message thread applies
// the reference lists: every save is one whole project, and once everything has run the list
// the library holds belongs to the same project as the parameters.
TEST (ProcessorThreads, RestoresRacingOnHostThreadsStayWhole)
{
    const auto fileA = testFile ("a.wav", 6);
    const auto fileC = testFile ("c.wav", 7);
    const auto projectA = projectWith (fileA, false, false);
    const auto projectC = projectWith (fileC, true, true);

    for (int round = 0; round < 5; ++round)
    {
        SCOPED_TRACE (round);
        MeridonProcessor p;
        p.prepareToPlay (48000.0, 512);
        std::atomic<bool> stop { false };
        std::atomic<int> torn { 0 };

        const auto restorer = [&p] (const juce::MemoryBlock& block) {
            for (int i = 0; i < 20; ++i)
                p.setStateInformation (block.getData(), (int) block.getSize());
        };
        std::thread first (restorer, std::cref (projectA));
        std::thread second (restorer, std::cref (projectC));
        std::thread saver ([&] {
            while (! stop.load())
            {
                const auto saved = save (p);
                const bool a = saved.listsA, c = saved.listsC, free = saved.syncMode == 0.0;
                // Before the first restore: no reference and Sync; after it, one project whole.
                const bool whole = (! a && ! c) ? saved.syncMode == 1.0 : (a != c && a == free);
                if (! whole)
                    ++torn;
            }
        });
        first.join();
        second.join();
        dispatchFor (100);
        stop = true;
        saver.join();

        EXPECT_EQ (torn.load(), 0);
        const bool freeMode = p.parameters.getRawParameterValue ("syncMode")->load() < 0.5f;
        ASSERT_EQ (p.library.entries.size(), 1u);
        EXPECT_EQ (p.library.entries[0].file, freeMode ? fileA : fileC);
    }
}

// prepareToPlay on a host thread and the timer on the message thread both report the latency:
// run them against each other, then the latency must describe the mode.
TEST (ProcessorThreads, PrepareOnAHostThreadWhileTheTimerReportsTheLatency)
{
    MeridonProcessor p;
    p.prepareToPlay (48000.0, 512);
    std::atomic<bool> stop { false };
    std::thread host ([&] {
        for (int i = 0; ! stop.load() && i < 200; ++i)
            p.prepareToPlay (i % 2 == 0 ? 44100.0 : 48000.0, 512);
    });

    for (int i = 0; i < 30; ++i)
    {
        setRaw (p, "crossoverMode", (float) (i % 2));
        dispatchFor (12);
    }
    stop = true;
    host.join();

    setRaw (p, "crossoverMode", 1.0f);
    dispatchFor (120);
    EXPECT_EQ (p.getLatencySamples(), p.getBandFilter().firLength / 2);
    setRaw (p, "crossoverMode", 0.0f);
    dispatchFor (120);
    EXPECT_EQ (p.getLatencySamples(), 0);
}

namespace
{
/** A host that answers a latency change by re-activating the plug-in on another thread, here
    at a new rate, and waits for that before its callback returns. */
struct ReactivatingHost : juce::AudioProcessorListener
{
    explicit ReactivatingHost (MeridonProcessor& processor) : p (processor) {}

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (! details.latencyChanged)
            return;
        told.push_back (p.getLatencySamples());
        if (reactivated.exchange (true))
            return;

        reactivation = std::thread ([this] {
            p.prepareToPlay (96000.0, 512);
            prepared.signal();
        });
        // Bounded: a processor that still holds its lock here keeps the other thread waiting
        // until this call returns, and the test fails instead of hanging.
        reactivationFinished = prepared.wait (30000);
    }

    MeridonProcessor& p;
    std::atomic<bool> reactivated { false };
    std::thread reactivation;
    juce::WaitableEvent prepared;
    bool reactivationFinished = false;
    std::vector<int> told; // by whichever thread tells the host, one at a time
};
} // namespace

TEST (ProcessorThreads, AHostThatPreparesAgainWhenToldOfTheLatencyDoesNotDeadlock)
{
    MeridonProcessor p;
    ReactivatingHost host (p);
    p.addListener (&host);
    setRaw (p, "crossoverMode", 1.0f);

    p.prepareToPlay (48000.0, 512);

    EXPECT_TRUE (host.reactivationFinished);
    ASSERT_TRUE (host.reactivation.joinable());
    host.reactivation.join();
    p.removeListener (&host);

    // The host ends with the latest decision, that of the re-activation at 96 kHz, told after the
    // first call returned; and the re-activation's rate is the one that stays.
    const int at96k = BandSoloFilter::firLengthFor (96000.0) / 2;
    EXPECT_EQ (p.getLatencySamples(), at96k);
    EXPECT_EQ (host.told, (std::vector<int> { BandSoloFilter::firLengthFor (48000.0) / 2, at96k }));
    EXPECT_EQ (p.publishedSampleRate.load(), 96000.0);
    EXPECT_EQ (p.getCurrentSampleRate(), 96000.0);
}
