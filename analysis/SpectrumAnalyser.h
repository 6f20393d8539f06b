#pragma once

#include "analysis/AnalysisSnapshot.h"
#include "engine/BiquadCoefficients.h"
#include "engine/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace meridon::analysis
{

/** 20 log10(x) for x > 0, else minus infinity. */
inline float amplitudeToDb (double x) noexcept
{
    return x > 0.0 ? (float) (20.0 * std::log10 (x)) : -std::numeric_limits<float>::infinity();
}

/** 10 log10(x) for x > 0, else minus infinity. */
inline double powerToDb (double x) noexcept
{
    return x > 0.0 ? 10.0 * std::log10 (x) : -std::numeric_limits<double>::infinity();
}

/** The smallest FFT order whose bin width is at most 6 Hz, limited to 4096..32768 points. */
inline int fftOrderFor (double sampleRate) noexcept
{
    const auto order = (int) std::ceil (std::log2 (sampleRate / 6.0));
    return order < 12 ? 12 : (order > 15 ? 15 : order);
}

/** One of the seven tonal-balance ranges that the notes and charts name. */
struct TonalBand
{
    float loHz;
    float hiHz;
    const char* rangeText;
    const char* name;
};

inline constexpr std::array<TonalBand, kNumTonalBands> kTonalBands { {
    { 20.0f, 60.0f, "20-60 Hz", "sub bass" },
    { 60.0f, 200.0f, "60-200 Hz", "bass" },
    { 200.0f, 500.0f, "200-500 Hz", "low-mids" },
    { 500.0f, 2000.0f, "500 Hz-2 kHz", "mids" },
    { 2000.0f, 5000.0f, "2-5 kHz", "upper mids" },
    { 5000.0f, 10000.0f, "5-10 kHz", "presence" },
    { 10000.0f, 20000.0f, "10-20 kHz", "air" },
} };

/** Stereo bands 20-150 Hz, 150 Hz-1 kHz, 1-5 kHz and 5-20 kHz (lower edge included). */
inline constexpr std::array<const char*, kNumStereoBands> kStereoBandNames { "Low", "Low-mid", "High-mid", "High" };
inline constexpr std::array<double, kNumStereoBands + 1> kStereoBandEdgesHz { 20.0, 150.0, 1000.0, 5000.0, 20000.0 };

/** The bins of one band: first..last inclusive (never the DC bin), and the band's width in Hz
    after clipping at half the sample rate. */
struct BinRange
{
    int first = 1;
    int last = 1;
    float widthHz = 0.0f;
};

/** Per-bin power and per-stereo-band sums of one accumulation (the average or the live one). */
struct SpectrumAccumulator
{
    std::vector<double> bins;   // mean of left and right squared magnitudes
    std::array<double, kNumStereoBands> ll {}, rr {}, lr {};   // left, right and cross power Re(L conj R)

    void clear() noexcept;
};

/** Hann-windowed, half-overlapping FFT frames of one side's stereo signal, accumulated into a
    loudness-independent spectrum, tonal-band levels and per-band stereo statistics, both since the
    last reset (average) and exponentially smoothed over about 1.5 s (live).

    Threading: used by the analysis thread only. prepare allocates; push, reset and the snapshot
    functions allocate nothing. Members are public so that the engine and the tests can read
    the sizes and tables; only the analyser itself writes them. */
class SpectrumAnalyser
{
public:
    SpectrumAnalyser() = default;

    /** Sizes everything for the rate (FFT, window, bin tables, band ranges) and resets. */
    void prepare (double sampleRate);

    /** Clears both accumulations and the samples collected for the next frame. */
    void reset() noexcept;

    /** Collects samples and analyses every frame that completes. */
    void push (const float* left, const float* right, int numFrames) noexcept;

    /** Fills out from acc; invalid (all defaults) when valid is false or acc holds no K-weighted power. */
    void makeSnapshot (SpectrumSnapshot& out, const SpectrumAccumulator& acc, bool valid) const noexcept;

    /** Both snapshots, valid when a frame was analysed since the reset. */
    void makeSnapshots (SpectrumSnapshot& averageOut, SpectrumSnapshot& liveOut) const noexcept;

    /** The band's share of the accumulation's power in dB, offset by refDb; minus infinity without power. */
    float bandLevel (const SpectrumAccumulator& acc, const BinRange& range, double refDb) const noexcept;

    /** The bins whose frequencies lie in [loHz, min(hiHz, rate / 2)), or the single bin nearest the
        band's geometric centre when none does. Computed in float. */
    BinRange binRange (float loHz, float hiHz) const noexcept;

    /** Centre frequency of display point j: 20 x 1000^(j/239) Hz, in float. */
    static float displayFrequency (int j) noexcept;

    double sampleRate = 48000.0;
    int order = 13;
    int size = 8192;
    int hop = 4096;
    int bins = 4097;
    float binWidth = 5.859375f;
    double liveCoeff = 0.1;

    std::unique_ptr<RealFft> fft;
    std::vector<float> window;
    std::vector<float> frameLeft, frameRight;
    FftBuffer windowed;           // N: the windowed frame of one channel, the transform's input
    FftBuffer fftLeft, fftRight;  // 2N: bins 0 .. N/2 of each channel at 2k, 2k + 1
    int frameFill = 0;

    std::vector<float> binWeight;       // K-weighting power response at each bin
    std::vector<int> binStereoBand;     // stereo band of each bin, -1 for none
    std::array<BinRange, kNumDisplayPoints> displayRanges {};
    std::array<BinRange, kNumTonalBands> tonalRanges {};

    SpectrumAccumulator average;
    SpectrumAccumulator live;
    std::uint64_t framesAnalysed = 0;
    bool liveValid = false;

    /** Frames whose mean square over both channels is below this are silence and are skipped. */
    static constexpr double silenceThreshold = 1.0e-7;

private:
    void processFrame() noexcept;
};

} // namespace meridon::analysis
