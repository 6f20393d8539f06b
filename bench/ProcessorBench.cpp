/*
 * Times processBlock in four parameter set-ups, with the loudness meter alone as a baseline, at
 * block sizes 32, 128 and 512. The static initialiser at the end registers every combination
 * during static initialisation. Each processBlock run builds its own processor, sets parameters,
 * prepares it, publishes a reference if the case needs one, and warms up before the timed loop
 * starts.
 */
#include "BenchMain.h"

#include "engine/MeridonProcessor.h"
#include "support/TestSignals.h"

#include <juce_events/juce_events.h>

namespace
{
enum class Case { passThrough, referencePlaying, zeroLatencySolo, linearPhaseSolo };

// setValueNotifyingHost takes a normalised value, so the plain one goes through convertTo0to1
// first. The id must exist: getParameter returns null for an unknown one.
void setRaw (meridon::MeridonProcessor& p, const char* id, float value)
{
    auto* param = p.parameters.getParameter (id);
    param->setValueNotifyingHost (param->convertTo0to1 (value));
}

// Cost of processBlock per second of stereo 48 kHz audio; prints seconds of audio per CPU second.
template <Case C, int Block>
void processBlockCost (benchmark::State& state)
{
    // Declared before p, so JUCE is initialised before the processor is built and shut down after
    // it is destroyed.
    juce::ScopedJuceInitialiser_GUI juce;
    meridon::MeridonProcessor p;
    setRaw (p, "syncMode", 0.0f);
    if (C == Case::referencePlaying)
        setRaw (p, "listenReference", 1.0f);
    if (C == Case::zeroLatencySolo || C == Case::linearPhaseSolo)
        setRaw (p, "bandSolo", 2.0f);
    if (C == Case::linearPhaseSolo)
        setRaw (p, "crossoverMode", 1.0f);
    p.prepareToPlay (48000.0, Block);

    if (C == Case::referencePlaying)
    {
        auto ref = std::make_shared<meridon::ReferenceAudio>();
        // Twenty seconds, 960000 samples per channel at the prepared 48 kHz.
        ref->buffer = travone::test::makeNoise (2, 48000 * 20, 0.3f, 2);
        ref->sampleRate = 48000.0;
        ref->stats.integratedLufs = -9.0f;
        ref->stats.integratedLufsMono = -12.0f;
        p.activeSlot.publish (ref);
    }

    auto buffer = travone::test::makeNoise (2, Block, 0.25f, 1);
    juce::MidiBuffer midi;
    // Warm up past the kernel hand-over and the mode fade.
    for (int i = 0; i < 48000 / Block; ++i)
        p.processBlock (buffer, midi);
    for (auto _ : state)
    {
        p.processBlock (buffer, midi);
        benchmark::ClobberMemory();
    }
    // Audio time of one block: 512 / 48000 is about 10.67 ms. At that size the warm-up ran 93
    // blocks (93.75 truncated) and the cycle below is 32 calls.
    state.counters["audio_seconds"] = Block / 48000.0;
    // A cycle of 16384 samples holds whole periods of every partition the convolution uses.
    travone::bench::reportWorstBlock (state, [&] { p.processBlock (buffer, midi); benchmark::ClobberMemory(); }, 16384 / Block);
}

template <int Block>
void mixMeterAlone (benchmark::State& state)
{
    meridon::LoudnessMeter meter;
    meter.prepare (48000.0, 2);
    auto buffer = travone::test::makeNoise (2, Block, 0.25f, 1);
    for (auto _ : state)
    {
        // The meter gets read pointers, so every iteration measures the same noise.
        meter.process (buffer.getArrayOfReadPointers(), 2, Block);
        benchmark::ClobberMemory();
    }
    state.counters["audio_seconds"] = Block / 48000.0;
}

template <int Block>
void registerBlock()
{
    using travone::bench::registerRealtime;
    const auto b = std::to_string (Block);
    registerRealtime ("realtime_meter_" + b, mixMeterAlone<Block>);
    registerRealtime ("realtime_passthrough_" + b, processBlockCost<Case::passThrough, Block>);
    registerRealtime ("realtime_reference_" + b, processBlockCost<Case::referencePlaying, Block>);
    registerRealtime ("realtime_zerolatency_" + b, processBlockCost<Case::zeroLatencySolo, Block>);
    registerRealtime ("realtime_linearphase_" + b, processBlockCost<Case::linearPhaseSolo, Block>);
}

const bool registered = [] {
    registerBlock<32>();
    registerBlock<128>();
    registerBlock<512>();
    return true;
}();
} // namespace
