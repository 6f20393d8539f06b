/*
 * Drives a whole processor block by block and checks what its analysis makes of the signal. The
 * first test publishes a synthetic reference straight into the active slot, plays a degraded copy
 * of it as the mix, then polls snapshots until both sides have enough audio and searches the
 * resulting notes for expected phrases. The second stops the analysis thread first, so that the
 * reset flag raised by audio processing stays visible to the test.
 */
#include "analysis/ComparisonNotes.h"
#include "engine/MeridonProcessor.h"
#include "support/RealtimeGuard.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <thread>

using namespace meridon;

namespace
{
// Matches a case-sensitive substring, so a test can name the fixed part of a note and leave out
// the measured figures after it.
bool anyContains (const juce::StringArray& notes, const juce::String& text)
{
    for (const auto& n : notes)
        if (n.contains (text))
            return true;
    return false;
}
} // namespace

// The whole road: the audio thread feeds both capture rings, the analysis thread measures, and
// the notes describe a mix that is darker, narrower and more limited than its reference.
TEST (ProcessorAnalysis, AMixDarkerNarrowerAndMoreLimitedThanItsReference)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    constexpr int seconds = 8;
    MeridonProcessor p;
    auto* sync = p.parameters.getParameter ("syncMode");
    sync->setValueNotifyingHost (0.0f);
    p.prepareToPlay (rate, block);

    // Reference: wide, bright, dynamic (independent channels under a slow swell).
    auto reference = travone::test::makeNoise (2, (int) rate * seconds, 0.5f, 21);
    for (int i = 0; i < reference.getNumSamples(); ++i)
    {
        // The gain swells between 0.15 and 1.0. The sine's magnitude repeats every pi / 2e-5
        // samples, about 3.3 s at 48 kHz, so eight seconds hold more than two swells.
        const float env = 0.15f + 0.85f * (float) std::pow (std::abs (std::sin (i * 2.0e-5)), 4.0);
        for (int c = 0; c < 2; ++c)
            reference.setSample (c, i, reference.getSample (c, i) * env);
    }
    auto ref = std::make_shared<ReferenceAudio>();
    ref->buffer.makeCopyOf (reference);
    ref->sampleRate = rate;
    p.activeSlot.publish (ref);

    const auto mix = travone::test::darkNarrowLimitedMix (reference);

    juce::MidiBuffer midi;
    for (int offset = 0; offset + block <= mix.getNumSamples(); offset += block)
    {
        // Processing works in place and the mix is const, so each block is copied out first,
        // outside the real-time check.
        juce::AudioBuffer<float> b (2, block);
        b.copyFrom (0, 0, mix, 0, offset, block);
        b.copyFrom (1, 0, mix, 1, offset, block);
        EXPECT_REALTIME_SAFE (p.processBlock (b, midi));
        std::this_thread::sleep_for (std::chrono::microseconds (2500)); // about four times real time
    }

    analysis::AnalysisSnapshot snapshot;
    const auto deadline = juce::Time::getMillisecondCounter() + 10000;
    // Ends once both sides report at least 7 of the 8 seconds, or after 10 s, when the
    // expectations below report the shortfall instead of the test hanging.
    do
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (40));
        p.analysis.copyResults (snapshot);
    } while ((snapshot.mix.secondsAnalysed < seconds - 1 || snapshot.reference.secondsAnalysed < seconds - 1)
             && juce::Time::getMillisecondCounter() < deadline);

    EXPECT_GT (snapshot.mix.secondsAnalysed, seconds - 1.0);
    EXPECT_GT (snapshot.reference.secondsAnalysed, seconds - 1.0);

    const auto tonal = analysis::tonalNotes (snapshot, false);
    const auto stereo = analysis::stereoNotes (snapshot, false);
    const auto dynamics = analysis::dynamicsNotes (snapshot);
    EXPECT_TRUE (anyContains (tonal, "Overall the mix sounds darker")) << tonal.joinIntoString (" | ");
    EXPECT_TRUE (anyContains (stereo, "Mix is narrower in the high band (0% side vs")) << stereo.joinIntoString (" | ");
    EXPECT_TRUE (anyContains (dynamics, "Mix is more compressed or limited")) << dynamics.joinIntoString (" | ");
}

TEST (ProcessorAnalysis, AReferenceChangeStartsTheReferenceSideAfresh)
{
    MeridonProcessor p;
    p.analysis.stop(); // the analysis thread would take the flag: watch it unconsumed
    p.prepareToPlay (48000.0, 512);
    auto ref = std::make_shared<ReferenceAudio>();
    ref->buffer = travone::test::makeNoise (2, 48000, 0.3f, 2);
    ref->sampleRate = 48000.0;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> b (2, 512);
    b.clear();
    p.processBlock (b, midi);
    p.analysis.reference.resetRequested = false; // the first block after prepare asks for one
    p.activeSlot.publish (ref);
    p.processBlock (b, midi);
    EXPECT_TRUE (p.analysis.reference.resetRequested.load());
    p.analysis.reference.resetRequested = false;
    // The slot still holds the same reference, so this block must leave the cleared flag alone.
    p.processBlock (b, midi);
    EXPECT_FALSE (p.analysis.reference.resetRequested.load()) << "once per change";
}
