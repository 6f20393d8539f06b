#include "engine/PartitionedConvolution.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#if defined(__SSE2__) || defined(_M_X64)
 #include <emmintrin.h>
 #if defined(__GNUC__)
  #include <immintrin.h>
 #endif
 #define TRAVONE_CONVOLUTION_SSE 1
#endif

namespace meridon
{

namespace
{
constexpr int smallestBase = 32;
constexpr int largestBase = 4096;

int roundUp16 (int n) noexcept { return (n + 15) & ~15; }

// Both channels travel as one complex signal, left in the real part and right in the imaginary
// part: the kernel is real, so the complex convolution is the two real ones side by side, and
// one complex transform of 2m points costs far less than two real ones at the head's sizes.
//
// A spectrum of a 2m-point pair: 2m interleaved complex bins.
int spectrumFloats (int m) noexcept { return 4 * m; }
int spectrumStride (int m) noexcept { return roundUp16 (spectrumFloats (m)); }
// A kernel partition: per four bins 16 floats, (re0 re0 re1 re1 re2 re2 re3 re3) then
// (-im0 im0 -im1 im1 -im2 im2 -im3 im3), so that a product is two multiplies, a swap and two adds.
int kernelStride (int m) noexcept { return roundUp16 (2 * spectrumFloats (m)); }

std::int64_t ceilDiv (std::int64_t a, std::int64_t b) noexcept { return (a + b - 1) / b; }
int ringIndex (std::int64_t index, int ring) noexcept { return (int) (((index % ring) + ring) % ring); }

#if TRAVONE_CONVOLUTION_SSE
void multiplyAddSse (float* out, const float* in, const float* x, const float* h, int numFloats) noexcept
{
    for (int i = 0; i < numFloats; i += 8, h += 16)
    {
        for (int half = 0; half < 8; half += 4)
        {
            const __m128 xv = _mm_load_ps (x + i + half);
            const __m128 xs = _mm_shuffle_ps (xv, xv, _MM_SHUFFLE (2, 3, 0, 1));
            __m128 p = _mm_add_ps (_mm_mul_ps (xv, _mm_load_ps (h + half)), _mm_mul_ps (xs, _mm_load_ps (h + 8 + half)));
            if (in != nullptr)
                p = _mm_add_ps (_mm_load_ps (in + i + half), p);
            _mm_store_ps (out + i + half, p);
        }
    }
}

