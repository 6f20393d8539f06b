#pragma once

#include <atomic>
#include <limits>

namespace meridon
{

/** Values the audio thread publishes once per processed block for the editor, each a relaxed
    atomic on its own (no field has to agree with another), plus the mix-meter reset request. */
struct UiReadings
{
    static constexpr float noValue = -std::numeric_limits<float>::infinity();

    std::atomic<bool> resetMixRequest { false };
    std::atomic<float> mixShortTermLufs { noValue };
    std::atomic<float> mixIntegratedLufs { noValue };
    std::atomic<float> referenceShortTermLufs { noValue };
    std::atomic<float> referenceIntegratedLufs { noValue };
    std::atomic<float> mixGainDb { 0.0f };
    std::atomic<float> referenceGainDb { 0.0f };
    std::atomic<bool> referenceReady { false };
    std::atomic<bool> matchUsesLoop { false };
};

} // namespace meridon
