/*
 * Declares the parameter layout factory, the IDs it registers and the helpers that turn raw floats
 * into switches and indices.
 */
#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace meridon
{

namespace ParamIDs
{
    inline constexpr const char* bypass = "bypass";
    inline constexpr const char* listenReference = "listenReference";
    inline constexpr const char* loudnessMatch = "loudnessMatch";
    inline constexpr const char* syncMode = "syncMode";
    inline constexpr const char* bandSolo = "bandSolo";
    inline constexpr const char* crossoverMode = "crossoverMode";
}

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

// How every reader interprets a raw (denormalised) parameter value.
inline bool isOn (float raw) noexcept { return raw >= 0.5f; }
inline bool isSyncMode (float raw) noexcept { return raw >= 0.5f; }
// A choice's raw value is its index as a float, not a 0 to 1 fraction: 2.0 gives 2.
inline int choiceIndex (float raw) noexcept { return juce::roundToInt (raw); }

} // namespace meridon