 #if defined(__GNUC__)
__attribute__ ((target ("avx2,fma"))) void multiplyAddAvx2 (float* out, const float* in, const float* x, const float* h,
                                                            int numFloats) noexcept
{
    for (int i = 0; i < numFloats; i += 8, h += 16)
    {
        const __m256 xv = _mm256_loadu_ps (x + i);
        const __m256 xs = _mm256_permute_ps (xv, _MM_SHUFFLE (2, 3, 0, 1));
        __m256 p = _mm256_mul_ps (xs, _mm256_loadu_ps (h + 8));
        p = _mm256_fmadd_ps (xv, _mm256_loadu_ps (h), p);
        if (in != nullptr)
            p = _mm256_add_ps (_mm256_loadu_ps (in + i), p);
        _mm256_storeu_ps (out + i, p);
    }
}

__attribute__ ((target ("avx2,fma"))) void sumOfProductsAvx2 (float* out, const float* in, const float* const* xs,
                                                              const float* const* hs, int numPartitions, int numFloats) noexcept
{
    for (int i = 0; i < numFloats; i += 8)
    {
        // Two chains of fused multiply-adds, so that the sum does not wait on one chain's latency.
        __m256 a = in != nullptr ? _mm256_loadu_ps (in + i) : _mm256_setzero_ps(), b = _mm256_setzero_ps();
        int j = 0;
        for (; j + 1 < numPartitions; j += 2)
        {
            const __m256 x0 = _mm256_loadu_ps (xs[j] + i), x1 = _mm256_loadu_ps (xs[j + 1] + i);
            const float* h0 = hs[j] + 2 * i;
            const float* h1 = hs[j + 1] + 2 * i;
            a = _mm256_fmadd_ps (x0, _mm256_loadu_ps (h0), a);
            b = _mm256_fmadd_ps (_mm256_permute_ps (x0, _MM_SHUFFLE (2, 3, 0, 1)), _mm256_loadu_ps (h0 + 8), b);
            a = _mm256_fmadd_ps (x1, _mm256_loadu_ps (h1), a);
            b = _mm256_fmadd_ps (_mm256_permute_ps (x1, _MM_SHUFFLE (2, 3, 0, 1)), _mm256_loadu_ps (h1 + 8), b);
        }
        if (j < numPartitions)
        {
            const __m256 x0 = _mm256_loadu_ps (xs[j] + i);
            const float* h0 = hs[j] + 2 * i;
            a = _mm256_fmadd_ps (x0, _mm256_loadu_ps (h0), a);
            b = _mm256_fmadd_ps (_mm256_permute_ps (x0, _MM_SHUFFLE (2, 3, 0, 1)), _mm256_loadu_ps (h0 + 8), b);
        }
        _mm256_storeu_ps (out + i, _mm256_add_ps (a, b));
    }
}

bool cpuHasAvx2() noexcept
{
    __builtin_cpu_init(); // it may run before the runtime's own initialisation of the probe
    return __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
}

// Decided once, as the module loads: a function-local static would run its initialisation guard
// (a global mutex in the Windows runtime) and the probe in the first block on the audio thread.
const bool haveAvx2 = cpuHasAvx2();
 #endif
#endif

// out = in + x h (or x h when in is null) over numFloats (a multiple of 8) floats of interleaved
// complex bins, h arranged as above.
void multiplyAdd (float* out, const float* in, const float* x, const float* h, int numFloats) noexcept
{
#if TRAVONE_CONVOLUTION_SSE
 #if defined(__GNUC__)
    if (haveAvx2)
        return multiplyAddAvx2 (out, in, x, h, numFloats);
 #endif
    multiplyAddSse (out, in, x, h, numFloats);
#else
    for (int i = 0; i < numFloats; i += 8, h += 16)
        for (int k = 0; k < 8; k += 2)
        {
            const float re = x[i + k] * h[k] + x[i + k + 1] * h[8 + k];
            const float im = x[i + k + 1] * h[k + 1] + x[i + k] * h[8 + k + 1];
            out[i + k] = (in != nullptr ? in[i + k] : 0.0f) + re;
            out[i + k + 1] = (in != nullptr ? in[i + k + 1] : 0.0f) + im;
        }
#endif
}

// out = in (or nothing, when in is null) plus the sum over numPartitions of xs[j] hs[j], as
// multiplyAdd would give it, without storing the partial sums in between.
void sumOfProducts (float* out, const float* in, const float* const* xs, const float* const* hs, int numPartitions,
                    int numFloats) noexcept
{
#if TRAVONE_CONVOLUTION_SSE && defined(__GNUC__)
    if (haveAvx2)
        return sumOfProductsAvx2 (out, in, xs, hs, numPartitions, numFloats);
#endif
    for (int j = 0; j < numPartitions; ++j)
        multiplyAdd (out, j == 0 ? in : out, xs[j], hs[j], numFloats);
}

void arrangeKernelSpectrum (const float* spectrum, int numBins, float scale, float* h) noexcept
{
    for (int b = 0; b < numBins; b += 4, h += 16)
        for (int k = 0; k < 4; ++k)
        {
            const float re = spectrum[2 * (b + k)] * scale;
            const float im = spectrum[2 * (b + k) + 1] * scale;
            h[2 * k] = re;
            h[2 * k + 1] = re;
            h[8 + 2 * k] = -im;
            h[8 + 2 * k + 1] = im;
        }
}

// left and right (right may be null: silence) into n interleaved pairs.
void interleave (const float* left, const float* right, float* pairs, int n) noexcept
{
    if (right == nullptr)
        for (int i = 0; i < n; ++i)
        {
            pairs[2 * i] = left[i];
            pairs[2 * i + 1] = 0.0f;
        }
    else
        for (int i = 0; i < n; ++i)
        {
            pairs[2 * i] = left[i];
            pairs[2 * i + 1] = right[i];
        }
}

// Rough costs on this kind of machine, in nanoseconds, of one complex transform of n points and
// of one partition's products over n bins: enough to rank layouts.
double transformCost (int n) noexcept { return 0.09 * n * std::log2 ((double) n) + 25.0; }
double multiplyCost (int n) noexcept { return 0.4 * n + 5.0; }

double levelCost (const ConvolutionLevel& level) noexcept
{
    return (2.0 * transformCost (2 * level.size) + level.count * multiplyCost (2 * level.size)) / level.size;
}
} // namespace

//==============================================================================
/** One layout's transforms and state for a pair of channels. */
class ConvolutionLayoutEngine
{
public:
    using KernelLevels = std::vector<FftBuffer>;

