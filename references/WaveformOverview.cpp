/*
 * Reduces a decoded buffer to one peak and one RMS value per bin, taken over all channels
 * together, in a single pass that can be cancelled between bins.
 */
#include "references/WaveformOverview.h"

#include <algorithm>
#include <cmath>

namespace meridon
{

WaveformOverview WaveformOverview::build (const juce::AudioBuffer<float>& buffer, double rate,
                                          const std::atomic<bool>* cancel)
{
    WaveformOverview overview;
    overview.sampleRate = rate;
    overview.numSamples = buffer.getNumSamples();

    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    // Rounded up so that a partial last bin counts: 256 samples give 1 bin, 257 give 2 and an
    // empty buffer none.
    const auto numBins = (static_cast<size_t> (numSamples) + samplesPerBin - 1) / samplesPerBin;
    overview.peak.assign (numBins, 0.0f);
    overview.rms.assign (numBins, 0.0f);

    for (size_t bin = 0; bin < numBins; ++bin)
    {
        // Tested once per 1024 bins, or 262144 samples; bins not reached keep the zeros assigned
        // above.
        if (cancel != nullptr && (bin & 1023) == 0 && cancel->load (std::memory_order_relaxed))
            break;

        const auto first = static_cast<int> (bin) * samplesPerBin;
        const auto length = std::min (samplesPerBin, numSamples - first);
        float peak = 0.0f;
        double sumOfSquares = 0.0;

        for (int ch = 0; ch < numChannels; ++ch)
        {
            const auto* x = buffer.getReadPointer (ch, first);
            for (int i = 0; i < length; ++i)
            {
                peak = std::max (peak, std::abs (x[i]));
                sumOfSquares += static_cast<double> (x[i]) * static_cast<double> (x[i]);
            }
        }

        overview.peak[bin] = peak;
        // A full stereo bin divides by 256 * 2 = 512 values. The lower limit of 1 avoids 0 / 0 for
        // a buffer without channels.
        overview.rms[bin] = static_cast<float> (std::sqrt (sumOfSquares / (static_cast<double> (length) * std::max (1, numChannels))));
    }

    return overview;
}

} // namespace meridon
