#include "engine/Aligner.h"

#include "engine/PolyphaseResampler.h"
#include "engine/RealFft.h"

#include <algorithm>
#include <cmath>

namespace meridon
{

namespace
{
const juce::String notEnoughAudio { "Not enough audio to align" };
const juce::String cancelled { "Cancelled" };

// The transform's size and its spectrum's float count are ints.
constexpr int maxFftOrder = 29;

bool isSet (const std::atomic<bool>* cancel) noexcept
{
    return cancel != nullptr && cancel->load();
}

/** The smallest order whose power of two holds length, in integers: a floating-point log2 of an
    exact power of two may come out a hair above the whole number and double the FFT. */
int fftOrderFor (std::int64_t length) noexcept
{
    int order = 0;
    while (order < 62 && (std::int64_t { 1 } << order) < length)
        ++order;
    return order;
}
} // namespace

juce::AudioBuffer<float> Aligner::mixToMono (const juce::AudioBuffer<float>& buffer)
{
    const int n = buffer.getNumSamples();
    juce::AudioBuffer<float> mono (1, n);

    if (buffer.getNumChannels() == 0)
    {
        mono.clear();
    }
    else if (buffer.getNumChannels() == 1)
    {
        mono.copyFrom (0, 0, buffer, 0, 0, n);
    }
    else
    {
        const float* left = buffer.getReadPointer (0);
        const float* right = buffer.getReadPointer (1);
        float* out = mono.getWritePointer (0);
        for (int i = 0; i < n; ++i)
            out[i] = (left[i] + right[i]) * 0.5f;
    }

    return mono;
}

std::vector<float> Aligner::realSpectrum (juce::dsp::FFT& fft, const float* data, int count, int fftSize)
{
    // The transform works on the FFT's own size; never let a mismatched fftSize run it off the end.
    const int size = std::max (fftSize, fft.getSize());
    std::vector<float> spectrum ((size_t) size * 2, 0.0f);

    if (data != nullptr && count > 0)
        std::copy (data, data + std::min (count, fft.getSize()), spectrum.begin());

    fft.performRealOnlyForwardTransform (spectrum.data(), true);
    return spectrum;
}

double Aligner::normalisedCorrelation (const float* reference, std::int64_t referenceLength, const float* x,
                                       int count, std::int64_t start)
{
    if (count <= 0 || x == nullptr)
        return 0.0;

    double excerptEnergy = 0.0;
    for (int j = 0; j < count; ++j)
        excerptEnergy += (double) x[j] * (double) x[j];

    // Only the part of the window that overlaps the reference contributes to the other two sums.
    const std::int64_t first = std::max<std::int64_t> (0, -start);
    const std::int64_t last = reference == nullptr ? first : std::min<std::int64_t> (count, referenceLength - start);

    double cross = 0.0, referenceEnergy = 0.0;
    for (std::int64_t j = first; j < last; ++j)
    {
        const double r = reference[start + j];
        cross += (double) x[j] * r;
        referenceEnergy += r * r;
    }

    if (referenceEnergy == 0.0 || excerptEnergy == 0.0)
        return 0.0;

    return cross / std::sqrt (referenceEnergy * excerptEnergy);
}

std::function<bool (float)> Aligner::notCancelled (const std::atomic<bool>* cancel)
{
    return [cancel] (float) { return ! isSet (cancel); };
}

juce::String Aligner::matchMessage (float confidence)
{
    if (confidence >= matchThreshold)
        return "Aligned";

    return "No confident match (" + juce::String (confidence, 2) + "): is this reference a version of the same song?";
}

Aligner::Result Aligner::findExcerpt (const juce::AudioBuffer<float>& reference, const float* excerpt, int numSamples,
                                      double sampleRate, const std::atomic<bool>* cancel)
{
    Result result;
    const int n = numSamples;
    const double fs = sampleRate;
    const std::int64_t referenceLength = reference.getNumChannels() > 0 ? reference.getNumSamples() : 0;

    // The two-second minimum is trunc (2 fs) samples; compared in double so no rate can overflow it.
    if (excerpt == nullptr || n <= 0 || ! std::isfinite (fs) || fs <= 0.0 || referenceLength < n
        || (double) n < std::floor (2.0 * fs))
    {
        result.message = notEnoughAudio;
        return result;
    }

    // A mono reference is read in place: a copy of a long track costs as much as the track.
    juce::AudioBuffer<float> refMono;
    if (reference.getNumChannels() == 1)
        refMono.setDataToReferTo (const_cast<float* const*> (reference.getArrayOfReadPointers()), 1, reference.getNumSamples());
    else
        refMono = mixToMono (reference);

    const float* mono = refMono.getReadPointer (0);

    FftBuffer correlation;
    int fftSize = 0;
    std::int64_t maxLag = 0;
    {
        juce::AudioBuffer<float> excerptBuffer (1, n);
        excerptBuffer.copyFrom (0, 0, excerpt, n);

        auto ref4k = resampleBuffer (refMono, fs, coarseRate, notCancelled (cancel));
        if (isSet (cancel) || ref4k.getNumSamples() == 0 || ref4k.getNumChannels() == 0)
        {
            result.message = cancelled;
            return result;
        }

        auto exc4k = resampleBuffer (excerptBuffer, fs, coarseRate, notCancelled (cancel));
        if (isSet (cancel) || exc4k.getNumSamples() == 0 || exc4k.getNumChannels() == 0)
        {
            result.message = cancelled;
            return result;
        }

        const int nR = ref4k.getNumSamples();
        const int nE = exc4k.getNumSamples();
        const int order = fftOrderFor ((std::int64_t) nR + nE);
        if (order > maxFftOrder)
        {
            // Like a resampled signal too long to hold: nothing could be searched.
            result.message = cancelled;
            return result;
        }

        fftSize = 1 << order;
        const RealFft fft (fftSize);
        if (! fft.isValid())
        {
            result.message = cancelled;
            return result;
        }

        // One input buffer serves both forward transforms and receives the inverse.
        auto signal = allocateFftBuffer ((size_t) fftSize);
        std::copy (ref4k.getReadPointer (0), ref4k.getReadPointer (0) + nR, signal.get());
        ref4k.setSize (0, 0);
        auto refSpectrum = allocateFftBuffer ((size_t) fft.spectrumFloats());
        fft.forward (signal.get(), refSpectrum.get());

        {
            std::fill (signal.get(), signal.get() + fftSize, 0.0f);
            std::copy (exc4k.getReadPointer (0), exc4k.getReadPointer (0) + nE, signal.get());
            exc4k.setSize (0, 0);
            auto excerptSpectrum = allocateFftBuffer ((size_t) fft.spectrumFloats());
            fft.forward (signal.get(), excerptSpectrum.get());

            // Phase transform: unit magnitude per bin, so the inverse is a sharp peak at the lag.
            const auto numBins = (size_t) fftSize / 2 + 1;
            for (size_t k = 0; k < numBins; ++k)
            {
                float* bin = refSpectrum.get() + 2 * k;
                const float* e = excerptSpectrum.get() + 2 * k;
                const float re = bin[0] * e[0] + bin[1] * e[1];
                const float im = bin[1] * e[0] - bin[0] * e[1];
                // hypot through double: no overflow or underflow of the squares, rounded once to float.
                const auto m = (float) std::sqrt ((double) re * re + (double) im * im);
                bin[0] = m > 1e-20f ? re / m : 0.0f;
                bin[1] = m > 1e-20f ? im / m : 0.0f;
            }
        }

        // Unnormalised (fftSize times the correlation): the scale does not move the peak.
        fft.inverse (refSpectrum.get(), signal.get());
        refSpectrum.reset();
        correlation = std::move (signal);
        maxLag = (std::int64_t) nR - nE;
    }

    // Ties keep the earliest lag; a NaN never compares larger, so it never wins.
    std::int64_t lag = 0;
    if (maxLag >= 0)
    {
        float best = -1e30f;
        for (std::int64_t i = 0; i <= maxLag; ++i)
        {
            if (correlation[(size_t) i] > best)
            {
                best = correlation[(size_t) i];
                lag = i;
            }
        }
    }
    correlation.reset();

    if (isSet (cancel))
    {
        result.message = cancelled;
        return result;
    }

    const double q = coarseRate / fs;
    const std::int64_t centre = std::llround ((double) lag / q);
    const auto radius = (std::int64_t) std::ceil (2.0 / q) + 2;
    const int windowLength = (int) std::min ((double) n, std::floor (4.0 * fs));
    const int windowStart = (n - windowLength) / 2;

    double best = -2.0;
    std::int64_t bestLag = centre;
    for (std::int64_t c = centre - radius; c <= centre + radius; ++c)
    {
        const double value = normalisedCorrelation (mono, referenceLength, excerpt + windowStart, windowLength, c + windowStart);
        if (value > best)
        {
            best = value;
            bestLag = c;
        }
    }

    const double whole = normalisedCorrelation (mono, referenceLength, excerpt, n, bestLag);
    result.confidence = std::isfinite (whole) ? (float) std::clamp (whole, 0.0, 1.0) : 0.0f;
    result.offset = bestLag;
    result.ok = result.confidence >= matchThreshold;
    result.message = matchMessage (result.confidence);
    return result;
}

} // namespace meridon