    explicit ConvolutionLayoutEngine (std::vector<ConvolutionLevel> shape)
    {
        int largest = 0;
        for (const auto& s : shape)
        {
            auto level = std::make_unique<Level>();
            level->shape = s;
            level->index = levels.size();
            level->delay = s.offset / s.size;
            level->ring = s.offset == 0 ? s.count + 1 : s.count + level->delay - 1;
            level->ticks = s.size / shape[0].size;
            level->fft = std::make_unique<ComplexFft> (2 * s.size);
            level->stride = spectrumStride (s.size);
            level->fftWeight = std::max (1.0, std::log2 (2.0 * s.size) / 3.0);
            level->fdl = allocateFftBuffer ((size_t) level->ring * (size_t) level->stride);
            for (auto& a : level->acc)
                a = allocateFftBuffer ((size_t) level->stride);
            for (auto& o : level->out)
                o = allocateFftBuffer (2 * 2 * (size_t) s.size);
            valid = valid && level->fft->isValid();
            largest = std::max (largest, s.size);
            levels.push_back (std::move (level));
        }

        base = shape[0].size;
        historyLength = 1;
        while (historyLength < 4 * largest)
            historyLength <<= 1;
        history = allocateFftBuffer (2 * (size_t) historyLength);
        window = allocateFftBuffer (2 * 2 * (size_t) base);
        timeIn = allocateFftBuffer (2 * 2 * (size_t) largest);
        timeOut = allocateFftBuffer (2 * 2 * (size_t) largest);
        product = allocateFftBuffer ((size_t) spectrumStride (largest));
        for (auto& m : mix)
            m = allocateFftBuffer (2 * (size_t) base);
        clear();
    }

    bool isValid() const noexcept { return valid; }
    int baseSize() const noexcept { return base; }
    std::int64_t now() const noexcept { return time; }

    std::vector<ConvolutionLevel> getLevels() const
    {
        std::vector<ConvolutionLevel> shape;
        for (const auto& l : levels)
            shape.push_back (l->shape);
        return shape;
    }

    KernelLevels makeSpectra (const float* taps, int numTaps) const
    {
        KernelLevels spectra;
        for (const auto& level : levels)
        {
            const int m = level->shape.size;
            auto in = allocateFftBuffer (2 * 2 * (size_t) m);
            auto out = allocateFftBuffer ((size_t) spectrumFloats (m));
            auto arranged = allocateFftBuffer ((size_t) level->shape.count * (size_t) kernelStride (m));
            for (int j = 0; j < level->shape.count; ++j)
            {
                const int first = level->shape.offset + j * m;
                const int n = std::clamp (numTaps - first, 0, m);
                std::fill (in.get(), in.get() + 4 * m, 0.0f);
                for (int i = 0; i < n; ++i)
                    in[(size_t) (2 * i)] = taps[first + i];
                level->fft->forward (in.get(), out.get());
                // The inverse transform is unnormalised: fold its 1 / (2m) into the kernel.
                arrangeKernelSpectrum (out.get(), 2 * m, 1.0f / (float) (2 * m), arranged.get() + (size_t) j * (size_t) kernelStride (m));
            }
            spectra.push_back (std::move (arranged));
        }
        return spectra;
    }

    /** The first sample from which every level has computed the output of a kernel taken at t. */
    std::int64_t firstFullOutput (std::int64_t t) const noexcept
    {
        std::int64_t first = ceilDiv (t, base) * base;
        for (size_t l = 1; l < levels.size(); ++l)
        {
            const int m = levels[l]->shape.size;
            first = std::max (first, (ceilDiv (t, m) + 1) * m);
        }
        return first;
    }

    void clear() noexcept
    {
        time = 0;
        for (auto& level : levels)
        {
            std::memset (level->fdl.get(), 0, sizeof (float) * (size_t) level->ring * (size_t) level->stride);
            for (auto& a : level->acc)
                std::memset (a.get(), 0, sizeof (float) * (size_t) level->stride);
            for (auto& o : level->out)
                std::memset (o.get(), 0, sizeof (float) * 2 * 2 * (size_t) level->shape.size);
            level->job = Job {};
        }
        std::memset (history.get(), 0, sizeof (float) * 2 * (size_t) historyLength);
        std::memset (window.get(), 0, sizeof (float) * 2 * 2 * (size_t) base);
    }

