#pragma once

#include <utility>

namespace meridon
{

/** Below -70 LUFS a loudness counts as absent. */
bool isUsableLoudness (float lufs) noexcept;

/** The loudness-match rule: the louder side is turned down by the difference, at most
    |limitDb|; (0, 0) unless both values are usable. Returns (mixDb, referenceDb). */
std::pair<float, float> loudnessMatchGains (float mixLufs, float referenceLufs, float limitDb) noexcept;

/** 10^(dB/20), with -100 dB and below giving 0. */
float decibelsToGain (float db) noexcept;

/** 20 log10(g), floored at -100 dB (also for g <= 0). */
float gainToDecibels (float gain) noexcept;

} // namespace meridon
