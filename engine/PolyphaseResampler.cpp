#include "engine/PolyphaseResampler.h"

#include "engine/Bessel.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <numeric>

#if defined(__SSE__) || defined(_M_X64)
 #include <immintrin.h>
 #define TRAVONE_RESAMPLER_SSE 1
#endif
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
 #define TRAVONE_RESAMPLER_AVX 1
#endif

namespace meridon
{

namespace
{
constexpr auto maxInt64 = std::numeric_limits<std::int64_t>::max();
constexpr int progressInterval = 32768;
constexpr double minRate = 1000.0, maxRate = 1.0e6;

bool isSaneRate (double rate) noexcept
{
    return std::isfinite (rate) && rate >= minRate && rate <= maxRate;
}

// Taps are zero-padded to a multiple of this, so the inner product needs no scalar tail.
constexpr int tapBlock = 8;

/** The inner product of one output sample: numTaps (a multiple of tapBlock) multiply-adds.
    Several partial sums keep the adder pipelines busy; the result differs from a single running
    sum only by float rounding. */
struct PortableDot
{
    static float dot (const float* x, const float* h, int numTaps) noexcept
    {
#if TRAVONE_RESAMPLER_SSE
        __m128 a0 = _mm_setzero_ps(), a1 = _mm_setzero_ps(), a2 = _mm_setzero_ps(), a3 = _mm_setzero_ps();
        int l = 0;
        for (; l + 16 <= numTaps; l += 16)
        {
            a0 = _mm_add_ps (a0, _mm_mul_ps (_mm_loadu_ps (x + l), _mm_loadu_ps (h + l)));
            a1 = _mm_add_ps (a1, _mm_mul_ps (_mm_loadu_ps (x + l + 4), _mm_loadu_ps (h + l + 4)));
            a2 = _mm_add_ps (a2, _mm_mul_ps (_mm_loadu_ps (x + l + 8), _mm_loadu_ps (h + l + 8)));
            a3 = _mm_add_ps (a3, _mm_mul_ps (_mm_loadu_ps (x + l + 12), _mm_loadu_ps (h + l + 12)));
        }
        if (l < numTaps)
        {
            a0 = _mm_add_ps (a0, _mm_mul_ps (_mm_loadu_ps (x + l), _mm_loadu_ps (h + l)));
            a1 = _mm_add_ps (a1, _mm_mul_ps (_mm_loadu_ps (x + l + 4), _mm_loadu_ps (h + l + 4)));
        }
        const __m128 s = _mm_add_ps (_mm_add_ps (a0, a1), _mm_add_ps (a2, a3));
        const __m128 pairs = _mm_add_ps (s, _mm_movehl_ps (s, s));
        return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
#else
        float acc[tapBlock] = {};
        for (int l = 0; l < numTaps; l += tapBlock)
            for (int j = 0; j < tapBlock; ++j)
                acc[j] += x[l + j] * h[l + j];
        return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
#endif
    }

    static void dot2 (const float* x0, const float* h0, const float* x1, const float* h1, int numTaps, float* out) noexcept
    {
        out[0] = dot (x0, h0, numTaps);
        out[1] = dot (x1, h1, numTaps);
    }
};

#if TRAVONE_RESAMPLER_AVX
/** The same sum eight lanes wide with fused multiply-adds, for processors that have them. */
struct AvxDot
{
    __attribute__ ((target ("avx2,fma"))) static float dot (const float* x, const float* h, int numTaps) noexcept
    {
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
        int l = 0;
        for (; l + 32 <= numTaps; l += 32)
        {
            a0 = _mm256_fmadd_ps (_mm256_loadu_ps (x + l), _mm256_loadu_ps (h + l), a0);
            a1 = _mm256_fmadd_ps (_mm256_loadu_ps (x + l + 8), _mm256_loadu_ps (h + l + 8), a1);
            a2 = _mm256_fmadd_ps (_mm256_loadu_ps (x + l + 16), _mm256_loadu_ps (h + l + 16), a2);
            a3 = _mm256_fmadd_ps (_mm256_loadu_ps (x + l + 24), _mm256_loadu_ps (h + l + 24), a3);
        }
        if (l + 16 <= numTaps)
        {
            a0 = _mm256_fmadd_ps (_mm256_loadu_ps (x + l), _mm256_loadu_ps (h + l), a0);
            a1 = _mm256_fmadd_ps (_mm256_loadu_ps (x + l + 8), _mm256_loadu_ps (h + l + 8), a1);
            l += 16;
        }
        if (l < numTaps)
            a2 = _mm256_fmadd_ps (_mm256_loadu_ps (x + l), _mm256_loadu_ps (h + l), a2);

        const __m256 s8 = _mm256_add_ps (_mm256_add_ps (a0, a1), _mm256_add_ps (a2, a3));
        const __m128 s = _mm_add_ps (_mm256_castps256_ps128 (s8), _mm256_extractf128_ps (s8, 1));
        const __m128 pairs = _mm_add_ps (s, _mm_movehl_ps (s, s));
        return _mm_cvtss_f32 (_mm_add_ss (pairs, _mm_shuffle_ps (pairs, pairs, 1)));
    }

