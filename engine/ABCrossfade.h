#pragma once

#include <utility>

namespace meridon
{

/** Equal-power switch between the mix and the reference, one step per output sample.

    Audio thread only (and prepare while audio is stopped). The processor writes target directly
    once per block: length to hear the reference, 0 to hear the mix. */
class ABCrossfade
{
public:
    /** length = max(1, round(sampleRate * ms / 1000)); a target above 0 moves to the new length,
        and the position snaps to the target. */
    void prepare (double sampleRate, double ms) noexcept;

    /** Moves one step toward target and returns (mixGain, referenceGain). */
    std::pair<float, float> next() noexcept;

    /** Jumps to the target at once (offline rendering). */
    void snapToTarget() noexcept;

    /** mixGain = cos, referenceGain = sin of position / length * pi / 2. */
    void updateGains() noexcept;

    int length = 720;     // samples of a complete switch
    int position = 0;     // 0 = mix only, length = reference only
    int target = 0;       // 0 (mix) or length (reference)
    float mixGain = 1.0f;
    float referenceGain = 0.0f;
};

} // namespace meridon
