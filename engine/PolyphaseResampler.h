#pragma once

#include "engine/Bessel.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace meridon
{

/** Whole-number rates as an exact ratio up/down (reduced by their greatest common divisor);
    up = down = 1 and exact false for any other pair. */
struct ResampleRatio
{
    bool exact = false;
    std::int64_t up = 1;
    std::int64_t down = 1;
};

/** Exact when both rates lie within 1e-6 of positive whole numbers. */
ResampleRatio rationalRatio (double inRate, double outRate);

/** Output samples for numSamples input samples: the scaled length rounded up, 0 for no input.
    Saturates at the largest int64 instead of overflowing for absurd inputs. */
std::int64_t resampledLength (std::int64_t numSamples, double inRate, double outRate);

/** Kaiser-windowed sinc (beta 8) split into phases, each normalised to unit gain at DC.
    cutoff is relative to the input's Nyquist frequency. Lives for one conversion. */
struct PolyphaseFilterBank
{
    PolyphaseFilterBank (int numPhases, double cutoff);

    int numPhases = 0;
    int tapsPerPhase = 0; // always even
    std::vector<float> coefficients; // numPhases * tapsPerPhase, phase after phase

    /** First tap of a phase. */
    const float* taps (int phase) const noexcept { return coefficients.data() + (size_t) phase * (size_t) tapsPerPhase; }
};

/** Converts a whole buffer from inRate to outRate on the calling thread (never the audio thread).

    progress, when set, is called with values in 0..1 at output sample 0 and every 32768 output
    samples of each channel, then once with 1.0; returning false stops the conversion.

    Returns a copy of the input when the rates are equal (within 1e-6) or the input is empty.
    Returns an empty buffer (0 channels, 0 samples) when cancelled, when a rate is not finite or
    lies outside 1 kHz .. 1 MHz, or when the output would not fit a juce::AudioBuffer. */
juce::AudioBuffer<float> resampleBuffer (const juce::AudioBuffer<float>& input, double inRate, double outRate,
                                         std::function<bool (float)> progress = {});

/** Writes count input samples of channel, from sample first on, to dest; first and count always
    lie within the input. */
using SampleReader = std::function<void (int channel, std::int64_t first, int count, float* dest)>;

/** resampleBuffer for an input that is produced on demand rather than held whole: the
    conversion reads it through read a window at a time, so an input computed from another
    buffer (a mix of its channels) never needs a copy of its full length. The result is the
    same, sample for sample, as resampleBuffer of a buffer holding that input. */
juce::AudioBuffer<float> resampleFrom (int numChannels, int numSamples, const SampleReader& read, double inRate,
                                       double outRate, std::function<bool (float)> progress = {});

namespace detail
{
/** For tests: false makes conversions use the portable inner product even on processors with
    wider vector instructions, so both paths can be checked on one machine. */
void allowWideInnerProduct (bool allowed) noexcept;
} // namespace detail

} // namespace meridon