    __attribute__ ((target ("avx2,fma"))) static void dot2 (const float* x0, const float* h0, const float* x1, const float* h1,
                                                            int numTaps, float* out) noexcept
    {
        __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(), a3 = _mm256_setzero_ps();
        __m256 b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps(), b2 = _mm256_setzero_ps(), b3 = _mm256_setzero_ps();
        int l = 0;
        for (; l + 32 <= numTaps; l += 32)
        {
            a0 = _mm256_fmadd_ps (_mm256_loadu_ps (x0 + l), _mm256_loadu_ps (h0 + l), a0);
            b0 = _mm256_fmadd_ps (_mm256_loadu_ps (x1 + l), _mm256_loadu_ps (h1 + l), b0);
            a1 = _mm256_fmadd_ps (_mm256_loadu_ps (x0 + l + 8), _mm256_loadu_ps (h0 + l + 8), a1);
            b1 = _mm256_fmadd_ps (_mm256_loadu_ps (x1 + l + 8), _mm256_loadu_ps (h1 + l + 8), b1);
            a2 = _mm256_fmadd_ps (_mm256_loadu_ps (x0 + l + 16), _mm256_loadu_ps (h0 + l + 16), a2);
            b2 = _mm256_fmadd_ps (_mm256_loadu_ps (x1 + l + 16), _mm256_loadu_ps (h1 + l + 16), b2);
            a3 = _mm256_fmadd_ps (_mm256_loadu_ps (x0 + l + 24), _mm256_loadu_ps (h0 + l + 24), a3);
            b3 = _mm256_fmadd_ps (_mm256_loadu_ps (x1 + l + 24), _mm256_loadu_ps (h1 + l + 24), b3);
        }
        for (; l < numTaps; l += 8)
        {
            a0 = _mm256_fmadd_ps (_mm256_loadu_ps (x0 + l), _mm256_loadu_ps (h0 + l), a0);
            b0 = _mm256_fmadd_ps (_mm256_loadu_ps (x1 + l), _mm256_loadu_ps (h1 + l), b0);
            std::swap (a0, a1);
            std::swap (b0, b1);
        }
        a0 = _mm256_add_ps (_mm256_add_ps (a0, a1), _mm256_add_ps (a2, a3));
        b0 = _mm256_add_ps (_mm256_add_ps (b0, b1), _mm256_add_ps (b2, b3));
        // One reduction for both sums: lanes end as (a, b, a, b).
        const __m256 h = _mm256_hadd_ps (a0, b0);
        const __m128 q = _mm_add_ps (_mm256_castps256_ps128 (h), _mm256_extractf128_ps (h, 1));
        const __m128 r = _mm_hadd_ps (q, q);
        _mm_storel_pi (reinterpret_cast<__m64*> (out), r);
    }
};

bool haveAvx2AndFma() noexcept
{
    static const bool have = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    return have;
}
#endif

std::atomic<bool> wideAllowed { true };

/** What one channel's conversion needs besides its samples. */
struct Schedule
{
    bool exact;
    std::int64_t up, down; // exact schedule
    double inRate, outRate; // otherwise: nearest of numPhases phases
    int numPhases, stride, outputLength;
    const float* taps;
};

/** Read position of output sample k: first input sample i and phase. A pure function of k, so
    that a conversion can start anywhere; it gives what the running schedule gives. */
inline void positionOf (const Schedule& s, std::int64_t k, std::int64_t& i, std::int64_t& phase) noexcept
{
    if (s.exact)
    {
        // k < 2^31 and down <= 10^6: the product fits comfortably.
        i = (k * s.down) / s.up;
        phase = (k * s.down) % s.up;
        return;
    }

    const double pos = (double) k * s.inRate / s.outRate;
    const double floorPos = std::floor (pos);
    i = (std::int64_t) floorPos;
    phase = std::lround ((double) s.numPhases * (pos - floorPos));
    if (phase == s.numPhases)
    {
        phase = 0;
        ++i;
    }
}

/** Walks the output samples' read positions: first input sample and phase of each in turn. */
class PositionWalk
{
public:
    explicit PositionWalk (const Schedule& sched) noexcept
        : s (sched), wholeStep (sched.exact ? sched.down / sched.up : 0), phaseStep (sched.exact ? sched.down % sched.up : 0)
    {
    }

