#pragma once

#include <array>
#include <cstdint>
#include <limits>

namespace meridon::analysis
{

/** Plain value records of fixed size, without heap storage: they are built on the analysis thread
    and copied whole under the engine's results mutex, so a copy never allocates. Levels are float
    dB; minus infinity means that there is no value. */

namespace detail
{
    template <std::size_t N>
    constexpr std::array<float, N> filledWith (float value) noexcept
    {
        std::array<float, N> a {};
        for (auto& v : a)
            v = value;
        return a;
    }

    constexpr float minusInfinity = -std::numeric_limits<float>::infinity();
} // namespace detail

constexpr int kNumDisplayPoints = 240;
constexpr int kNumTonalBands = 7;
constexpr int kNumStereoBands = 4;
constexpr int kHistoryLength = 600;

/** One stereo band: how much of its power is side rather than mid, and how alike left and right are. */
struct StereoBandStats
{
    float sideRatio = 0.0f;     // side power / (side power + mid power), 0..1
    float correlation = 1.0f;   // normalised cross power of left and right, -1..1
};

/** A spectrum and stereo picture, every level relative to the side's own K-weighted total power. */
struct SpectrumSnapshot
{
    bool valid = false;
    std::array<float, kNumDisplayPoints> display = detail::filledWith<kNumDisplayPoints> (detail::minusInfinity);
    std::array<float, kNumTonalBands> tonal = detail::filledWith<kNumTonalBands> (detail::minusInfinity);
    std::array<StereoBandStats, kNumStereoBands> stereo {};
};

/** Dynamics since the side's last reset. */
struct LoudnessSnapshot
{
    float crestDb = detail::minusInfinity;   // peak level minus RMS level
    float plr = detail::minusInfinity;       // peak level minus integrated loudness
    float lra = 0.0f;                        // loudness range, LU
    std::array<float, kHistoryLength> history = detail::filledWith<kHistoryLength> (detail::minusInfinity); // short-term LUFS, oldest first
    int historyCount = 0;                    // valid entries at the front of history
};

struct SideSnapshot
{
    double secondsAnalysed = 0.0;   // non-silent audio analysed since the last reset
    SpectrumSnapshot average;       // accumulated since the last reset
    SpectrumSnapshot live;          // exponentially smoothed, 1.5 s time constant
    LoudnessSnapshot loudness;
};

struct AnalysisSnapshot
{
    SideSnapshot mix;
    SideSnapshot reference;
    std::uint32_t generation = 0;   // the publication that produced this snapshot; 0 = none yet
};

} // namespace meridon::analysis
