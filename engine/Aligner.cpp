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
const juce::String rateRefused { "Cannot align at this sample rate" };
const juce::String tooLong { "The reference is too long to align" };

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

/** Aligner::normalisedCorrelation at the four starts start .. start + 3, when all four windows
    lie wholly inside the reference (false, and nothing written, otherwise). The four run side by
    side, so their sums overlap in the pipelines instead of waiting on one another; each sum is
    still taken in the order one call takes it, so the values are the same to the last bit. */
bool correlateFourInside (const float* reference, std::int64_t referenceLength, const float* x, int count,
                          std::int64_t start, double* out) noexcept
{
    if (count <= 0 || x == nullptr || reference == nullptr || start < 0 || start + 3 + count > referenceLength)
        return false;

    double excerptEnergy = 0.0;
    for (int j = 0; j < count; ++j)
        excerptEnergy += (double) x[j] * (double) x[j];

    const float* r = reference + start;
    double cross0 = 0.0, cross1 = 0.0, cross2 = 0.0, cross3 = 0.0;
    double energy0 = 0.0, energy1 = 0.0, energy2 = 0.0, energy3 = 0.0;
    for (int j = 0; j < count; ++j)
    {
        const double xj = x[j];
        const double r0 = r[j], r1 = r[j + 1], r2 = r[j + 2], r3 = r[j + 3];
        cross0 += xj * r0;
        energy0 += r0 * r0;
        cross1 += xj * r1;
        energy1 += r1 * r1;
        cross2 += xj * r2;
        energy2 += r2 * r2;
        cross3 += xj * r3;
        energy3 += r3 * r3;
    }

    const double cross[] { cross0, cross1, cross2, cross3 };
    const double energy[] { energy0, energy1, energy2, energy3 };
    for (int c = 0; c < 4; ++c)
        out[c] = energy[c] == 0.0 || excerptEnergy == 0.0 ? 0.0 : cross[c] / std::sqrt (energy[c] * excerptEnergy);
    return true;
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

    // The reference's mono mix is produced a window at a time, for the decimation and then for
    // the stretch the refinement reads: a full-length mix of a long track costs more in fresh
    // memory than the arithmetic on it.
    const bool monoReference = reference.getNumChannels() == 1;
    const auto mixInto = [&reference, monoReference] (std::int64_t first, int count, float* dest) {
        const float* left = reference.getReadPointer (0) + first;
        if (monoReference)
        {
            std::copy (left, left + count, dest);
            return;
        }
        const float* right = reference.getReadPointer (1) + first;
        for (int i = 0; i < count; ++i)
            dest[i] = (left[i] + right[i]) * 0.5f;
    };

    FftBuffer correlation;
    int fftSize = 0;
    std::int64_t maxLag = 0;
    {
        const SampleReader readReference = [&mixInto] (int, std::int64_t first, int count, float* dest) {
            mixInto (first, count, dest);
        };
        const SampleReader readExcerpt = [excerpt] (int, std::int64_t first, int count, float* dest) {
            std::copy (excerpt + first, excerpt + first + count, dest);
        };

        // An empty result that no cancel explains is a rate the resampler refuses.
        auto ref4k = resampleFrom (1, reference.getNumSamples(), readReference, fs, coarseRate, notCancelled (cancel));
        if (isSet (cancel) || ref4k.getNumSamples() == 0 || ref4k.getNumChannels() == 0)
        {
            result.message = isSet (cancel) ? cancelled : rateRefused;
            return result;
        }

        auto exc4k = resampleFrom (1, n, readExcerpt, fs, coarseRate, notCancelled (cancel));
        if (isSet (cancel) || exc4k.getNumSamples() == 0 || exc4k.getNumChannels() == 0)
        {
            result.message = isSet (cancel) ? cancelled : rateRefused;
            return result;
        }

        const int nR = ref4k.getNumSamples();
        const int nE = exc4k.getNumSamples();
        const int order = fftOrderFor ((std::int64_t) nR + nE);
        if (order > maxFftOrder)
        {
            result.message = tooLong;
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

    // Every read of the refinement falls in lag - radius .. lag + radius + n - 1: the mono mix of
    // that stretch is all it needs, indexed from its first sample.
    const std::int64_t stretchStart = std::clamp<std::int64_t> (centre - radius, 0, referenceLength);
    const std::int64_t stretchEnd = std::clamp<std::int64_t> (centre + radius + n, stretchStart, referenceLength);
    std::vector<float> stretch;
    const float* mono = nullptr;
    if (monoReference)
    {
        mono = reference.getReadPointer (0) + stretchStart;
    }
    else
    {
        stretch.resize ((size_t) (stretchEnd - stretchStart));
        mixInto (stretchStart, (int) stretch.size(), stretch.data());
        mono = stretch.data();
    }
    const std::int64_t monoLength = stretchEnd - stretchStart;

    const float* window = excerpt + windowStart;
    std::vector<double> values ((size_t) (2 * radius + 1));
    for (std::int64_t c = centre - radius; c <= centre + radius;)
    {
        const std::int64_t start = c + windowStart - stretchStart;
        const auto index = (size_t) (c - (centre - radius));
        if (c + 3 <= centre + radius && correlateFourInside (mono, monoLength, window, windowLength, start, values.data() + index))
        {
            c += 4;
            continue;
        }
        values[index] = normalisedCorrelation (mono, monoLength, window, windowLength, start);
        ++c;
    }

    double best = -2.0;
    std::int64_t bestLag = centre;
    for (std::int64_t c = centre - radius; c <= centre + radius; ++c)
    {
        const double value = values[(size_t) (c - (centre - radius))];
        if (value > best)
        {
            best = value;
            bestLag = c;
        }
    }

    const double whole = normalisedCorrelation (mono, monoLength, excerpt, n, bestLag - stretchStart);
    result.confidence = std::isfinite (whole) ? (float) std::clamp (whole, 0.0, 1.0) : 0.0f;
    result.offset = bestLag;
    result.ok = result.confidence >= matchThreshold;
    result.message = matchMessage (result.confidence);
    return result;
}

} // namespace meridon