    /** Read position of output sample k; calls must come with k = 0, 1, 2, ... */
    void next (int k, std::int64_t& i, std::int64_t& phase) noexcept
    {
        if (s.exact)
        {
            // (k * down) div and mod up, kept as a running sum.
            i = whole;
            phase = fraction;
            whole += wholeStep;
            fraction += phaseStep;
            if (fraction >= s.up)
            {
                fraction -= s.up;
                ++whole;
            }
            return;
        }

        positionOf (s, k, i, phase);
    }

private:
    const Schedule& s;
    const std::int64_t wholeStep, phaseStep;
    std::int64_t whole = 0, fraction = 0;
};

/** Output samples converted per window of input. Even, so the output pairs fall as in one pass
    over the whole channel, and small enough that the window's input stays in the core's cache. */
constexpr int chunkOutputs = 4096;

/** The input of one channel as the inner products read it: zero before sample 0 and from
    sample numSamples on. Holds one chunk's span at a time. */
class InputWindow
{
public:
    InputWindow (const SampleReader& r, std::int64_t n) : read (r), numSamples (n) {}

    /** Loads input samples first .. first + count - 1 of channel; returns where sample first sits. */
    const float* load (int channel, std::int64_t first, int count)
    {
        if ((size_t) count > store.size())
            store.resize ((size_t) count);

        float* dest = store.data();
        const std::int64_t last = first + count;
        const std::int64_t from = std::clamp<std::int64_t> (first, 0, numSamples);
        const std::int64_t to = std::clamp<std::int64_t> (last, 0, numSamples);
        std::fill (dest, dest + (from - first), 0.0f);
        if (to > from)
            read (channel, from, (int) (to - from), dest + (from - first));
        std::fill (dest + (std::max (to, from) - first), dest + count, 0.0f);
        return dest;
    }

private:
    const SampleReader& read;
    const std::int64_t numSamples;
    std::vector<float> store;
};

/** Converts one channel; false when the progress callback asked to stop. Two output samples at
    a time, so that their sums overlap in the pipelines; chunk by chunk, so that the input is
    read once into a window that stays in cache instead of a padded copy of the whole channel. */
template <typename Dot>
inline bool convertChannel (const Schedule& s, InputWindow& window, int half, float* dest, int channel, double total,
                            const std::function<bool (float)>& progress)
{
    PositionWalk walk (s);
    const auto tapsOf = [&s] (std::int64_t phase) { return s.taps + (size_t) phase * (size_t) s.stride; };
    const auto report = [&] (int k) {
        return ! progress || (k % progressInterval) != 0
            || progress ((float) (((double) channel * s.outputLength + k) / total));
    };

    for (int k0 = 0; k0 < s.outputLength; k0 += chunkOutputs)
    {
        const int k1 = std::min (s.outputLength, k0 + chunkOutputs);

        // Output sample k reads input samples i - half + 1 .. i - half + stride.
        std::int64_t iFirst, iLast, unused;
        positionOf (s, k0, iFirst, unused);
        positionOf (s, k1 - 1, iLast, unused);
        const std::int64_t first = iFirst - half + 1;
        const float* base = window.load (channel, first, (int) (iLast - iFirst) + s.stride);
        const auto at = [&] (std::int64_t i) { return base + (i - iFirst); };

        int k = k0;
        for (; k + 1 < k1; k += 2)
        {
            std::int64_t i0, phase0, i1, phase1;
            walk.next (k, i0, phase0);
            walk.next (k + 1, i1, phase1);
            Dot::dot2 (at (i0), tapsOf (phase0), at (i1), tapsOf (phase1), s.stride, dest + k);
            if (! report (k) || ! report (k + 1))
                return false;
        }
        if (k < k1)
        {
            std::int64_t i, phase;
            walk.next (k, i, phase);
            dest[k] = Dot::dot (at (i), tapsOf (phase), s.stride);
            if (! report (k))
                return false;
        }
    }
    return true;
}

#if TRAVONE_RESAMPLER_AVX
__attribute__ ((target ("avx2,fma"), flatten)) bool convertChannelAvx (const Schedule& s, InputWindow& window, int half, float* dest,
                                                                       int channel, double total,
                                                                       const std::function<bool (float)>& progress)
{
    return convertChannel<AvxDot> (s, window, half, dest, channel, total, progress);
}
#endif

juce::AudioBuffer<float> emptyBuffer()
{
    return juce::AudioBuffer<float> (0, 0);
}
} // namespace

namespace detail
{
void allowWideInnerProduct (bool allowed) noexcept
{
    wideAllowed.store (allowed, std::memory_order_relaxed);
}
} // namespace detail

ResampleRatio rationalRatio (double inRate, double outRate)
{
    // llround is undefined outside int64; such rates are not whole in any useful sense.
    constexpr double limit = 9.0e18;
    if (! (std::abs (inRate) < limit && std::abs (outRate) < limit))
        return {};

    const auto a = (std::int64_t) std::llround (inRate);
    const auto b = (std::int64_t) std::llround (outRate);
    if (std::abs (inRate - (double) a) < 1e-6 && std::abs (outRate - (double) b) < 1e-6 && a > 0 && b > 0)
    {
        const auto g = std::gcd (a, b);
        return { true, b / g, a / g };
    }
    return {};
}

std::int64_t resampledLength (std::int64_t numSamples, double inRate, double outRate)
{
    if (numSamples <= 0)
        return 0;

    const auto ratio = rationalRatio (inRate, outRate);
    if (ratio.exact)
    {
        // ceil (n * up / down) without forming n * up, which can exceed int64 (all terms >= 0).
        const auto whole = numSamples / ratio.down, rest = numSamples % ratio.down;
        const auto fitsProduct = [] (std::int64_t a, std::int64_t b) { return a == 0 || b <= maxInt64 / a; };
        if (! fitsProduct (whole, ratio.up) || ! fitsProduct (rest, ratio.up))
            return maxInt64;
        const auto wholeUp = whole * ratio.up, restUp = rest * ratio.up;
        const auto restOut = restUp / ratio.down + (restUp % ratio.down != 0 ? 1 : 0);
        return wholeUp > maxInt64 - restOut ? maxInt64 : wholeUp + restOut;
    }

    const double scaled = std::ceil ((double) numSamples * outRate / inRate);
    if (! (scaled >= 0.0))
        return 0;
    if (scaled >= 9.2e18)
        return maxInt64;
    return (std::int64_t) scaled;
}

PolyphaseFilterBank::PolyphaseFilterBank (int phases, double cutoff)
{
    const auto half = (int) std::ceil (48.0 / cutoff);
    numPhases = phases;
    tapsPerPhase = 2 * half;
    coefficients.assign ((size_t) numPhases * (size_t) tapsPerPhase, 0.0f);

    constexpr double pi = 3.141592653589793;
    const double i0Beta = besselI0 (8.0);

    for (int p = 0; p < numPhases; ++p)
    {
        const double frac = (double) p / (double) numPhases;
        float* phaseTaps = coefficients.data() + (size_t) p * (size_t) tapsPerPhase;
        double sum = 0.0;

        for (int j = 0; j < tapsPerPhase; ++j)
        {
            const double m = frac - (double) (j + 1 - half);
            const double u = m / half;
            const double w = std::abs (u) < 1.0 ? besselI0 (8.0 * std::sqrt (1.0 - u * u)) / i0Beta : 0.0;
            const double r = pi * cutoff * m;
            const double s = std::abs (r) < 1e-12 ? 1.0 : std::sin (r) / r;
            const double tap = s * cutoff * w;
            phaseTaps[j] = (float) tap;
            sum += tap;
        }

        for (int j = 0; j < tapsPerPhase; ++j)
            phaseTaps[j] = (float) ((double) phaseTaps[j] / sum);
    }
}

juce::AudioBuffer<float> resampleBuffer (const juce::AudioBuffer<float>& input, double inRate, double outRate,
                                         std::function<bool (float)> progress)
{
    if (! isSaneRate (inRate) || ! isSaneRate (outRate))
        return emptyBuffer();

    if (std::abs (inRate - outRate) < 1e-6 || input.getNumSamples() == 0)
        return juce::AudioBuffer<float> (input);

    const SampleReader read = [&input] (int channel, std::int64_t first, int count, float* dest) {
        const float* source = input.getReadPointer (channel) + first;
        std::copy (source, source + count, dest);
    };
    return resampleFrom (input.getNumChannels(), input.getNumSamples(), read, inRate, outRate, std::move (progress));
}

juce::AudioBuffer<float> resampleFrom (int numChannels, int numSamples, const SampleReader& read, double inRate,
                                       double outRate, std::function<bool (float)> progress)
{
    if (! isSaneRate (inRate) || ! isSaneRate (outRate))
        return emptyBuffer();

    const int n = std::max (0, numSamples);
    numChannels = std::max (0, numChannels);
    if (std::abs (inRate - outRate) < 1e-6 || n == 0)
    {
        juce::AudioBuffer<float> copy (numChannels, n);
        for (int c = 0; c < numChannels && n > 0; ++c)
            read (c, 0, n, copy.getWritePointer (c));
        return copy;
    }

    const auto ratio = rationalRatio (inRate, outRate);
    const auto outputLength64 = resampledLength (n, inRate, outRate);
    if (outputLength64 > std::numeric_limits<int>::max())
        return emptyBuffer();
    const int outputLength = (int) outputLength64;

    const bool exactSchedule = ratio.exact && ratio.up <= 4096;
    const int numPhases = exactSchedule ? (int) ratio.up : 4096;

    const PolyphaseFilterBank bank (numPhases, 0.95 * std::min (outRate / inRate, 1.0));
    const int numTaps = bank.tapsPerPhase;
    const int half = numTaps / 2;

    // A zero-padded copy of the bank lets the inner product run whole vector blocks; the padding
    // taps read a few more input samples (or zeros past the end) and multiply them by 0.
    const int stride = (numTaps + tapBlock - 1) / tapBlock * tapBlock;
    // Aligned to a cache line, so that no vector load of a tap straddles two lines.
    std::vector<float> tapStore ((size_t) numPhases * (size_t) stride + 16, 0.0f);
    float* taps = tapStore.data() + ((64 - (reinterpret_cast<std::uintptr_t> (tapStore.data()) & 63)) & 63) / sizeof (float);
    for (int p = 0; p < numPhases; ++p)
        std::copy (bank.taps (p), bank.taps (p) + numTaps, taps + (size_t) p * (size_t) stride);

    juce::AudioBuffer<float> output (numChannels, outputLength);
    InputWindow window (read, n);

    const double total = (double) numChannels * (double) outputLength;
    const Schedule schedule { exactSchedule, ratio.up, ratio.down, inRate, outRate, numPhases, stride, outputLength, taps };

    for (int c = 0; c < numChannels; ++c)
    {
        float* dest = output.getWritePointer (c);

        bool carryOn;
#if TRAVONE_RESAMPLER_AVX
        if (haveAvx2AndFma() && wideAllowed.load (std::memory_order_relaxed))
            carryOn = convertChannelAvx (schedule, window, half, dest, c, total, progress);
        else
#endif
            carryOn = convertChannel<PortableDot> (schedule, window, half, dest, c, total, progress);

        if (! carryOn)
            return emptyBuffer();
    }

    if (progress)
        progress (1.0f);

    return output;
}

} // namespace meridon
