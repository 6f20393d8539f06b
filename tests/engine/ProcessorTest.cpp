/*
 * Pins down what MeridonProcessor shows to a host and what it does with prepare calls, audio
 * blocks and saved state. Each test builds its own processors, so nothing carries over between
 * tests; the shared data is a constant table of expected parameters. The layout, prepare and
 * pass-through tests walk through rows of cases. The library's sample rate is checked apart from
 * the processor's own, because prepareToPlay sets it within the call on the message thread, but
 * from another thread only through a queued update that waits for the message loop.
 */
#include "engine/MeridonProcessor.h"
#include "support/RealtimeGuard.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace meridon;
using travone::test::bitIdentical;
using travone::test::makeNoise;

namespace
{
// Values are raw, not normalised. An empty texts list means that no value text is checked for the
// row, but a choice parameter has to list all its choices, because the list's size is compared
// with the number of choices.
struct ParamRow
{
    const char* id;
    const char* name;
    float defaultRaw;
    bool automatable;
    std::vector<std::pair<float, const char*>> texts; // raw value -> text shown
};

// Row order is the order of getParameters(), with the bypass parameter first. The hosted tests
// address parameters by these positions: 4 for bandSolo, 3 and 5 for the two that are not
// automatable.
const std::vector<ParamRow> parameterTable {
    { "bypass", "Bypass", 0.0f, true, {} },
    { "listenReference", "Mix / Reference", 0.0f, true, { { 0.0f, "Mix" }, { 1.0f, "Reference" } } },
    { "loudnessMatch", "Loudness Match", 1.0f, true, {} },
    { "syncMode", "Reference Playback", 1.0f, false, { { 0.0f, "Free" }, { 1.0f, "Sync" } } },
    { "bandSolo", "Band Solo", 0.0f, true,
      { { 0.0f, "Off" }, { 1.0f, "Low" }, { 2.0f, "Low-mid" }, { 3.0f, "High-mid" }, { 4.0f, "High" } } },
    { "crossoverMode", "Band Solo Filters", 0.0f, false, { { 0.0f, "Zero latency" }, { 1.0f, "Linear phase" } } },
};
} // namespace

TEST (Processor, ParametersMatchTheTableInOrder)
{
    MeridonProcessor p;
    const auto& params = p.getParameters();
    ASSERT_EQ (params.size(), (int) parameterTable.size());

    for (size_t i = 0; i < parameterTable.size(); ++i)
    {
        const auto& row = parameterTable[i];
        // getParameters() hands out the base class, which has no conversion between raw and
        // normalised values. The check for null stops the test before the pointer is used.
        auto* rp = dynamic_cast<juce::RangedAudioParameter*> (params[(int) i]);
        ASSERT_NE (rp, nullptr);
        SCOPED_TRACE (row.id);
        EXPECT_EQ (rp->getParameterID(), row.id);
        EXPECT_EQ (rp->getName (100), row.name);
        EXPECT_EQ (rp->getLabel(), "");
        EXPECT_EQ (rp->isAutomatable(), row.automatable);
        EXPECT_FALSE (rp->isMetaParameter());
        EXPECT_FALSE (rp->isOrientationInverted());
        EXPECT_EQ (rp->getCategory(), juce::AudioProcessorParameter::genericParameter);
        // getDefaultValue() is normalised to 0..1, so it is converted back before it is compared
        // with the raw default. The next check reads the live value, which must equal the default
        // in a fresh processor.
        EXPECT_FLOAT_EQ (rp->convertFrom0to1 (rp->getDefaultValue()), row.defaultRaw);
        EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (row.id)->load(), row.defaultRaw);
        for (const auto& [raw, text] : row.texts)
        {
            EXPECT_EQ (rp->getText (rp->convertTo0to1 (raw), 1024), text);
            EXPECT_EQ (rp->getText (rp->convertTo0to1 (raw), 2), text) << "value text ignores the length";
        }
        // Catches a choice that was added to or removed from the parameter without a matching
        // change in the table, which the text checks alone could miss.
        if (auto* c = dynamic_cast<juce::AudioParameterChoice*> (rp))
        {
            EXPECT_EQ (c->choices.size(), (int) row.texts.size());
        }
    }
    EXPECT_EQ (p.getBypassParameter(), params[0]);
}

