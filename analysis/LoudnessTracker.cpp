/*
 * Feeds audio in small chunks to a loudness meter and keeps its own power sum and peak beside it.
 * Chunks under the silence threshold still reach the meter but are left out of the sum and peak.
 * makeSnapshot combines both sources into crest factor, PLR and an ordered history.
 */
#include "analysis/LoudnessTracker.h"

#include "analysis/SpectrumAnalyser.h"

#include <algorithm>
#include <cmath>

namespace meridon::analysis
{

LoudnessTracker::LoudnessTracker()
{
    history.fill (detail::minusInfinity);
    lastSerial = meter.updateSerial;
}

void LoudnessTracker::prepare (double sampleRate) noexcept
{
    meter.prepare (sampleRate, 2);
    reset();
}

void LoudnessTracker::reset() noexcept
{
    meter.reset();
    // Must follow the meter's reset, or a serial changed by it would look like a finished block.
    lastSerial = meter.updateSerial;
    sumSquares = 0.0;
    sampleCount = 0;
    peak = 0.0f;
    history.fill (detail::minusInfinity);
    historyWrite = 0;
    historyCount = 0;
}

void LoudnessTracker::process (const float* left, const float* right, int numFrames) noexcept
{
    for (int start = 0; start < numFrames; start += chunkFrames)
    {
        const int c = std::min (chunkFrames, numFrames - start);
        const float* l = left + start;
        const float* r = right + start;

        // The meter sees silent chunks too: its own gates decide what counts.
        const float* channels[2] = { l, r };
        meter.process (channels, 2, c);

        float chunkPeak = 0.0f;
        double chunkSum = 0.0;
        for (int i = 0; i < c; ++i)
        {
            chunkPeak = std::max ({ chunkPeak, std::abs (l[i]), std::abs (r[i]) });
            chunkSum += (double) l[i] * l[i] + (double) r[i] * r[i];
        }

        // Mean square over both channels: a constant 0.0003 gives 9e-8 and is skipped, 0.0004
        // gives 1.6e-7 and counts.
        if (chunkSum / (2.0 * c) >= silenceThreshold)
        {
            sumSquares += chunkSum;
            sampleCount += 2 * (std::uint64_t) c;
            peak = std::max (peak, chunkPeak);
        }

        if (meter.updateSerial != lastSerial)
        {
            lastSerial = meter.updateSerial;
            history[(size_t) historyWrite] = meter.shortTermLufs;
            historyWrite = (historyWrite + 1) % kHistoryLength;
            historyCount = std::min (historyCount + 1, kHistoryLength);
        }
    }
}

LoudnessSnapshot LoudnessTracker::makeSnapshot() const noexcept
{
    LoudnessSnapshot s;
    float peakDb = detail::minusInfinity;

    if (sampleCount > 0)
    {
        peakDb = amplitudeToDb (peak);
        const float rmsDb = amplitudeToDb (std::sqrt (sumSquares / (double) sampleCount));
        s.crestDb = peakDb - rmsDb;
    }

    s.lra = meter.loudnessRange;

    // A peak of -1 dB and an integrated loudness of -14 LUFS give a PLR of 13.
    if (std::isfinite (peakDb) && std::isfinite (meter.integratedLufs))
        s.plr = peakDb - meter.integratedLufs;

    s.historyCount = historyCount;
    // historyWrite is the next slot, so the oldest entry lies historyCount slots behind it. Adding
    // the length keeps the index non-negative: 3 entries with historyWrite 3 start at slot 0, a
    // full ring with historyWrite 5 starts at slot 5.
    for (int i = 0; i < historyCount; ++i)
        s.history[(size_t) i] = history[(size_t) ((historyWrite + i - historyCount + kHistoryLength) % kHistoryLength)];

    return s;
}

} // namespace meridon::analysis
