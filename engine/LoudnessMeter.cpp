/*
 * Filters samples through the two K-weighting stages, sums their squares into fixed-length blocks
 * and turns finished blocks into loudness readings. process cuts its input at block boundaries,
 * and finishBlock stores the block's energy in a ring from which the momentary and short-term
 * powers are summed. Those powers also feed two histograms, one for integrated loudness and one
 * for loudness range, so gating never revisits old samples. Filter state and a partly filled block
 * carry over between calls, so prepare must come before audio at a new rate, and reset before an
 * unrelated signal.
 */
#include "engine/LoudnessMeter.h"

#include <algorithm>
#include <cmath>

namespace meridon
{

namespace
{
    // Transposed direct form II, in exactly this evaluation order for every lane type, so that
    // the two-lane path gives the same bits as one channel at a time.
    template <typename T>
    inline T biquadStep (T x, T b0, T b1, T b2, T a1, T a2, T& s1, T& s2) noexcept
    {
        // The output uses the old s1, and s1 must be updated before s2 because it reads the old
        // s2.
        const T y = b0 * x + s1;
        s1 = b1 * x - a1 * y + s2;
        s2 = b2 * x - a2 * y;
        return y;
    }

    constexpr double lufsOffset = -0.691;

    // Two channels' filters side by side in one register: each lane does exactly the scalar
    // arithmetic (elementwise IEEE operations), so the results are the same bits.
    typedef double DoublePair __attribute__ ((vector_size (16)));
} // namespace

//==============================================================================
LoudnessMeter::Histogram::Histogram()
    : counts ((size_t) numBins, 0u),
      powerSums ((size_t) numBins, 0.0)
{
}

int LoudnessMeter::Histogram::binIndex (double lufs) noexcept
{
    // Clamp before converting: infinities and NaN must never reach the integer conversion.
    const double bin = std::floor ((lufs - lowestLufs) / binWidthLu);
    // The negated test also catches NaN, which lands in bin 0 with everything below -70 LUFS. As a
    // normal case, -22.995 LUFS gives 4700.5 and so bin 4700.
    if (! (bin >= 0.0))
        return 0;
    if (bin >= (double) (numBins - 1))
        return numBins - 1;
    return (int) bin;
}

void LoudnessMeter::Histogram::add (double power) noexcept
{
    if (! (power > 0.0))
        return;

    const double lufs = 10.0 * std::log10 (power) + lufsOffset;
    // This is the absolute gate. Entries rejected here touch neither the counts nor totalPower, so
    // they cannot pull down the mean behind the relative gate.
    if (! (lufs > lowestLufs))
        return;

    const auto j = (size_t) binIndex (lufs);
    counts[j] += 1;
    powerSums[j] += power;
    entryCount += 1;
    totalPower += power;
}

double LoudnessMeter::Histogram::gateThreshold (double relativeLu) const noexcept
{
    // The mean is taken over power, not over decibels, and uses the exact running total rather
    // than bin centres.
    const double mean = entryCount > 0 ? totalPower / (double) entryCount : 0.0;
    if (! (mean > 0.0))
        return -std::numeric_limits<double>::infinity();
    return toLufs (mean) - relativeLu;
}

double LoudnessMeter::Histogram::gatedMeanPower (double relativeLu) const noexcept
{
    if (entryCount == 0)
        return 0.0;

    const double gate = gateThreshold (relativeLu);
    int j0 = binIndex (gate);
    // The gate's own bin is kept or dropped as a whole by its centre. A gate of -32.992 falls in
    // bin 3700, whose centre is -32.995, so summing starts at 3701; a gate of -32.998 keeps bin
    // 3700.
    if (binCentre (j0) <= gate)
        ++j0;

    // Everything above +10 LUFS shares the top bin, whose centre says nothing about its entries:
    // a gate in or above it keeps that bin rather than dropping every entry.
    j0 = std::min (j0, numBins - 1);

    std::uint64_t count = 0;
    double sum = 0.0;
    for (int j = j0; j < numBins; ++j)
    {
        count += counts[(size_t) j];
        sum += powerSums[(size_t) j];
    }

    if (count == 0)
        return 0.0;
    const double mean = sum / (double) count;
    return mean > 0.0 ? mean : 0.0;
}

double LoudnessMeter::Histogram::percentile (double relativeLu, double fraction) const noexcept
{
    if (entryCount == 0)
        return 0.0;

    const double gate = gateThreshold (relativeLu);
    // Here the bin holding the gate is skipped whatever its centre, unlike in gatedMeanPower. A
    // gate in the top bin leaves nothing to count, and the gate itself is returned.
    const int j0 = binIndex (gate) + 1;

    std::uint64_t n = 0;
    for (int j = j0; j < numBins; ++j)
        n += counts[(size_t) j];

    if (n == 0)
        return gate;

    // k is a zero-based rank. With 100 entries, fraction 0.95 gives 94.05, rounded to 94, so the
    // loop stops at the bin holding the 95th entry in ascending order.
    const auto k = (std::uint64_t) std::llround ((double) (n - 1) * fraction);
    std::uint64_t running = 0;
    for (int j = j0; j < numBins; ++j)
    {
        running += counts[(size_t) j];
        if (running > k)
            return binCentre (j);
    }
    return binCentre (numBins - 1);
}

void LoudnessMeter::Histogram::clear() noexcept
{
    // Filling keeps the storage allocated by the constructor, so a reset can run on the audio
    // thread.
    std::fill (counts.begin(), counts.end(), 0u);
    std::fill (powerSums.begin(), powerSums.end(), 0.0);
    entryCount = 0;
    totalPower = 0.0;
}

//==============================================================================
LoudnessMeter::LoudnessMeter() = default;

double LoudnessMeter::toLufs (double power) noexcept
{
    if (! (power > 0.0))
        return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10 (power) + lufsOffset;
}

void LoudnessMeter::prepare (double newSampleRate, int newNumChannels) noexcept
{
    sampleRate = newSampleRate;
    numChannels = std::clamp (newNumChannels, 1, 2);

    // Bounded in double first so that a nonsensical rate cannot overflow the conversion.
    const double tenth = newSampleRate * 0.1;
    // At 44.1 kHz this gives 4410 samples. The result is at least 1, also for a NaN or negative
    // rate, which process relies on to advance.
    blockSize = tenth >= 1.0 ? (int) std::lround (std::min (tenth, 1.0e9)) : 1;

    for (auto& f : channelFilters)
    {
        f.shelf = kWeightingShelf (newSampleRate);
        f.highPass = kWeightingHighPass (newSampleRate);
        f.clearState();
    }

    reset();
}

void LoudnessMeter::reset() noexcept
{
    for (auto& f : channelFilters)
        f.clearState();

    blockEnergy = 0.0;
    samplesInBlock = 0;
    blockRing.fill (0.0);
    ringPosition = 0;
    blocksCompleted = 0;
    integratedHistogram.clear();
    rangeHistogram.clear();
    // Counting a reset as an update lets a reader that polls the serial notice that the readings
    // went back to their empty values.
    ++updateSerial;
    loudnessRange = 0.0f;
    integratedLufs = -std::numeric_limits<float>::infinity();
    shortTermLufs = -std::numeric_limits<float>::infinity();
    momentaryLufs = -std::numeric_limits<float>::infinity();
}

void LoudnessMeter::process (const float* const* channels, int numChannelsIn, int numSamples) noexcept
{
    // With no usable channel c is 0: nothing is filtered, yet time still advances and the blocks
    // count as silence.
    const int c = std::max (0, std::min ({ numChannelsIn, numChannels, 2 }));
    int done = 0;

    while (done < numSamples)
    {
        // With 4500 of 4800 samples gathered, a call of 512 is split into 300, which completes the
        // block, and 212 for the next one.
        const int k = std::min (blockSize - samplesInBlock, numSamples - done);

        if (c == 2)
            processPair (channels[0] + done, channels[1] + done, k);
        else if (c == 1)
            processSingle (channels[0] + done, k);

        samplesInBlock += k;
        done += k;

        if (samplesInBlock == blockSize)
            finishBlock();
    }
}

void LoudnessMeter::processSingle (const float* x, int k) noexcept
{
    auto& f = channelFilters[0];
    const auto& sh = f.shelf;
    const auto& hp = f.highPass;
    double ss1 = f.shelfS1, ss2 = f.shelfS2, hs1 = f.highPassS1, hs2 = f.highPassS2;
    double sum = 0.0;

    for (int n = 0; n < k; ++n)
    {
        const double y = biquadStep ((double) x[n], sh.b0, sh.b1, sh.b2, sh.a1, sh.a2, ss1, ss2);
        const double z = biquadStep (y, hp.b0, hp.b1, hp.b2, hp.a1, hp.a2, hs1, hs2);
        sum += z * z;
    }

    // The states must be written back before finishBlock runs, since it may clear them after a
    // non-finite block.
    f.shelfS1 = ss1;
    f.shelfS2 = ss2;
    f.highPassS1 = hs1;
    f.highPassS2 = hs2;
    // Channel energies are added, not averaged, so the same signal on both channels reads about 3
    // dB louder than on one.
    blockEnergy += sum;
}

void LoudnessMeter::processPair (const float* left, const float* right, int k) noexcept
{
    auto& f0 = channelFilters[0];
    auto& f1 = channelFilters[1];
    const auto pair = [] (double a, double b) { return DoublePair { a, b }; };

    const DoublePair sb0 = pair (f0.shelf.b0, f1.shelf.b0), sb1 = pair (f0.shelf.b1, f1.shelf.b1),
                     sb2 = pair (f0.shelf.b2, f1.shelf.b2), sa1 = pair (f0.shelf.a1, f1.shelf.a1),
                     sa2 = pair (f0.shelf.a2, f1.shelf.a2);
    const DoublePair hb0 = pair (f0.highPass.b0, f1.highPass.b0), hb1 = pair (f0.highPass.b1, f1.highPass.b1),
                     hb2 = pair (f0.highPass.b2, f1.highPass.b2), ha1 = pair (f0.highPass.a1, f1.highPass.a1),
                     ha2 = pair (f0.highPass.a2, f1.highPass.a2);
    DoublePair ss1 = pair (f0.shelfS1, f1.shelfS1), ss2 = pair (f0.shelfS2, f1.shelfS2);
    DoublePair hs1 = pair (f0.highPassS1, f1.highPassS1), hs2 = pair (f0.highPassS2, f1.highPassS2);
    DoublePair sum = pair (0.0, 0.0);

    for (int n = 0; n < k; ++n)
    {
        const DoublePair x = pair ((double) left[n], (double) right[n]);
        const DoublePair y = biquadStep (x, sb0, sb1, sb2, sa1, sa2, ss1, ss2);
        const DoublePair z = biquadStep (y, hb0, hb1, hb2, ha1, ha2, hs1, hs2);
        sum += z * z;
    }

    f0.shelfS1 = ss1[0];
    f1.shelfS1 = ss1[1];
    f0.shelfS2 = ss2[0];
    f1.shelfS2 = ss2[1];
    f0.highPassS1 = hs1[0];
    f1.highPassS1 = hs1[1];
    f0.highPassS2 = hs2[0];
    f1.highPassS2 = hs2[1];
    // Channel 0's sum first, then channel 1's: the order of one channel at a time.
    blockEnergy += sum[0];
    blockEnergy += sum[1];
}

double LoudnessMeter::sumOfRecentBlocks (int count) const noexcept
{
    double sum = 0.0;
    // ringPosition is the next slot to write, so i = 1 is the newest block. At position 2 a count
    // of 4 reads slots 1, 0, 29 and 28; adding ringLength keeps the index from going negative.
    for (int i = 1; i <= count; ++i)
        sum += blockRing[(size_t) ((ringPosition - i + ringLength) % ringLength)];
    return sum;
}

double LoudnessMeter::gatedIntegratedLufs() const noexcept
{
    if (integratedHistogram.entryCount == 0)
        return -std::numeric_limits<double>::infinity();
    return toLufs (integratedHistogram.gatedMeanPower (10.0));
}

void LoudnessMeter::finishBlock() noexcept
{
    // One NaN or infinite sample would otherwise stay in the filter states for good: the block
    // counts as silent and the filters start afresh.
    if (! std::isfinite (blockEnergy))
    {
        blockEnergy = 0.0;
        for (auto& f : channelFilters)
            f.clearState();
    }

    // The block has to be in the ring before the sums below, which include it as their newest
    // entry.
    blockRing[(size_t) ringPosition] = blockEnergy;
    ringPosition = (ringPosition + 1) % ringLength;
    blocksCompleted += 1;
    blockEnergy = 0.0;
    samplesInBlock = 0;

    // The divisor is the full window even while the ring is filling. After one block of power P
    // following a reset the momentary power is P/4, about 6 dB low, which is why the histograms
    // wait for full windows.
    const double pM = sumOfRecentBlocks (momentaryBlocks) / (momentaryBlocks * (double) blockSize);
    const double pS = sumOfRecentBlocks (shortTermBlocks) / (shortTermBlocks * (double) blockSize);

    momentaryLufs = (float) toLufs (pM);
    shortTermLufs = (float) toLufs (pS);

    if (blocksCompleted >= (std::uint64_t) momentaryBlocks)
    {
        // From the fourth block on, one entry is added per block, so successive 400 ms windows
        // overlap by 300 ms.
        integratedHistogram.add (pM);
        integratedLufs = (float) gatedIntegratedLufs();
    }

    if (blocksCompleted >= (std::uint64_t) shortTermBlocks)
    {
        rangeHistogram.add (pS);
        // Until an entry passes the absolute gate the range stays at 0. Afterwards it is the
        // distance between the 10th and 95th percentiles above a gate 20 LU below the mean.
        if (rangeHistogram.entryCount > 0)
            loudnessRange = (float) (rangeHistogram.percentile (20.0, 0.95) - rangeHistogram.percentile (20.0, 0.10));
    }

    ++updateSerial;
}

} // namespace meridon
