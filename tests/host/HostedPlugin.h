#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>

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

/** A host's automation: from its own thread, random values for every parameter but the crossover
    mode (whose changes reload kernels), one every `interval`, until destroyed. */
class HostAutomation
{
public:
    HostAutomation (HostedPlugin& plugin, std::chrono::microseconds interval)
        : thread ([&plugin, interval, this] {
              std::mt19937 rng (3);
              std::uniform_real_distribution<float> dist (0.0f, 1.0f);
              auto& params = plugin->getParameters();
              while (! stop.load())
              {
                  params[(int) (rng() % 5)]->setValueNotifyingHost (dist (rng));
                  std::this_thread::sleep_for (interval);
              }
          })
    {
    }

    ~HostAutomation()
    {
        stop = true;
        thread.join();
    }

private:
    std::atomic<bool> stop { false };
    std::thread thread;
};

} // namespace travone::host
