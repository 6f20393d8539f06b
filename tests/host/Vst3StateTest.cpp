/*
 * Checks that the plug-in's saved state survives a host project and takes effect. The tests write
 * WAV files to a temporary folder, build a state XML that points at them, wrap it as the hosting
 * layer expects and hand it to an instance. Restoring needs the message loop to run, so the tests
 * dispatch messages before they look at the result. One test compares the saved state of two
 * instances, the other compares the audio output with the file.
 */
#include "host/HostedPlugin.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <gtest/gtest.h>

using travone::host::HostedPlugin;
using travone::host::pluginStateXml;

namespace
{
// Writes stereo 16-bit noise at 48 kHz, between -0.1 and 0.1. The fixed seed gives the same
// samples on each run.
juce::File writeWav (const juce::File& file, int seconds)
{
    // A JUCE file stream appends to an existing file, so one left from an earlier run has to go
    // first.
    file.deleteFile();
    juce::AudioBuffer<float> audio (2, 48000 * seconds);
    juce::Random rng (7);
    for (int c = 0; c < 2; ++c)
        for (int i = 0; i < audio.getNumSamples(); ++i)
            audio.setSample (c, i, (rng.nextFloat() - 0.5f) * 0.2f);
    juce::WavAudioFormat wav;
    // The writer takes over the stream. Its destruction on return completes the file, so callers
    // get one that is ready to read.
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (new juce::FileOutputStream (file), 48000.0, 2, 16, {}, 0));
    EXPECT_NE (writer, nullptr);
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

// JUCE's hosting layer wraps the module's component state (our block) in an XML of its own.
juce::MemoryBlock hostBlockFor (const juce::XmlElement& pluginState)
{
    // Two layers: the plug-in's XML becomes a binary block, which goes as JUCE's own base64 text
    // into the IComponent element, and that outer XML becomes binary again. The hosting layer
    // looks for this element when it restores.
    juce::MemoryBlock ours;
    juce::AudioProcessor::copyXmlToBinary (pluginState, ours);
    juce::XmlElement host ("VST3PluginState");
    host.createNewChildElement ("IComponent")->addTextElement (ours.toBase64Encoding());
    juce::MemoryBlock b;
    juce::AudioProcessor::copyXmlToBinary (host, b);
    return b;
}

// A fixed wait with the message loop running, since the work that follows a restore comes back on
// this thread.
void letThePluginSettle()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (400);
}
} // namespace

// A host saves an instance holding references with a loop, markers and an offset, and restores
// the project into a fresh instance: the list and the parameters come back as they were.
TEST (Vst3State, ReferencesLoopsMarkersAndOffsetsSurviveAProject)
{
    // The two tests use different folders, so the cleanup of one cannot delete the other's files.
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("travone-host-state");
    folder.createDirectory();
    const auto a = writeWav (folder.getChildFile ("First Song.wav"), 2);
    const auto b = writeWav (folder.getChildFile ("second.wav"), 1);

    const juce::String idA = juce::Uuid().toString(), idB = juce::Uuid().toString();
    // Parameter values here are plain, not normalised: bandSolo 2.0 is the choice at index 2,
    // "Low-mid", and syncMode 0.0 is "Free". The active reference is counted from zero.
    auto project = juce::parseXML (
        "<MeridonState editorWidth=\"1200\" editorHeight=\"800\" stateVersion=\"1\">"
        "<PARAM id=\"bandSolo\" value=\"2.0\"/><PARAM id=\"syncMode\" value=\"0.0\"/>"
        "<References active=\"1\">"
        "<Reference id=\"" + idA + "\" path=\"" + a.getFullPathName() + "\" name=\"First Song\">"
        "<Loop start=\"0.25\" end=\"1.5\" enabled=\"1\"/></Reference>"
        "<Reference id=\"" + idB + "\" path=\"" + b.getFullPathName() + "\" name=\"second\" syncOffset=\"12.345\" alignConfidence=\"0.87\">"
        "<Marker start=\"0.1\" end=\"0.6\" slot=\"2\"/></Reference>"
        "</References></MeridonState>");
    ASSERT_NE (project, nullptr);

    HostedPlugin first;
    first->prepareToPlay (48000.0, 512);
    const auto block = hostBlockFor (*project);
    first->setStateInformation (block.getData(), (int) block.getSize());
    letThePluginSettle();
    // This is what the plug-in writes itself, so the checks below show what it understood of the
    // project.
    auto saved = pluginStateXml (first);
    ASSERT_NE (saved, nullptr);

    auto* refs = saved->getChildByName ("References");
    ASSERT_NE (refs, nullptr);
    EXPECT_EQ (refs->getIntAttribute ("active"), 1);
    ASSERT_EQ (refs->getNumChildElements(), 2);
    EXPECT_EQ (refs->getChildElement (0)->getStringAttribute ("id"), idA);
    EXPECT_EQ (refs->getChildElement (0)->getStringAttribute ("path"), a.getFullPathName());
    EXPECT_NE (refs->getChildElement (0)->getChildByName ("Loop"), nullptr);
    EXPECT_DOUBLE_EQ (refs->getChildElement (1)->getDoubleAttribute ("syncOffset"), 12.345);
    EXPECT_NE (refs->getChildElement (1)->getChildByName ("Marker"), nullptr);
    EXPECT_EQ (saved->getIntAttribute ("editorWidth"), 1200);

    HostedPlugin second;
    second->prepareToPlay (48000.0, 512);
    juce::MemoryBlock firstBlock;
    first->getStateInformation (firstBlock);
    second->setStateInformation (firstBlock.getData(), (int) firstBlock.getSize());
    letThePluginSettle();
    auto again = pluginStateXml (second);
    ASSERT_NE (again, nullptr);
    // Passing false makes the order of attributes count as well, so the second instance has to
    // write the same structure in the same order.
    EXPECT_TRUE (again->isEquivalentTo (saved.get(), false)) << again->toString() << "\n" << saved->toString();
    EXPECT_EQ (second->getParameters()[4]->getText (second->getParameters()[4]->getValue(), 100), "Low-mid");
    EXPECT_EQ (second->getParameters()[3]->getText (second->getParameters()[3]->getValue(), 100), "Free");

    folder.deleteRecursively();
}

