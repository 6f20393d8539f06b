#pragma once

#include "engine/BiquadCoefficients.h"

#include <array>
#include <cstdint>
#include <limits>
#include <vector>

namespace meridon
{

/** Momentary (400 ms), short-term (3 s), gated integrated loudness and loudness range of one or
    two equally weighted channels, K-weighted, in 100 ms blocks.

    Threading: a meter belongs to one thread at a time (the audio thread, a loader thread or the
    analysis thread) and takes no lock. Only the constructor allocates; prepare, process and reset
    allocate nothing and make no system call, so they may run on the audio thread. The readings are
    plain members, read by the owning thread between calls; they change only when a block completes
    or on reset, and updateSerial counts those changes. */
class LoudnessMeter
{
public:
    /** Gate decisions and percentiles use 8000 bins of 0.01 LU over -70..+10 LUFS; louder entries
        fall into the top bin. Each bin also keeps the exact sum of its entries' powers. */
    class Histogram
    {
    public:
        static constexpr int numBins = 8000;
        static constexpr double lowestLufs = -70.0;
        static constexpr double binWidthLu = 0.01;

        Histogram();

        /** Stores a mean-square power if its loudness is above -70 LUFS (strictly); else ignores it. */
        void add (double power) noexcept;

        /** Loudness of the mean power of all entries minus relativeLu; minus infinity if empty. */
        double gateThreshold (double relativeLu) const noexcept;

        /** Mean power of the entries whose bin centre lies above the relative gate (the top bin
            when the gate is at or above it); 0 when there are none. */
        double gatedMeanPower (double relativeLu) const noexcept;

        /** Nearest-rank percentile (fraction 0..1) of the entries in the bins above the one holding
            the relative gate, as a bin centre; the gate itself when none lie above; 0 if empty. */
        double percentile (double relativeLu, double fraction) const noexcept;

        /** floor((lufs + 70) / 0.01) clamped to 0..7999; safe for infinite and NaN input. */
        static int binIndex (double lufs) noexcept;
        static double binCentre (int bin) noexcept { return (bin + 0.5) * binWidthLu + lowestLufs; }

        void clear() noexcept;

        std::vector<std::uint32_t> counts;
        std::vector<double> powerSums;
        std::uint64_t entryCount = 0;
        double totalPower = 0.0;
    };

    static constexpr int ringLength = 30;
    static constexpr int momentaryBlocks = 4;
    static constexpr int shortTermBlocks = 30;

    /** Unprepared: pass-through filters, two channels, 4800-sample blocks (48 kHz). */
    LoudnessMeter();

    /** Sets rate, channel count (clamped to 1..2), block length and K-weighting, then resets. */
    void prepare (double sampleRate, int numChannels) noexcept;

    /** Measures the first min(numChannels, getNumChannels()) channels of numSamples samples.
        Pieces of any length; blocks complete across calls. */
    void process (const float* const* channels, int numChannels, int numSamples) noexcept;

    /** Starts a fresh measurement; keeps rate, channel count, block length and coefficients. */
    void reset() noexcept;

    double getSampleRate() const noexcept { return sampleRate; }
    int getNumChannels() const noexcept { return numChannels; }
    int getBlockSize() const noexcept { return blockSize; }
    std::uint64_t getBlocksCompleted() const noexcept { return blocksCompleted; }

    /** 10 log10(power) - 0.691; minus infinity when power <= 0. */
    static double toLufs (double power) noexcept;

private:
    struct ChannelFilter
    {
        BiquadCoefficients shelf;
        double shelfS1 = 0.0, shelfS2 = 0.0;
        BiquadCoefficients highPass;
        double highPassS1 = 0.0, highPassS2 = 0.0;

        void clearState() noexcept { shelfS1 = shelfS2 = highPassS1 = highPassS2 = 0.0; }
    };

    void processSingle (const float* channel, int numSamples) noexcept;
    void processPair (const float* left, const float* right, int numSamples) noexcept;
    void finishBlock() noexcept;
    double sumOfRecentBlocks (int count) const noexcept;
    double gatedIntegratedLufs() const noexcept;

    double sampleRate = 48000.0;
    int numChannels = 2;
    int blockSize = 4800;
    std::array<ChannelFilter, 2> channelFilters {};
    double blockEnergy = 0.0;
    int samplesInBlock = 0;
    std::array<double, ringLength> blockRing {};
    int ringPosition = 0;
    std::uint64_t blocksCompleted = 0;
    Histogram integratedHistogram;
    Histogram rangeHistogram;

public:
    float momentaryLufs = -std::numeric_limits<float>::infinity();
    float shortTermLufs = -std::numeric_limits<float>::infinity();
    float integratedLufs = -std::numeric_limits<float>::infinity();
    float loudnessRange = 0.0f;
    int updateSerial = 0;
};

} // namespace meridon
