#include "BenchMain.h"

#include "engine/MeridonProcessor.h"
#include "support/TestSignals.h"

#include <juce_events/juce_events.h>

namespace
{
template <int Block>
void passThrough (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    meridon::MeridonProcessor p;
    p.prepareToPlay (48000.0, Block);
    auto buffer = travone::test::makeNoise (2, Block, 0.25f, 1);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        p.processBlock (buffer, midi);
        benchmark::ClobberMemory();
    }
    state.counters["audio_seconds"] = Block / 48000.0;
}

const bool registered = [] {
    travone::bench::registerRealtime ("passthrough_128", passThrough<128>);
    return true;
}();
} // namespace
