/*
 * Works out how far the louder of mix and reference is turned down, and converts between decibels
 * and linear gain with a shared floor of -100 dB.
 */
#include "engine/LoudnessMatch.h"

#include <cmath>

namespace meridon
{

bool isUsableLoudness (float lufs) noexcept
{
    return std::isfinite (lufs) && lufs > -70.0f;
}

std::pair<float, float> loudnessMatchGains (float mixLufs, float referenceLufs, float limitDb) noexcept
{
    if (! isUsableLoudness (mixLufs) || ! isUsableLoudness (referenceLufs))
        return { 0.0f, 0.0f };

    // A mix at -9 LUFS against a reference at -14 LUFS with a limit of 30 gives (-5, 0).
    const float d = std::fmin (std::fabs (limitDb), std::fabs (mixLufs - referenceLufs));
    if (mixLufs > referenceLufs)
        return { -d, 0.0f };
    if (referenceLufs > mixLufs)
        return { 0.0f, -d };
    return { 0.0f, 0.0f };
}

float decibelsToGain (float db) noexcept
{
    return db > -100.0f ? std::pow (10.0f, db * 0.05f) : 0.0f;
}

float gainToDecibels (float gain) noexcept
{
    return gain > 0.0f ? std::fmax (-100.0f, 20.0f * std::log10 (gain)) : -100.0f;
}

} // namespace meridon
