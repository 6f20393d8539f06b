#include "engine/PartitionedConvolution.h"

#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <numeric>
#include <ostream>
#include <random>
#include <vector>

using meridon::ConvolutionLevel;
using meridon::PartitionedConvolution;

namespace
{
std::vector<float> randomKernel (int length, std::mt19937& rng)
{
    std::normal_distribution<float> n (0.0f, 1.0f);
    std::vector<float> h ((size_t) length);
    double energy = 0.0;
    for (auto& v : h)
    {
        v = n (rng);
        energy += (double) v * v;
    }
    for (auto& v : h)
        v = (float) (v / std::sqrt (energy));
    return h;
}

// One kernel and the sample from which it fades in (the first kernel: from the start).
struct KernelSpan
{
    std::vector<float> taps;
    std::int64_t fadeStart = 0;
};

// Direct-form output at sample n of everything that was fed, with the crossfades the engine
// announced.
double expectedAt (const std::vector<float>& x, std::int64_t n, const std::vector<KernelSpan>& kernels, int fadeLength)
{
    const auto direct = [&] (const std::vector<float>& h) {
        double s = 0.0;
        for (std::int64_t k = 0; k < (std::int64_t) h.size() && k <= n; ++k)
            s += (double) h[(size_t) k] * x[(size_t) (n - k)];
        return s;
    };

    size_t i = 0;
    while (i + 1 < kernels.size() && kernels[i + 1].fadeStart <= n)
        ++i;
    const double y = direct (kernels[i].taps);
    if (i == 0 || n >= kernels[i].fadeStart + fadeLength)
        return y;
    const double g = (double) (float) ((double) (n - kernels[i].fadeStart) / fadeLength);
    return (1.0 - g) * direct (kernels[i - 1].taps) + g * y;
}

struct StreamCase
{
    const char* name;
    int kernelLength;
    int maxBlock;
    int firstBlock;                        // picks the layout
    std::vector<ConvolutionLevel> levels;  // empty: the engine's own layouts
    int channels;
    int expectedBase;                      // base partition of the layout in use
};

std::ostream& operator<< (std::ostream& os, const StreamCase& c)
{
    return os << c.name;
}

class ConvolutionStream : public ::testing::TestWithParam<StreamCase>
{
};
} // namespace

