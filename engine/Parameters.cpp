/*
 * Builds the parameter layout for an AudioProcessorValueTreeState: three switches and three
 * choices, registered under the ParamIDs strings with version hint 1. Saved state is matched by
 * those IDs, so changing one orphans its stored value.
 */
#include "engine/Parameters.h"

namespace meridon
{

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    using namespace juce;
    AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add (std::make_unique<AudioParameterBool> (ParameterID { ParamIDs::bypass, 1 }, "Bypass", false));

    layout.add (std::make_unique<AudioParameterBool> (
        ParameterID { ParamIDs::listenReference, 1 }, "Mix / Reference", false,
        AudioParameterBoolAttributes().withStringFromValueFunction (
            [] (bool on, int) { return String (on ? "Reference" : "Mix"); })));

    layout.add (std::make_unique<AudioParameterBool> (ParameterID { ParamIDs::loudnessMatch, 1 }, "Loudness Match", true));

    // The default index 1 is Sync. isSyncMode depends on this order, reading Free as 0 and Sync as
    // 1.
    layout.add (std::make_unique<AudioParameterChoice> (
        ParameterID { ParamIDs::syncMode, 1 }, "Reference Playback", StringArray { "Free", "Sync" }, 1,
        AudioParameterChoiceAttributes().withAutomatable (false)));

    // The raw value is the position in this list, 3 being High-mid, so inserting or reordering
    // entries changes what saved sessions select.
    layout.add (std::make_unique<AudioParameterChoice> (
        ParameterID { ParamIDs::bandSolo, 1 }, "Band Solo",
        StringArray { "Off", "Low", "Low-mid", "High-mid", "High" }, 0));

    layout.add (std::make_unique<AudioParameterChoice> (
        ParameterID { ParamIDs::crossoverMode, 1 }, "Band Solo Filters",
        StringArray { "Zero latency", "Linear phase" }, 0,
        AudioParameterChoiceAttributes().withAutomatable (false)));

    return layout;
}

} // namespace meridon