    /** Which kernels the process call wants, and how it fades between them. */
    struct Kernels
    {
        std::array<const KernelLevels*, 2> slots {};
        int current = 0;
        bool crossfading = false;
        std::int64_t fadeStart = 0;
        int fadeLength = 1;

        // Whether slot k's output is needed for samples [a, b).
        bool needed (int k, std::int64_t a, std::int64_t b) const noexcept
        {
            if (slots[(size_t) k] == nullptr)
                return false;
            if (! crossfading)
                return k == current;
            return k == current ? a < fadeStart + fadeLength : b > fadeStart;
        }
    };

    /** n samples that do not cross a base partition boundary; io[1] null for one channel. */
    void run (float* const* io, int numChannels, int n, const Kernels& k) noexcept
    {
        const int f0 = (int) (time % base);
        if (f0 == 0)
            tick (k);

        const std::int64_t s = time / base;
        auto& head = *levels[0];
        const int slotX = ringIndex (s, head.ring);
        const bool need[2] = { k.needed (0, time, time + n), k.needed (1, time, time + n) };
        const float* right = numChannels > 1 ? io[1] : nullptr;

        float* w = window.get() + 2 * (size_t) (base + f0);
        interleave (io[0], right, w, n);
        if (levels.size() > 1)
        {
            // Whole pairs, in at most two contiguous pieces.
            const int first = (int) (time & (historyLength - 1));
            const int piece = std::min (n, historyLength - first);
            std::copy (w, w + 2 * piece, history.get() + 2 * first);
            std::copy (w + 2 * piece, w + 2 * n, history.get());
        }

        // The current partition so far: what is missing is zero, and only later outputs see it.
        float* xSpectrum = head.fdl.get() + (size_t) slotX * (size_t) head.stride;
        head.fft->forward (window.get(), xSpectrum);

        for (int slot = 0; slot < 2; ++slot)
        {
            if (! need[slot])
                continue;
            const float* h0 = (*k.slots[(size_t) slot])[0].get();
            multiplyAdd (product.get(), head.acc[(size_t) slot].get(), xSpectrum, h0, spectrumFloats (base));
            head.fft->inverse (product.get(), timeOut.get());
            float* y = timeOut.get() + 2 * (size_t) (base + f0);

            for (size_t l = 1; l < levels.size(); ++l)
            {
                const auto& level = *levels[l];
                const int m = level.shape.size;
                const std::int64_t block = time / m;
                const float* o = level.out[(size_t) slot].get() + 2 * ((size_t) (block & 1) * (size_t) m + (size_t) (time % m));
                for (int i = 0; i < 2 * n; ++i)
                    y[i] += o[i];
            }

            float* left = mix[(size_t) slot].get();
            float* rightOut = left + base;
            for (int i = 0; i < n; ++i)
            {
                left[i] = y[2 * i];
                rightOut[i] = y[2 * i + 1];
            }
        }

        for (int c = 0; c < numChannels; ++c)
        {
            float* x = io[c];
            const float* a = mix[(size_t) k.current].get() + (size_t) c * (size_t) base;
            const float* b = mix[(size_t) (1 - k.current)].get() + (size_t) c * (size_t) base;
            if (need[k.current] && ! need[1 - k.current])
                std::copy (a, a + n, x);
            else if (need[1 - k.current] && ! need[k.current])
                std::copy (b, b + n, x);
            else if (need[0] && need[1])
            {
                for (int i = 0; i < n; ++i)
                {
                    const auto g = (float) std::clamp ((double) (time + i - k.fadeStart) / (double) k.fadeLength, 0.0, 1.0);
                    x[i] = a[i] + g * (b[i] - a[i]);
                }
            }
            else
                std::fill (x, x + n, 0.0f);
        }

        time += n;
    }

private:
    struct Job
    {
        std::int64_t block = 0;
        int slots[2] {};
        int numSlots = 0;
        int unitsDone = 0;
        int numUnits = 0;
        double doneWeight = 0.0;
        double totalWeight = 0.0;
    };

