#pragma once

#include "analysis/AnalysisSnapshot.h"
#include "engine/LoudnessMeter.h"

#include <array>
#include <cstdint>

namespace meridon::analysis
{

/** Dynamics statistics of one side since its last reset: a two-channel loudness meter (integrated
    loudness, range, short-term readings), the sample peak and RMS of the non-silent audio, and a
    60 s history of short-term loudness, one entry per completed 100 ms meter block.

    Threading: analysis thread only; nothing here allocates after construction. */
class LoudnessTracker
{
public:
    LoudnessTracker();

    /** Prepares the meter for the rate and two channels, then resets. */
    void prepare (double sampleRate) noexcept;

    /** Restarts every statistic; the reset itself adds no history entry. */
    void reset() noexcept;

    /** Feeds frames of both channels, in chunks of 1024 frames counted from the start of the call. */
    void process (const float* left, const float* right, int numFrames) noexcept;

    LoudnessSnapshot makeSnapshot() const noexcept;

    static constexpr int chunkFrames = 1024;
    static constexpr double silenceThreshold = 1.0e-7;

    LoudnessMeter meter;
    int lastSerial = 0;
    double sumSquares = 0.0;
    std::uint64_t sampleCount = 0;
    float peak = 0.0f;
    std::array<float, kHistoryLength> history {};
    int historyWrite = 0;
    int historyCount = 0;
};

} // namespace meridon::analysis