// A reference restored with the project reaches the module's audio thread: with "Mix / Reference"
// on, the host hears the file itself.
TEST (Vst3State, ARestoredReferenceIsHeardThroughTheHost)
{
    auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("travone-host-heard");
    folder.createDirectory();
    const auto file = writeWav (folder.getChildFile ("heard.wav"), 3);
    // The expected samples are read back from the file, not taken from the generated noise: 16-bit
    // steps are about 3e-5, far above the tolerance of 1e-6 used below.
    juce::AudioBuffer<float> expected;
    {
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (new juce::FileInputStream (file), true));
        ASSERT_NE (reader, nullptr);
        expected.setSize (2, (int) reader->lengthInSamples);
        reader->read (&expected, 0, (int) reader->lengthInSamples, 0, true, true);
    }

    // Free playback and no loudness matching, so the file should come out from its start and at
    // its own level.
    auto project = juce::parseXML (
        "<MeridonState stateVersion=\"1\"><PARAM id=\"syncMode\" value=\"0.0\"/><PARAM id=\"listenReference\" value=\"1.0\"/>"
        "<PARAM id=\"loudnessMatch\" value=\"0.0\"/><References active=\"0\"><Reference id=\"" + juce::Uuid().toString()
        + "\" path=\"" + file.getFullPathName() + "\" name=\"heard\"/></References></MeridonState>");
    ASSERT_NE (project, nullptr);

    HostedPlugin plugin (48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);
    const auto block = hostBlockFor (*project);
    plugin->setStateInformation (block.getData(), (int) block.getSize());

    juce::MidiBuffer midi;
    juce::AudioBuffer<float> out (2, 48000 * 3);
    out.clear();
    int written = 0;
    // Limits the whole loop, including the wait for a reference that might not arrive.
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;
    bool started = false;
    int startBlock = 0;
    while (written + 512 <= out.getNumSamples() && juce::Time::getMillisecondCounter() < deadline)
    {
        juce::AudioBuffer<float> b (2, 512);
        // The input is silent, so a non-zero output sample must come from the reference.
        b.clear();
        plugin->processBlock (b, midi);
        if (! started && b.getMagnitude (0, 512) > 0.0f)
        {
            started = true;
            startBlock = written;
        }
        if (started)
        {
            for (int c = 0; c < 2; ++c)
                out.copyFrom (c, written - startBlock, b, c, 0, 512);
        }
        else
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5); // the decode returns on the message thread
            // Silent blocks before the start do not advance the position, so the first block with
            // sound lands at sample 0 of the output and lines up with the start of the file.
            continue;
        }
        written += 512;
    }
    ASSERT_TRUE (started) << "the reference never reached the audio thread";
    // The reference starts at its first sample with a 5 ms fade-in under a 15 ms switch.
    int mismatches = 0;
    // At 48 kHz the 5 ms fade is 240 samples and the 15 ms switch 720, so starting at 1024, two
    // blocks in, leaves both behind.
    for (int c = 0; c < 2; ++c)
        for (int i = 1024; i < written - startBlock; ++i)
            mismatches += std::abs (out.getSample (c, i) - expected.getSample (c, i)) > 1e-6f ? 1 : 0;
    EXPECT_EQ (mismatches, 0);
    folder.deleteRecursively();
}