    struct Level
    {
        ConvolutionLevel shape;
        size_t index = 0;
        int delay = 0, ring = 0, ticks = 1, stride = 0;
        double fftWeight = 1.0;
        std::unique_ptr<ComplexFft> fft;
        FftBuffer fdl;                 // ring spectra of input windows
        std::array<FftBuffer, 2> acc;  // per kernel slot: the sum of products
        std::array<FftBuffer, 2> out;  // per kernel slot: two output blocks of pairs
        Job job;
    };

    std::vector<std::unique_ptr<Level>> levels;
    int base = 0;
    bool valid = true;
    std::int64_t time = 0;
    int historyLength = 0;
    FftBuffer history;   // pairs, for the levels that transform whole windows later
    FftBuffer window;    // pairs: the last and the current base partition
    FftBuffer timeIn, timeOut, product;
    std::array<FftBuffer, 2> mix; // per kernel slot: this call's left, then right, output

    // At the start of every base partition: the head's sum of older partitions, and the share of
    // this period's work of every later level.
    void tick (const Kernels& k) noexcept
    {
        auto& head = *levels[0];
        const std::int64_t s = time / base;
        float* w = window.get();
        std::copy (w + 2 * base, w + 4 * base, w);
        std::fill (w + 2 * base, w + 4 * base, 0.0f);

        for (int slot = 0; slot < 2; ++slot)
        {
            if (! k.needed (slot, time, time + base))
                continue;
            const auto& kernel = (*k.slots[(size_t) slot])[0];
            sumOfPartitions (head.acc[(size_t) slot].get(), head, kernel.get(), s, 1, head.shape.count, 0, spectrumFloats (base));
        }

        for (size_t l = 1; l < levels.size(); ++l)
        {
            auto& level = *levels[l];
            const int m = level.shape.size;
            if (time % m == 0)
            {
                runUnits (level, k, std::numeric_limits<double>::max());
                startJob (level, k, time / m + 1);
            }
            const auto tickIndex = (int) ((time % m) / base);
            runUnits (level, k, level.job.totalWeight * (tickIndex + 1) / level.ticks);
        }
    }

    // acc[first, last) (floats) = the sum over partitions j0 .. j1 - 1 of the level's kernel
    // partition j times the input spectrum j partitions before the one at ring position newest.
    // The ring is walked backwards instead of a 64-bit division per partition, and the
    // partitions are summed a group at a time, the sum kept in registers across each group.
    static void sumOfPartitions (float* acc, const Level& level, const float* kernel, std::int64_t newest, int j0, int j1,
                                 int first, int last) noexcept
    {
        if (j0 >= j1)
        {
            std::fill (acc + first, acc + last, 0.0f);
            return;
        }
        constexpr int group = 32;
        const float* xs[group];
        const float* hs[group];
        const size_t hStride = (size_t) kernelStride (level.shape.size);
        int r = ringIndex (newest - j0, level.ring);
        for (int g0 = j0; g0 < j1; g0 += group)
        {
            const int g = std::min (group, j1 - g0);
            for (int j = 0; j < g; ++j)
            {
                xs[j] = level.fdl.get() + (size_t) r * (size_t) level.stride + first;
                hs[j] = kernel + (size_t) (g0 + j) * hStride + 2 * (size_t) first;
                r = r == 0 ? level.ring - 1 : r - 1;
            }
            sumOfProducts (acc + first, g0 == j0 ? nullptr : acc + first, xs, hs, g, last - first);
        }
    }

    void startJob (Level& level, const Kernels& k, std::int64_t block) noexcept
    {
        const int m = level.shape.size;
        Job job;
        job.block = block;
        for (int slot = 0; slot < 2; ++slot)
            if (k.needed (slot, block * m, (block + 1) * m))
                job.slots[job.numSlots++] = slot;
        const int perSlot = level.shape.count;
        job.numUnits = 1 + job.numSlots * (perSlot + 1);
        job.totalWeight = level.fftWeight + job.numSlots * (perSlot + level.fftWeight);
        level.job = job;
    }