// Blocks of every size from 1 to the prepared maximum in random order, with kernel changes
// along the way, against a direct-form convolution of the same input: equal to float rounding
// at every checked sample, through every crossfade, and without touching the allocator or a lock.
TEST_P (ConvolutionStream, MatchesDirectFormOverRandomBlocksAndKernelChanges)
{
    const auto c = GetParam();
    std::mt19937 rng (1234u + (unsigned) c.kernelLength + (unsigned) c.firstBlock);
    const int fade = 2400;

    PartitionedConvolution conv;
    if (c.levels.empty())
        conv.prepare (c.kernelLength, c.maxBlock, c.channels, fade);
    else
        conv.prepareWithLevels (c.kernelLength, c.levels, c.maxBlock, c.channels, fade);

    std::vector<KernelSpan> kernels { { randomKernel (c.kernelLength, rng), 0 } };
    conv.setInitialKernel (conv.makeKernel (kernels[0].taps.data(), c.kernelLength));

    std::vector<int> sizes ((size_t) c.maxBlock);
    std::iota (sizes.begin(), sizes.end(), 1);
    std::shuffle (sizes.begin(), sizes.end(), rng);
    sizes.insert (sizes.begin(), c.firstBlock);

    std::uniform_real_distribution<float> u (-0.5f, 0.5f);
    std::vector<float> input[2], output[2];
    std::unique_ptr<meridon::ConvolutionKernel> pending, handedBack;
    std::vector<float> block[2];

    for (size_t b = 0; b < sizes.size(); ++b)
    {
        // A new kernel every 150 blocks, as soon as the engine takes one.
        if (b % 150 == 75 && pending == nullptr)
        {
            KernelSpan next { randomKernel (c.kernelLength - (int) (b % 7), rng), std::numeric_limits<std::int64_t>::max() };
            pending = conv.makeKernel (next.taps.data(), (int) next.taps.size());
            next.taps.resize ((size_t) c.kernelLength, 0.0f);
            kernels.push_back (next);
        }
        if (pending != nullptr && conv.canTakeKernel())
        {
            EXPECT_REALTIME_SAFE (conv.exchangeKernel (pending));
            handedBack = std::move (pending); // the retired kernel (or null), freed here off the audio path
            kernels.back().fadeStart = conv.getCrossfadeStart();
            EXPECT_GE (kernels.back().fadeStart, (std::int64_t) input[0].size());
        }

        const int n = sizes[b];
        float* ptrs[2] {};
        for (int ch = 0; ch < c.channels; ++ch)
        {
            block[ch].resize ((size_t) n);
            for (auto& v : block[ch])
                v = u (rng);
            input[ch].insert (input[ch].end(), block[ch].begin(), block[ch].end());
            ptrs[ch] = block[ch].data();
        }
        EXPECT_REALTIME_SAFE (conv.process (ptrs, c.channels, n));
        for (int ch = 0; ch < c.channels; ++ch)
            output[ch].insert (output[ch].end(), block[ch].begin(), block[ch].end());

        if (b == 0)
        {
            EXPECT_EQ (conv.getActiveLevels()[0].size, c.expectedBase);
        }
    }
    ASSERT_GE (kernels.size(), 3u);

    // Every 29th sample, and every sample around each crossfade's start and end.
    std::vector<std::int64_t> checks;
    for (std::int64_t n = 0; n < (std::int64_t) output[0].size(); n += 29)
        checks.push_back (n);
    for (size_t k = 1; k < kernels.size(); ++k)
        for (const auto edge : { kernels[k].fadeStart, kernels[k].fadeStart + fade })
            for (std::int64_t n = edge - 40; n < edge + 40; ++n)
                if (n >= 0 && n < (std::int64_t) output[0].size())
                    checks.push_back (n);

    for (int ch = 0; ch < c.channels; ++ch)
    {
        double worst = 0.0;
        std::int64_t worstAt = 0;
        for (const auto n : checks)
        {
            const double e = std::abs (output[ch][(size_t) n] - expectedAt (input[ch], n, kernels, fade));
            if (e > worst)
            {
                worst = e;
                worstAt = n;
            }
        }
        EXPECT_LT (worst, 2e-5) << "channel " << ch << ", sample " << worstAt;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Layouts, ConvolutionStream,
    ::testing::Values (
        // The band filter's kernel at 48 kHz with the processor's 256-sample chunks, called by a
        // host with 32-sample blocks, 100-sample blocks and full chunks.
        StreamCase { "chunk256_first32", 4095, 256, 32, {}, 2, 32 },
        StreamCase { "chunk256_first100", 4095, 256, 100, {}, 2, 64 },
        StreamCase { "chunk2048_first2048", 4095, 2048, 2048, {}, 2, 2048 },
        StreamCase { "chunk2048_first512", 4095, 2048, 512, {}, 2, 512 },
        // Three levels with a longer delay on the last, mono; and a single uniform level.
        StreamCase { "threeLevels", 3000, 700, 700, { { 32, 0, 16 }, { 256, 512, 4 }, { 512, 1536, 3 } }, 1, 32 },
        StreamCase { "uniform", 1000, 300, 1, { { 64, 0, 16 } }, 2, 64 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
// Every layout the engine picks covers the kernel without a gap, each later level starts at
// least two of its partitions in (so its work can spread over the period before it is due),
// and its sizes grow.
TEST (ConvolutionLayouts, CoverTheKernelAndLeaveTimeForLaterLevels)
{
    for (const int length : { 1, 31, 32, 33, 1000, 3763, 4095, 8189, 16379 })
        for (const int base : { 32, 64, 128, 256, 512, 1024, 2048, 4096 })
        {
            SCOPED_TRACE (testing::Message() << "length " << length << ", base " << base);
            const auto levels = PartitionedConvolution::chooseLevels (length, base);
            ASSERT_FALSE (levels.empty());
            EXPECT_EQ (levels[0].size, base);
            EXPECT_EQ (levels[0].offset, 0);
            for (size_t l = 0; l < levels.size(); ++l)
            {
                EXPECT_GE (levels[l].count, 1);
                if (l > 0)
                {
                    EXPECT_GE (levels[l].size, 2 * levels[l - 1].size);
                    EXPECT_GE (levels[l].offset, 2 * levels[l].size);
                    EXPECT_EQ (levels[l].offset, levels[l - 1].offset + levels[l - 1].count * levels[l - 1].size);
                }
            }
            const auto& last = levels.back();
            EXPECT_GE (last.offset + last.count * last.size, length);
            EXPECT_LT (last.offset + (last.count - 1) * last.size, length);
        }
}

// Before any kernel, and after a reset, the engine is silent and forgets the signal.
TEST (ConvolutionState, SilentWithoutKernelAndResetForgetsTheSignal)
{
    PartitionedConvolution conv;
    conv.prepare (500, 64, 2, 100);
    std::vector<float> a (64, 0.7f), b (64, -0.3f);
    float* ptrs[2] = { a.data(), b.data() };
    EXPECT_REALTIME_SAFE (conv.process (ptrs, 2, 64));
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ (a[(size_t) i] + b[(size_t) i], 0.0f);

    // A unit impulse at tap 10: a delay of 10 samples.
    std::vector<float> delay (500, 0.0f);
    delay[10] = 1.0f;
    conv.setInitialKernel (conv.makeKernel (delay.data(), (int) delay.size()));
    std::fill (a.begin(), a.end(), 1.0f);
    EXPECT_REALTIME_SAFE (conv.process (ptrs, 1, 64));
    EXPECT_NEAR (a[9], 0.0f, 1e-6f);
    EXPECT_NEAR (a[10], 1.0f, 1e-6f);

    EXPECT_REALTIME_SAFE (conv.reset());
    std::fill (a.begin(), a.end(), 0.0f);
    EXPECT_REALTIME_SAFE (conv.process (ptrs, 1, 64));
    for (int i = 0; i < 64; ++i)
        ASSERT_NEAR (a[(size_t) i], 0.0f, 1e-6f) << i;
}

namespace
{
// Exits with 0 when the convolution's first block after prepare stayed real-time safe.
[[noreturn]] void processTheFirstBlockAndExit()
{
    PartitionedConvolution conv;
    conv.prepare (4095, 256, 2, 2400);
    std::vector<float> delay (4095, 0.0f);
    delay[2047] = 1.0f;
    conv.setInitialKernel (conv.makeKernel (delay.data(), (int) delay.size()));
    std::vector<float> a (256, 0.5f), b (256, -0.5f);
    float* ptrs[2] = { a.data(), b.data() };
    const auto v = travone::test::runGuarded ([&] { conv.process (ptrs, 2, 256); });
    std::fprintf (stderr, "%s\n", v.describe().c_str());
    std::_Exit (v.any() ? 1 : 0);
}
} // namespace

// The very first block that the program runs through the convolution, right after prepare: it
// must decide nothing lazily on the audio thread (a function-local static runs its guard, a
// global mutex in the Windows runtime). A fresh copy of the test program runs it, so that no
// earlier test has used the convolution already.
TEST (ConvolutionState, TheFirstBlockOfTheProgramIsRealtimeSafe)
{
    if (! travone::test::realtimeGuardAvailable())
        GTEST_SKIP() << "the guard cannot interpose here (a sanitizer build, or not glibc)";

    GTEST_FLAG_SET (death_test_style, "threadsafe");
    EXPECT_EXIT (processTheFirstBlockAndExit(), ::testing::ExitedWithCode (0), "");
}