TEST (Processor, IdentityAndFrameworkOverrides)
{
    MeridonProcessor p;
    EXPECT_EQ (p.getName(), "Travone");
    EXPECT_FALSE (p.acceptsMidi());
    EXPECT_FALSE (p.producesMidi());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (p.hasEditor());
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_EQ (p.getProgramName (0), "Default");
    EXPECT_EQ (p.getBusCount (true), 1);
    EXPECT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (true, 0)->getName(), "Input");
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getTotalNumInputChannels(), 2);
    EXPECT_EQ (p.getTotalNumOutputChannels(), 2);
    // Before the first prepareToPlay the published rate and the chunk size are 0, yet
    // getCurrentSampleRate() already answers 48000, so that getter cannot tell whether the
    // processor was prepared.
    EXPECT_EQ (p.publishedSampleRate.load(), 0.0);
    EXPECT_EQ (p.getChunkSize(), 0);
    EXPECT_EQ (p.getCurrentSampleRate(), 48000.0);
}

TEST (Processor, BusLayouts)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool ok; };
    // Equal channel counts on both sides are not enough: 5.1 to 5.1 and LCR to LCR are refused,
    // and only mono to mono and stereo to stereo pass.
    const Case cases[] {
        { Set::mono(), Set::mono(), true },
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::disabled(), Set::stereo(), false },
        { Set::stereo(), Set::disabled(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::createLCR(), Set::createLCR(), false },
    };
    MeridonProcessor p;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

TEST (Processor, PrepareSetsChunkAndReferenceBuffer)
{
    struct Case { int block; int chunk; };
    // The chunk is the block size but at least 256: blocks of 1 and 64 give 256, while 257 stays
    // 257. The reference buffer has exactly one chunk of samples.
    for (auto c : { Case { 1, 256 }, Case { 64, 256 }, Case { 256, 256 }, Case { 257, 257 }, Case { 4096, 4096 } })
    {
        MeridonProcessor p;
        p.prepareToPlay (44100.0, c.block);
        EXPECT_EQ (p.getChunkSize(), c.chunk);
        EXPECT_EQ (p.getReferenceBuffer().getNumChannels(), 2);
        EXPECT_EQ (p.getReferenceBuffer().getNumSamples(), c.chunk);
        EXPECT_EQ (p.getCurrentSampleRate(), 44100.0);
        EXPECT_EQ (p.publishedSampleRate.load(), 44100.0);
    }
}

TEST (Processor, PrepareOnTheMessageThreadPreparesAtOnce)
{
    MeridonProcessor p;
    p.prepareToPlay (48000.0, 512);
    EXPECT_EQ (p.library.sampleRate, 48000.0) << "prepared within the call";
    EXPECT_FALSE (p.isUpdatePending()) << "and not once more later";
}

// Probes posted between the host thread's calls run after everything queued before them: the
// library must already be at the latest rate when the first probe runs, so it was never
// prepared at the earlier one, and one deferred update was queued for both calls.
TEST (Processor, PrepareOffTheMessageThreadDefersTheLibraryWithTheLatestRate)
{
    MeridonProcessor p;
    std::vector<double> seenByProbes;
    // The probes capture p and the vector by reference and run later, inside this test's dispatch
    // loop, so both must outlive that loop. The vector needs no lock because it is filled on the
    // message thread alone.
    std::thread host ([&] {
        p.prepareToPlay (44100.0, 512);
        juce::MessageManager::callAsync ([&] { seenByProbes.push_back (p.library.sampleRate); });
        p.prepareToPlay (96000.0, 512);
        juce::MessageManager::callAsync ([&] { seenByProbes.push_back (p.library.sampleRate); });
    });
    // Both prepare calls must be over before any message is handled. If the loop ran earlier, the
    // update could fall between them and see 44100.
    host.join();
    EXPECT_TRUE (p.isUpdatePending());
    EXPECT_EQ (p.publishedSampleRate.load(), 96000.0);
    EXPECT_EQ (p.library.sampleRate, 0.0) << "nothing reaches the library off the message thread";

    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_FALSE (p.isUpdatePending());
    EXPECT_EQ (seenByProbes, (std::vector<double> { 96000.0, 96000.0 }));
    EXPECT_EQ (p.library.sampleRate, 96000.0);
}

