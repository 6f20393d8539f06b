#include "BenchMain.h"

#include "engine/BandSoloFilter.h"
#include "support/TestSignals.h"

#include <juce_events/juce_events.h>

namespace
{
// Cost of band solo per second of stereo audio at 48 kHz in 512-sample chunks, with a band
// selected (the filter runs; idle is skipped by the processor).
template <int Mode>
void bandSolo (benchmark::State& state)
{
    constexpr int block = 512;
    juce::ScopedJuceInitialiser_GUI juce;
    meridon::BandSoloFilter filter;
    filter.requestedMode = Mode;
    filter.requestedBand = 1;
    filter.prepare (48000.0, block, 2, 1);
    auto buffer = travone::test::makeNoise (2, block, 0.25f, 1);
    const auto source = buffer;
    float* channels[2] = { buffer.getWritePointer (0), buffer.getWritePointer (1) };
    int blocks = 0;
    for (auto _ : state)
    {
        filter.process (channels, 2, block);
        benchmark::ClobberMemory();
        if (++blocks % 64 == 0) // keep the signal from decaying through repeated filtering
            buffer.makeCopyOf (source, true);
    }
    state.counters["audio_seconds"] = block / 48000.0;
}

const bool registered = [] {
    travone::bench::registerRealtime ("band_solo_zero_latency_512", bandSolo<0>);
    travone::bench::registerRealtime ("band_solo_linear_phase_512", bandSolo<1>);
    return true;
}();
} // namespace
