#include "engine/MeridonProcessor.h"
#include "support/ProcessorTestSupport.h"
#include "references/ReferenceTestFiles.h"
#include "support/RealtimeGuard.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <thread>

using namespace meridon;
using namespace travone::test;

namespace
{
juce::AudioBuffer<float> processSilence (MeridonProcessor& p, int samples, int block = 512)
{
    juce::AudioBuffer<float> out (2, samples);
    juce::MidiBuffer midi;
    for (int offset = 0; offset < samples; offset += block)
    {
        juce::AudioBuffer<float> b (2, block);
        b.clear();
        EXPECT_REALTIME_SAFE (p.processBlock (b, midi));
        for (int c = 0; c < 2; ++c)
            out.copyFrom (c, offset, b, c, 0, std::min (block, samples - offset));
    }
    return out;
}

// ctest runs tests as parallel processes: every test writes into a folder of its own.
juce::File writeReferenceFile (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    auto file = freshFolder (juce::String ("processor-references-") + test->name()).getChildFile (name);
    EXPECT_TRUE (writeWav (file, audio, rate, 24));
    return file;
}
} // namespace

// A real file added to the library of a prepared processor reaches the audio thread and is heard
// as decoded at the host rate.
TEST (ProcessorReferences, AnAddedFileIsHeardAtTheHostRate)
{
    MeridonProcessor p;
    setRaw (p, "syncMode", 0.0f);
    setRaw (p, "listenReference", 1.0f);
    setRaw (p, "loudnessMatch", 0.0f);
    p.prepareToPlay (48000.0, 512);

    const auto source = makeSine (2, 44100 * 2, 44100.0, 440.0, 0.5f);
    const auto file = writeReferenceFile ("sine440.wav", source, 44100.0);
    const auto added = p.library.addFiles ({ file });
    EXPECT_EQ (added.added, 1);
    ASSERT_TRUE (dispatchUntil ([&] { return p.library.getActiveEntry() != nullptr && p.library.getActiveEntry()->audio != nullptr; }));

    const auto audio = p.library.getActiveEntry()->audio;
    EXPECT_DOUBLE_EQ (audio->sampleRate, 48000.0);
    EXPECT_EQ (p.activeSlot.getCurrent(), audio);

    const auto out = processSilence (p, 48000);
    EXPECT_TRUE (p.readings.referenceReady.load());
    // Past the 5 ms fade-in and the 15 ms switch the output is the decoded reference itself.
    for (int i = 2048; i < 40000; ++i)
        ASSERT_EQ (out.getSample (0, i), audio->buffer.getSample (0, i)) << i;
    // ...which is the 440 Hz sine resampled: compare against the analytic sine at 48 kHz.
    double err = 0.0;
    for (int i = 2048; i < 40000; ++i)
        err = std::max (err, std::abs (out.getSample (1, i) - 0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / 48000.0)));
    EXPECT_LT (err, 2e-3);
}

TEST (ProcessorReferences, ARateChangeReloadsTheLibraryOnTheMessageThread)
{
    MeridonProcessor p;
    p.prepareToPlay (48000.0, 512);
    const auto file = writeReferenceFile ("rate.wav", makeNoise (2, 22050, 0.2f, 4), 44100.0);
    p.library.addFiles ({ file });
    ASSERT_TRUE (dispatchUntil ([&] { auto* e = p.library.getActiveEntry(); return e != nullptr && e->audio != nullptr; }));
    const auto first = p.library.getActiveEntry()->audio;

    // The same rate again leaves the decoded audio alone.
    p.prepareToPlay (48000.0, 512);
    dispatchFor (100);
    EXPECT_EQ (p.library.getActiveEntry()->audio, first);

    // A host thread prepares at a new rate: the library follows once the message thread runs.
    std::thread host ([&] { p.prepareToPlay (96000.0, 512); });
    host.join();
    EXPECT_EQ (p.library.sampleRate, 48000.0);
    ASSERT_TRUE (dispatchUntil ([&] { auto* e = p.library.getActiveEntry(); return e->audio != nullptr && e->audio->sampleRate == 96000.0; }));
    EXPECT_EQ (p.library.sampleRate, 96000.0);
}

TEST (ProcessorReferences, ARestoreOnAHostThreadIsAppliedOnTheMessageThreadAndSavedMeanwhile)
{
    const auto fileA = writeReferenceFile ("a.wav", makeNoise (2, 4800, 0.2f, 1), 48000.0);
    const auto fileB = writeReferenceFile ("b.wav", makeNoise (2, 4800, 0.2f, 2), 48000.0);

    juce::MemoryBlock withB;
    {
        MeridonProcessor source;
        source.library.addFiles ({ fileB });
        source.getStateInformation (withB);
    }

    MeridonProcessor p;
    p.library.addFiles ({ fileA });
    ASSERT_EQ (p.library.entries.size(), 1u);

    std::thread host ([&] { p.setStateInformation (withB.getData(), (int) withB.getSize()); });
    host.join();
    EXPECT_EQ (p.library.entries[0].file, fileA) << "nothing changes before the message loop runs";

    // A save in between stores the restored list, not the one it replaces.
    juce::MemoryBlock between;
    p.getStateInformation (between);
    EXPECT_TRUE (juce::String::fromUTF8 ((const char*) between.getData() + 8, (int) between.getSize() - 9).contains ("b.wav"));

    dispatchFor (100);
    ASSERT_EQ (p.library.entries.size(), 1u);
    EXPECT_EQ (p.library.entries[0].file, fileB);
}

TEST (ProcessorReferences, AProcessorDeletedBeforeItsDeferredRestoreRunsIsSafe)
{
    const auto file = writeReferenceFile ("c.wav", makeNoise (2, 4800, 0.2f, 1), 48000.0);
    juce::MemoryBlock state;
    {
        MeridonProcessor source;
        source.library.addFiles ({ file });
        source.getStateInformation (state);
    }
    {
        auto p = std::make_unique<MeridonProcessor>();
        std::thread host ([&] { p->setStateInformation (state.getData(), (int) state.getSize()); });
        host.join();
        p.reset();
    }
    dispatchFor (100);

    MeridonProcessor other;
    juce::MemoryBlock saved;
    other.getStateInformation (saved);
    EXPECT_FALSE (juce::String::fromUTF8 ((const char*) saved.getData() + 8, (int) saved.getSize() - 9).contains ("c.wav"));
}
