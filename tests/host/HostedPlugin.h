#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <memory>

namespace travone::host
{

/** The built Travone.vst3, loaded through JUCE's VST3 hosting as a host loads it. */
class HostedPlugin
{
public:
    HostedPlugin (double sampleRate = 48000.0, int blockSize = 512);
    ~HostedPlugin();

    juce::AudioPluginInstance* operator->() const noexcept { return instance.get(); }
    juce::AudioPluginInstance& get() const noexcept { return *instance; }
    const juce::PluginDescription& description() const noexcept { return desc; }

    /** The bundle folder (Travone.vst3) next to the module binary this test was built with. */
    static juce::File bundle();

private:
    juce::PluginDescription desc;
    std::unique_ptr<juce::AudioPluginInstance> instance;
};

/** The plug-in's own state inside the block JUCE's VST3 hosting saves (its IComponent child),
    or nothing when the block does not hold one. */
std::unique_ptr<juce::XmlElement> pluginStateXml (HostedPlugin& plugin);

} // namespace travone::host
