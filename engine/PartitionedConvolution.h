#pragma once

#include "engine/RealFft.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace meridon
{

/** One level of a partitioned layout: count partitions of size taps each, the first at tap
    offset. Level 0 (offset 0) runs with every call; every later level has offset >= 2 size and
    spreads the work of one period (size samples) over the period before its output is due. */
struct ConvolutionLevel
{
    int size = 0;
    int offset = 0;
    int count = 0;
};

/** A kernel transformed for every layout of one PartitionedConvolution. Made off the audio
    thread by PartitionedConvolution::makeKernel; immutable afterwards. */
struct ConvolutionKernel
{
    // Per layout, per level: the partitions' full complex spectra, scaled by the inverse
    // transform's 1 / (2 size) and arranged for the multiply-add (see PartitionedConvolution.cpp).
    std::vector<std::vector<FftBuffer>> levels;
    int length = 0;
};

class ConvolutionLayoutEngine;

/** Zero-latency convolution of up to two channels with one kernel, in non-uniform partitions.
    The two channels share every transform, as the real and imaginary parts of one complex
    signal: the kernel is real, so they stay apart, and equal to rounding.

    The engine is prepared for a kernel length and the largest call; it then holds a layout for
    each base partition size from 32 samples up to that call, and uses the one that fits the
    first call after a prepare or reset (the host's block). Calls of any size up to the prepared
    one are exact: a partial base partition is transformed as far as it goes.

    A new kernel takes effect through a crossfade: from the first sample at which every level
    has computed the new kernel's output, the output moves linearly from the old kernel's to the
    new one's over crossfadeSamples.

    Threads: prepare and setInitialKernel on a preparing thread while process does not run;
    makeKernel on any thread (also while process runs); process, reset, canTakeKernel and
    exchangeKernel on the audio thread, which they never lock, allocate on or free on. */
class PartitionedConvolution
{
public:
    PartitionedConvolution();
    ~PartitionedConvolution();

    /** Allocates and plans everything. numChannels: 1 or 2. Clears the kernel (silence). */
    void prepare (int kernelLength, int maxBlockSize, int numChannels, int crossfadeSamples);

    /** Only the given levels, for tests: one layout with base size levels[0].size. */
    void prepareWithLevels (int kernelLength, const std::vector<ConvolutionLevel>& levels, int maxBlockSize,
                            int numChannels, int crossfadeSamples);

    bool isPrepared() const noexcept { return ! layouts.empty(); }

    /** The spectra of taps (at most the prepared kernel length; shorter kernels are zero-padded)
        for every layout. Allocates; never on the audio thread. Null before prepare. */
    std::unique_ptr<ConvolutionKernel> makeKernel (const float* taps, int numTaps) const;

    /** Installs kernel at once, without a crossfade; the state is cleared. */
    void setInitialKernel (std::unique_ptr<ConvolutionKernel> kernel);

    /** Audio thread: true when exchangeKernel would start a crossfade now (none is running). */
    bool canTakeKernel() const noexcept;

    /** Audio thread: starts the crossfade to kernel, which the engine now owns; kernel receives
        what the engine lets go of (a kernel retired by an earlier crossfade, or null), for the
        caller to free off the audio thread. Does nothing while canTakeKernel is false. */
    void exchangeKernel (std::unique_ptr<ConvolutionKernel>& kernel) noexcept;

    /** Audio thread: forgets the signal; a running crossfade completes at once. The layout is
        chosen again from the next call. */
    void reset() noexcept;

    /** Audio thread: in place, numSamples up to the prepared block (longer calls are split). */
    void process (float* const* channels, int numChannels, int numSamples) noexcept;

    //==============================================================================
    /** The level layouts considered for one base size (the one with the lowest estimated cost). */
    static std::vector<ConvolutionLevel> chooseLevels (int kernelLength, int baseSize);

    /** The levels of the layout in use (that of the first prepared layout before the first call). */
    std::vector<ConvolutionLevel> getActiveLevels() const;

    /** Sample (counted from the last reset) where the running or last crossfade starts. */
    std::int64_t getCrossfadeStart() const noexcept { return fadeStart; }
    int getCrossfadeLength() const noexcept { return fadeLength; }
    bool isCrossfading() const noexcept { return crossfading; }

private:
    std::vector<std::unique_ptr<ConvolutionLayoutEngine>> layouts;
    int active = 0;
    bool chooseLayout = true;
    int maxBlock = 0;
    int channels = 0;
    int kernelLength = 0;

    // Kernel slots: current is in slot cur; a crossfade fades from slot cur to the other one.
    std::array<std::unique_ptr<ConvolutionKernel>, 2> slots;
    std::unique_ptr<ConvolutionKernel> retired;
    int cur = 0;
    bool crossfading = false;
    std::int64_t fadeStart = 0;
    int fadeLength = 1;

    void finishCrossfade() noexcept;
    void prepareLayouts (int length, const std::vector<std::vector<ConvolutionLevel>>& layoutLevels, int maxBlockSize,
                         int numChannels, int crossfadeSamples);
};

} // namespace meridon
