/*
 * Loads the built VST3 bundle through JUCE's hosting and extracts the plug-in's own state from
 * what the host side saves. The constructor scans the bundle, takes the first type found and
 * creates the instance; if either step fails it records a test failure and throws, so a
 * constructed object has an instance.
 */
#include "host/HostedPlugin.h"

namespace travone::host
{

juce::File HostedPlugin::bundle()
{
#if JUCE_WINDOWS
    // JUCE 7's Windows VST3 host loads the module file itself, Travone.vst3\Contents\x86_64-win\Travone.vst3.
    return juce::File (TRAVONE_VST3_BINARY);
#else
    // TRAVONE_VST3_BINARY is Travone.vst3/Contents/<arch>/Travone.so
    return juce::File (TRAVONE_VST3_BINARY).getParentDirectory().getParentDirectory().getParentDirectory();
#endif
}

HostedPlugin::HostedPlugin (double sampleRate, int blockSize)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle().getFullPathName());
    if (types.isEmpty())
    {
        ADD_FAILURE() << "no plug-in found in " << bundle().getFullPathName();
        throw std::runtime_error ("plug-in not found");
    }
    // Copied because the array deletes its descriptions when the constructor ends.
    desc = *types[0];

    juce::String error;
    instance = format.createInstanceFromDescription (desc, sampleRate, blockSize, error);
    if (instance == nullptr)
    {
        ADD_FAILURE() << "could not create the plug-in: " << error;
        throw std::runtime_error ("plug-in not created");
    }
}

HostedPlugin::~HostedPlugin() = default;

std::unique_ptr<juce::XmlElement> pluginStateXml (HostedPlugin& plugin)
{
    juce::MemoryBlock b;
    plugin->getStateInformation (b);
    auto host = juce::AudioProcessor::getXmlFromBinary (b.getData(), (int) b.getSize());
    // The state is wrapped twice: the IComponent text decodes to bytes that are themselves XML in
    // JUCE's binary form.
    if (host == nullptr || host->getChildByName ("IComponent") == nullptr)
        return {};
    juce::MemoryBlock ours;
    ours.fromBase64Encoding (host->getChildByName ("IComponent")->getAllSubText());
    return juce::AudioProcessor::getXmlFromBinary (ours.getData(), (int) ours.getSize());
}

} // namespace travone::host