    // Runs the job's units in order until the work done reaches target: the forward transform
    // of the window, then per slot the products, then the inverse transform.
    void runUnits (Level& level, const Kernels& k, double target) noexcept
    {
        auto& job = level.job;
        const int m = level.shape.size;
        const int count = level.shape.count;
        while (job.unitsDone < job.numUnits && job.doneWeight < target)
        {
            const int u = job.unitsDone++;
            if (u == 0)
            {
                // The input window that ended when this period began: [t0 - 2m, t0).
                const std::int64_t start = (job.block - 1) * m - 2 * m;
                // The ring read in at most two contiguous pieces: a per-sample masked gather
                // was the costliest loop at small host blocks.
                const float* h = history.get();
                const int first = (int) (start & (historyLength - 1));
                const int piece = std::min (2 * m, historyLength - first);
                std::copy (h + 2 * first, h + 2 * (first + piece), timeIn.get());
                std::copy (h, h + 2 * (2 * m - piece), timeIn.get() + 2 * piece);
                level.fft->forward (timeIn.get(), level.fdl.get() + (size_t) ringIndex (job.block - 2, level.ring) * (size_t) level.stride);
                job.doneWeight += level.fftWeight;
                continue;
            }

            const int v = u - 1;
            if (v < job.numSlots * count)
            {
                const int slot = job.slots[v / count];
                const int j = v % count;
                job.doneWeight += 1.0;
                if (k.slots[(size_t) slot] == nullptr) // retired while the job ran
                    continue;
                // Unit j: the j-th slice of the bins, summed over every partition at once (the
                // newest window came in with unit 0), so each bin's sum is stored once.
                const int slices = spectrumFloats (m) / 8;
                const int first = 8 * (int) ((std::int64_t) slices * j / count);
                const int last = 8 * (int) ((std::int64_t) slices * (j + 1) / count);
                const auto& kernel = (*k.slots[(size_t) slot])[(size_t) level.index];
                sumOfPartitions (level.acc[(size_t) slot].get(), level, kernel.get(), job.block - level.delay, 0, count, first, last);
                continue;
            }

            const int slot = job.slots[v - job.numSlots * count];
            job.doneWeight += level.fftWeight;
            if (k.slots[(size_t) slot] == nullptr)
                continue;
            level.fft->inverse (level.acc[(size_t) slot].get(), timeOut.get());
            std::copy (timeOut.get() + 2 * m, timeOut.get() + 4 * m,
                       level.out[(size_t) slot].get() + (size_t) (job.block & 1) * 2 * (size_t) m);
        }
    }
};
//==============================================================================
PartitionedConvolution::PartitionedConvolution() = default;
PartitionedConvolution::~PartitionedConvolution() = default;

std::vector<ConvolutionLevel> PartitionedConvolution::chooseLevels (int length, int baseSize)
{
    length = std::max (1, length);
    std::vector<ConvolutionLevel> best { { baseSize, 0, (int) ceilDiv (length, baseSize) } };
    double bestCost = levelCost (best[0]);

    // Every later level starts at twice its size; the level before it covers up to there.
    std::vector<ConvolutionLevel> trial;
    const auto explore = [&] (auto&& self, int previous) -> void {
        for (int m = 2 * previous; 2 * m < length && m <= largestBase; m *= 2)
        {
            auto saved = trial;
            const int start = trial.back().offset;
            trial.back().count = (2 * m - start) / trial.back().size;
            trial.push_back ({ m, 2 * m, (int) ceilDiv (length - 2 * m, m) });

            double cost = 0.0;
            for (const auto& l : trial)
                cost += levelCost (l);
            if (cost < bestCost)
            {
                bestCost = cost;
                best = trial;
            }
            if (trial.size() < 4)
                self (self, m);
            trial = saved;
        }
    };
    trial = best;
    explore (explore, baseSize);
    return best;
}

void PartitionedConvolution::prepareLayouts (int length, const std::vector<std::vector<ConvolutionLevel>>& layoutLevels,
                                             int maxBlockSize, int numChannels, int crossfadeSamples)
{
    layouts.clear();
    slots = {};
    retired.reset();
    cur = 0;
    crossfading = false;
    fadeStart = 0;
    fadeLength = std::max (1, crossfadeSamples);
    kernelLength = std::max (1, length);
    maxBlock = std::max (1, maxBlockSize);
    channels = std::clamp (numChannels, 1, 2);

    for (const auto& levels : layoutLevels)
        layouts.push_back (std::make_unique<ConvolutionLayoutEngine> (levels));
    active = (int) layouts.size() - 1;
    chooseLayout = true;
}

void PartitionedConvolution::prepare (int length, int maxBlockSize, int numChannels, int crossfadeSamples)
{
    std::vector<std::vector<ConvolutionLevel>> all;
    for (int p = smallestBase;; p *= 2)
    {
        all.push_back (chooseLevels (length, p));
        if (p >= maxBlockSize || p >= largestBase)
            break;
    }
    prepareLayouts (length, all, maxBlockSize, numChannels, crossfadeSamples);
}

void PartitionedConvolution::prepareWithLevels (int length, const std::vector<ConvolutionLevel>& levels,
                                                int maxBlockSize, int numChannels, int crossfadeSamples)
{
    prepareLayouts (length, { levels }, maxBlockSize, numChannels, crossfadeSamples);
}

std::unique_ptr<ConvolutionKernel> PartitionedConvolution::makeKernel (const float* taps, int numTaps) const
{
    if (layouts.empty())
        return nullptr;

    auto kernel = std::make_unique<ConvolutionKernel>();
    kernel->length = std::clamp (numTaps, 0, kernelLength);
    for (const auto& layout : layouts)
        kernel->levels.push_back (layout->makeSpectra (taps, kernel->length));
    return kernel;
}

void PartitionedConvolution::setInitialKernel (std::unique_ptr<ConvolutionKernel> kernel)
{
    slots = {};
    retired.reset();
    cur = 0;
    crossfading = false;
    slots[0] = std::move (kernel);
    chooseLayout = true;
}

bool PartitionedConvolution::canTakeKernel() const noexcept
{
    return ! layouts.empty() && ! crossfading;
}

void PartitionedConvolution::exchangeKernel (std::unique_ptr<ConvolutionKernel>& kernel) noexcept
{
    if (! canTakeKernel() || kernel == nullptr)
        return;

    if (chooseLayout || slots[(size_t) cur] == nullptr)
    {
        // Nothing plays yet (or only silence): no fade needed. The replaced kernel is retired and
        // the one retired before goes back to the caller.
        std::swap (slots[(size_t) cur], kernel);
        std::swap (retired, kernel);
        return;
    }

    std::swap (slots[(size_t) (1 - cur)], kernel);
    std::swap (retired, kernel); // kernel: what an earlier fade retired; retired: null
    crossfading = true;
    fadeStart = layouts[(size_t) active]->firstFullOutput (layouts[(size_t) active]->now());
}

void PartitionedConvolution::finishCrossfade() noexcept
{
    retired = std::move (slots[(size_t) cur]);
    cur = 1 - cur;
    crossfading = false;
}

void PartitionedConvolution::reset() noexcept
{
    if (crossfading)
        finishCrossfade();
    chooseLayout = true;
}

std::vector<ConvolutionLevel> PartitionedConvolution::getActiveLevels() const
{
    return layouts.empty() ? std::vector<ConvolutionLevel> {} : layouts[(size_t) active]->getLevels();
}

void PartitionedConvolution::process (float* const* io, int numChannels, int numSamples) noexcept
{
    if (layouts.empty() || io == nullptr || numSamples <= 0)
        return;
    numChannels = std::min (numChannels, channels);

    if (chooseLayout)
    {
        // The layout whose base partition is the largest that the call fills.
        active = 0;
        for (int i = 0; i < (int) layouts.size(); ++i)
            if (layouts[(size_t) i]->baseSize() <= numSamples)
                active = i;
        layouts[(size_t) active]->clear();
        chooseLayout = false;
    }

    auto& engine = *layouts[(size_t) active];
    if (! engine.isValid() || slots[(size_t) cur] == nullptr)
    {
        for (int c = 0; c < numChannels; ++c)
            std::fill (io[c], io[c] + numSamples, 0.0f);
        return;
    }

    const int base = engine.baseSize();
    int done = 0;
    while (done < numSamples)
    {
        if (crossfading && engine.now() >= fadeStart + fadeLength)
            finishCrossfade();

        ConvolutionLayoutEngine::Kernels k;
        for (int s = 0; s < 2; ++s)
            k.slots[(size_t) s] = slots[(size_t) s] != nullptr ? &slots[(size_t) s]->levels[(size_t) active] : nullptr;
        k.current = cur;
        k.crossfading = crossfading;
        k.fadeStart = fadeStart;
        k.fadeLength = fadeLength;

        const int n = std::min (numSamples - done, base - (int) (engine.now() % base));
        float* pieces[2] = { io[0] + done, numChannels > 1 ? io[1] + done : nullptr };
        engine.run (pieces, numChannels, n, k);
        done += n;
    }
}

} // namespace meridon
