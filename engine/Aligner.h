#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_dsp/juce_dsp.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

namespace meridon
{

/** Finds where a mono excerpt of the mix starts inside a reference track.

    Stateless; every call allocates and frees its own buffers. Runs on a background thread (the
    alignment pool), never the audio thread: a call may take seconds and hundreds of megabytes.

    The search has two stages: a cross-correlation of both signals at 4000 Hz weighted by the
    phase transform (only the agreement of spectral phases counts, so the level and colour of
    either side do not pull the peak), then a normalised correlation at the full rate around the
    coarse lag. The confidence is the normalised correlation of the whole excerpt at the chosen
    offset. */
class Aligner
{
public:
    struct Result
    {
        bool ok = false;              // confidence >= 0.5
        std::int64_t offset = 0;      // reference sample (at the reference's rate) where the excerpt starts
        float confidence = 0.0f;      // 0..1; negative and non-finite correlations count as 0
        juce::String message;
    };

    /** The reference and the numSamples excerpt samples share sampleRate. cancel may be null; it
        is read through the resampling progress callbacks and after each stage. */
    static Result findExcerpt (const juce::AudioBuffer<float>& reference, const float* excerpt, int numSamples,
                               double sampleRate, const std::atomic<bool>* cancel);

    /** Channel 0, or the average of channels 0 and 1 (further channels ignored); silence of the
        same length for a buffer without channels. */
    static juce::AudioBuffer<float> mixToMono (const juce::AudioBuffer<float>& buffer);

    /** count samples of data zero-padded to fftSize and transformed with the FFT's real-only
        forward transform: 2 * fftSize floats, bins 0 .. fftSize / 2 as interleaved (re, im).
        Bins above fftSize / 2 are whatever the FFT engine leaves there. */
    static std::vector<float> realSpectrum (juce::dsp::FFT& fft, const float* data, int count, int fftSize);

    /** sum (x r) / sqrt (sum (r^2) sum (x^2)) over j = 0 .. count - 1, where r (j) is reference
        sample start + j, and 0 outside the reference. In double precision; 0 when count <= 0 or
        either energy is 0. */
    static double normalisedCorrelation (const float* reference, std::int64_t referenceLength, const float* x,
                                         int count, std::int64_t start);

    /** A resampling progress callback that keeps going while cancel is null or false. */
    static std::function<bool (float)> notCancelled (const std::atomic<bool>* cancel);

    /** "Aligned" from 0.5 on, else the no-confident-match sentence with two decimals. */
    static juce::String matchMessage (float confidence);

    static constexpr double coarseRate = 4000.0;
    static constexpr float matchThreshold = 0.5f;
};

} // namespace meridon
