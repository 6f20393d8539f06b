#include "host/HostedPlugin.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

#include <atomic>

using travone::host::HostedPlugin;

namespace
{
/** The host's side of "project modified": JUCE's VST3 hosting turns the module's setDirty into
    a change notice on the hosted instance. */
struct DirtyFlag : juce::AudioProcessorListener
{
    std::atomic<int> notices { 0 };

    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++notices;
    }
};

void runMessages (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

juce::MemoryBlock hostBlockFor (const juce::String& pluginStateXml)
{
    auto xml = juce::parseXML (pluginStateXml);
    EXPECT_NE (xml, nullptr);
    juce::MemoryBlock ours;
    juce::AudioProcessor::copyXmlToBinary (*xml, ours);
    juce::XmlElement host ("VST3PluginState");
    host.createNewChildElement ("IComponent")->addTextElement (ours.toBase64Encoding());
    juce::MemoryBlock b;
    juce::AudioProcessor::copyXmlToBinary (host, b);
    return b;
}

void setByHost (juce::AudioProcessorParameter* p, float normalised)
{
    p->beginChangeGesture();
    p->setValueNotifyingHost (normalised);
    p->endChangeGesture();
}
} // namespace

// The module marks the host's project modified when one of its two settings that are not
// automatable changes, and not while audio runs, when a project is restored into it, or for an
// automatable parameter (which the host records itself).
TEST (Vst3Dirty, TheModuleMarksTheProjectModifiedOnlyForEditsOfItsState)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("travone-host-dirty");
    folder.deleteRecursively();
    folder.createDirectory();
    const auto file = folder.getChildFile ("song.wav");
    {
        juce::AudioBuffer<float> audio (2, 48000);
        juce::Random rng (3);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < audio.getNumSamples(); ++i)
                audio.setSample (c, i, (rng.nextFloat() - 0.5f) * 0.2f);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 16, {}, 0));
        ASSERT_NE (writer, nullptr);
        writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    }

    HostedPlugin plugin;
    plugin->prepareToPlay (48000.0, 512);
    DirtyFlag dirty;
    plugin->addListener (&dirty);
    runMessages (300);
    EXPECT_EQ (dirty.notices.exchange (0), 0) << "a fresh instance is not a modified project";

    // A project with a reference, restored as a host opens it.
    const auto project = hostBlockFor (
        "<MeridonState stateVersion=\"1\"><PARAM id=\"syncMode\" value=\"0.0\"/><PARAM id=\"listenReference\" value=\"1.0\"/>"
        "<References active=\"0\"><Reference id=\"" + juce::Uuid().toString() + "\" path=\"" + file.getFullPathName()
        + "\" name=\"song\"/></References></MeridonState>");
    plugin->setStateInformation (project.getData(), (int) project.getSize());
    runMessages (400);
    EXPECT_EQ (dirty.notices.exchange (0), 0) << "restoring a project does not modify it";

    // Audio alone, with the restored reference heard.
    juce::MidiBuffer midi;
    float loudest = 0.0f;
    for (int i = 0; i < 200; ++i)
    {
        juce::AudioBuffer<float> b (2, 512);
        b.clear();
        plugin->processBlock (b, midi);
        loudest = std::max (loudest, b.getMagnitude (0, 512));
        if (i % 5 == 0)
            runMessages (5);
    }
    runMessages (200);
    EXPECT_GT (loudest, 0.0f) << "the reference was playing";
    EXPECT_EQ (dirty.notices.exchange (0), 0) << "audio alone changes nothing that is saved";

    auto& params = plugin->getParameters();
    ASSERT_EQ (params.size(), 6);
    setByHost (params[4], 0.5f); // Band Solo: automatable, the host records it itself
    runMessages (300);
    EXPECT_EQ (dirty.notices.exchange (0), 0);

    for (const int index : { 3, 5 }) // Reference Playback, Band Solo Filters
    {
        SCOPED_TRACE (params[index]->getName (100));
        setByHost (params[index], params[index]->getValue() < 0.5f ? 1.0f : 0.0f);
        runMessages (300);
        EXPECT_GE (dirty.notices.exchange (0), 1);
    }

    plugin->removeListener (&dirty);
    folder.deleteRecursively();
}
