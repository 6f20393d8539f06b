#include "BenchMain.h"

#include "engine/BandSoloFilter.h"
#include "support/TestSignals.h"

#include <juce_events/juce_events.h>

#include <algorithm>

namespace
{
// Cost of band solo per second of stereo audio at 48 kHz in chunks of block samples, with a band
// selected (the filter runs; idle is skipped by the processor). Prepared like the processor does:
// for chunks of at least 256 samples.
template <int Mode, int block>
void bandSolo (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    meridon::BandSoloFilter filter;
    filter.requestedMode = Mode;
    filter.requestedBand = 1;
    filter.prepare (48000.0, std::max (256, block), 2, 1);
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
    travone::bench::reportWorstBlock (state, [&] {
        if (++blocks % 64 == 0)
            buffer.makeCopyOf (source, true);
        filter.process (channels, 2, block);
        benchmark::ClobberMemory();
    }, 16384 / block);
}

const bool registered = [] {
    travone::bench::registerRealtime ("band_solo_zero_latency_512", bandSolo<0, 512>);
    travone::bench::registerRealtime ("band_solo_linear_phase_32", bandSolo<1, 32>);
    travone::bench::registerRealtime ("band_solo_linear_phase_128", bandSolo<1, 128>);
    travone::bench::registerRealtime ("band_solo_linear_phase_512", bandSolo<1, 512>);
    return true;
}();
} // namespace