TEST (Processor, BlocksPassThroughUntouched)
{
    // Before prepare, empty blocks, blocks longer than prepared, mono: the mix comes out as it went in.
    struct Case { bool prepare; int prepared; int channels; int samples; };
    // The row with 0 channels passes an empty buffer to a processor that keeps its stereo layout;
    // only the one-channel row changes the layout, and does so before prepareToPlay.
    const Case cases[] {
        { false, 0, 2, 512 }, { true, 512, 2, 0 }, { true, 512, 0, 64 }, { true, 64, 2, 5000 },
        { true, 512, 2, 512 }, { true, 512, 1, 300 },
    };
    for (const auto& c : cases)
    {
        MeridonProcessor p;
        if (c.channels == 1)
        {
            juce::AudioProcessor::BusesLayout mono;
            mono.inputBuses.add (juce::AudioChannelSet::mono());
            mono.outputBuses.add (juce::AudioChannelSet::mono());
            ASSERT_TRUE (p.setBusesLayout (mono));
        }
        if (c.prepare)
            p.prepareToPlay (48000.0, c.prepared);

        auto in = makeNoise (c.channels, c.samples, 0.5f, 7);
        auto buffer = in;
        juce::MidiBuffer midi;
        // A note goes in so that the empty MIDI buffer afterwards proves processBlock removed it,
        // even for a block without samples.
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, 0.5f), 0);
        EXPECT_REALTIME_SAFE (p.processBlock (buffer, midi));
        EXPECT_TRUE (bitIdentical (in, buffer)) << c.samples << " samples, " << c.channels << " channels";
        EXPECT_TRUE (midi.isEmpty());

        buffer = in;
        EXPECT_REALTIME_SAFE (p.processBlockBypassed (buffer, midi));
        EXPECT_TRUE (bitIdentical (in, buffer));
    }
}

TEST (Processor, StateRoundTripKeepsParametersAndEditorSize)
{
    // The first processor is destroyed before the second is built, so the settings can travel only
    // through these bytes.
    juce::MemoryBlock saved;
    {
        MeridonProcessor a;
        // Raw 3 for bandSolo and 0 for loudnessMatch both differ from the defaults 0 and 1, so a
        // restore that did nothing would fail.
        a.parameters.getParameter ("bandSolo")->setValueNotifyingHost (a.parameters.getParameter ("bandSolo")->convertTo0to1 (3.0f));
        a.parameters.getParameter ("loudnessMatch")->setValueNotifyingHost (0.0f);
        a.setSavedEditorSize (1200, 800);
        a.getStateInformation (saved);
    }
    MeridonProcessor b;
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_FLOAT_EQ (b.parameters.getRawParameterValue ("bandSolo")->load(), 3.0f);
    EXPECT_FLOAT_EQ (b.parameters.getRawParameterValue ("loudnessMatch")->load(), 0.0f);
    EXPECT_EQ (b.getSavedEditorSize(), std::make_pair (1200, 800));

    juce::MemoryBlock again;
    b.getStateInformation (again);
    // Saving straight after loading must give the same bytes, so loading drops nothing that was
    // saved and saving adds nothing that varies.
    EXPECT_EQ (saved, again);
}
