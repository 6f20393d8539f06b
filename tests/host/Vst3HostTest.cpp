/*
 * Loads the plug-in through JUCE's hosting layer and checks what a host can observe: identity,
 * program list, parameters, bus layouts, audio, saved state and latency. Each test builds its own
 * instances, so no settings carry over from one test to another. Several tests pick parameters by
 * index, and the table of parameter rows is what pins that order. The audio tests set the layout,
 * prepare, then process, and count bad samples to report them once at the end.
 */
#include "host/HostedPlugin.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <thread>

using travone::host::HostAutomation;
using travone::host::HostedPlugin;

// Compares the description the host holds with the live instance; the name has to agree in both.
TEST (Vst3Host, IdentityAsAHostSeesIt)
{
    HostedPlugin plugin;
    const auto& d = plugin.description();
    EXPECT_EQ (d.name, "Travone");
    EXPECT_EQ (d.manufacturerName, "Pomvel");
    EXPECT_EQ (d.version, "1.0.1");
    EXPECT_EQ (d.category, "Fx|Analyzer");
    EXPECT_EQ (d.pluginFormatName, "VST3");
    EXPECT_FALSE (d.isInstrument);
    EXPECT_EQ (d.numInputChannels, 2);
    EXPECT_EQ (d.numOutputChannels, 2);
    EXPECT_EQ (plugin->getName(), "Travone");
    EXPECT_FALSE (plugin->acceptsMidi());
    EXPECT_FALSE (plugin->producesMidi());
}

// The module's one program, as a host's preset menu and the SDK's validator read it through the
// raw unit interface: one list with one program, named.
TEST (Vst3Host, TheOneProgramHasAName)
{
    HostedPlugin plugin;
    // The hosting layer passes its VST3 client to this visitor during getExtensions. The component
    // pointer stays null if no such client is reported, and the test borrows it without releasing
    // it.
    struct ComponentOf : juce::ExtensionsVisitor
    {
        Steinberg::Vst::IComponent* component = nullptr;
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
    } visitor;
    plugin->getExtensions (visitor);
    ASSERT_NE (visitor.component, nullptr);

    // The unit interface is asked of the component itself. The reference it returns is given back
    // at the end of the test.
    const Steinberg::TUID unitInfoIid = INLINE_UID (0x3D4BD6B5, 0x913A4FD2, 0xA886E768, 0xA5EB92C1);
    Steinberg::Vst::IUnitInfo* units = nullptr;
    ASSERT_EQ (visitor.component->queryInterface (unitInfoIid, reinterpret_cast<void**> (&units)), Steinberg::kResultOk);
    ASSERT_NE (units, nullptr);

    ASSERT_EQ (units->getProgramListCount(), 1);
    Steinberg::Vst::ProgramListInfo list {};
    ASSERT_EQ (units->getProgramListInfo (0, list), Steinberg::kResultOk);
    ASSERT_EQ (list.programCount, 1);
    Steinberg::Vst::String128 name {};
    ASSERT_EQ (units->getProgramName (list.id, 0, name), Steinberg::kResultOk);
    // VST3 strings are UTF-16, so the buffer is cast to JUCE's UTF-16 character type before the
    // comparison.
    EXPECT_EQ (juce::String (juce::CharPointer_UTF16 (reinterpret_cast<juce::CharPointer_UTF16::CharType*> (name))), "Default");
    units->release();
}

TEST (Vst3Host, ParametersWithNamesDefaultsAndTexts)
{
    HostedPlugin plugin;
    struct Row { const char* name; const char* defaultText; std::vector<const char*> texts; };
    // Row order is parameter index order. A null default text skips the check of the default's
    // text, and an empty list skips the check of the choices.
    const std::vector<Row> rows {
        { "Bypass", nullptr, {} },
        { "Mix / Reference", "Mix", { "Mix", "Reference" } },
        { "Loudness Match", nullptr, {} },
        { "Reference Playback", "Sync", { "Free", "Sync" } },
        { "Band Solo", "Off", { "Off", "Low", "Low-mid", "High-mid", "High" } },
        { "Band Solo Filters", "Zero latency", { "Zero latency", "Linear phase" } },
    };
    const auto& params = plugin->getParameters();
    ASSERT_EQ (params.size(), (int) rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        auto* p = params[(int) i];
        SCOPED_TRACE (rows[i].name);
        EXPECT_EQ (p->getName (100), rows[i].name);
        if (rows[i].defaultText != nullptr)
        {
            EXPECT_EQ (p->getText (p->getDefaultValue(), 100), rows[i].defaultText);
        }
        const auto n = rows[i].texts.size();
        // Choices are spread evenly over the normalised range: five texts are read at 0, 0.25,
        // 0.5, 0.75 and 1, two at 0 and 1. With no texts the body does not run, so the unsigned n
        // - 1 is not evaluated for zero.
        for (size_t k = 0; k < n; ++k)
            EXPECT_EQ (p->getText ((float) k / (float) (n - 1), 100), rows[i].texts[k]);
    }
    EXPECT_FLOAT_EQ (params[0]->getDefaultValue(), 0.0f);
    EXPECT_FLOAT_EQ (params[2]->getDefaultValue(), 1.0f);
    EXPECT_FLOAT_EQ (params[3]->getDefaultValue(), 1.0f);
    EXPECT_EQ (plugin->getBypassParameter(), params[0]);
}

TEST (Vst3Host, LayoutsAcceptedAndRefused)
{
    using Set = juce::AudioChannelSet;
    struct Case { Set in, out; bool ok; };
    // Equal channel counts on both sides are accepted, a change between mono and stereo is
    // refused. A new instance for each case keeps one layout request from affecting the next.
    for (const auto& c : { Case { Set::mono(), Set::mono(), true }, Case { Set::stereo(), Set::stereo(), true },
                           Case { Set::mono(), Set::stereo(), false }, Case { Set::stereo(), Set::mono(), false } })
    {
        HostedPlugin plugin;
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.in);
        layout.outputBuses.add (c.out);
        EXPECT_EQ (plugin->setBusesLayout (layout), c.ok) << c.in.getDescription() << " -> " << c.out.getDescription();
    }
}

// Sample rates x block sizes, with shorter blocks mixed in as hosts send them, mono and stereo.
TEST (Vst3Host, BitExactPassThrough)
{
    for (const int channels : { 2, 1 })
    {
        for (const double rate : { 44100.0, 48000.0, 96000.0 })
        {
            for (const int block : { 1, 64, 250, 512, 4096 })
            {
                HostedPlugin plugin;
                // The layout is changed before prepareToPlay, since buses must not change on a
                // prepared processor.
                if (channels == 1)
                {
                    juce::AudioProcessor::BusesLayout mono;
                    mono.inputBuses.add (juce::AudioChannelSet::mono());
                    mono.outputBuses.add (juce::AudioChannelSet::mono());
                    ASSERT_TRUE (plugin->setBusesLayout (mono));
                }
                plugin->prepareToPlay (rate, block);

                // The seed depends on block size and channel count, so a failing combination
                // repeats with the same noise; 64 samples in stereo gives 450.
                std::mt19937 rng (static_cast<unsigned> (block * 7 + channels));
                std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
                // Three full blocks' worth cannot be reached before the third round, so the short
                // block occurs at every size. Small sizes run for at least 6000 samples, 4096 for
                // at least 12288.
                const int total = std::max (block * 3, 6000);
                int done = 0, mismatches = 0, nonNormal = 0, round = 0;
                juce::MidiBuffer midi;
                while (done < total)
                {
                    // Every third block is shorter than prepared.
                    int n = (round++ % 3 == 2) ? std::max (1, block / 3 + 1) : block;
                    // The short length is 22 for 64, 84 for 250 and 1366 for 4096; for 1 it is
                    // still 1. The length must not exceed what prepareToPlay was told.
                    n = std::min (n, block);
                    juce::AudioBuffer<float> in (channels, n);
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < n; ++i)
                            in.setSample (c, i, dist (rng));
                    // Processing works in place, so the input is kept in a separate copy to
                    // compare against.
                    auto out = in;
                    plugin->processBlock (out, midi);
                    for (int c = 0; c < channels; ++c)
                        for (int i = 0; i < n; ++i)
                        {
                            const float v = out.getSample (c, i);
                            // The comparison has no tolerance: a gain of almost 1 or a delay of
                            // one sample would show up here.
                            mismatches += (v != in.getSample (c, i)) ? 1 : 0;
                            nonNormal += (! std::isfinite (v) || std::fpclassify (v) == FP_SUBNORMAL) ? 1 : 0;
                        }
                    done += n;
                }
                plugin->releaseResources();
                EXPECT_EQ (mismatches, 0) << channels << " ch, " << rate << " Hz, block " << block;
                EXPECT_EQ (nonNormal, 0);
            }
        }
    }
}

TEST (Vst3Host, StateRoundTripIntoAFreshInstance)
{
    // The bytes outlive the instance that wrote them, so the second instance can get the values
    // from nowhere else.
    juce::MemoryBlock state;
    {
        HostedPlugin a;
        auto& params = a->getParameters();
        // Five choices make 0.75 * 4 = 3, the index of "High-mid". Both values set here differ
        // from the defaults, so an instance that ignored the state would fail.
        params[4]->setValueNotifyingHost (0.75f); // Band Solo: High-mid
        params[2]->setValueNotifyingHost (0.0f);  // Loudness Match off
        a->getStateInformation (state);
    }
    ASSERT_GT (state.getSize(), 0u);
    HostedPlugin b;
    b->setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (b->getParameters()[4]->getText (b->getParameters()[4]->getValue(), 100), "High-mid");
    EXPECT_FLOAT_EQ (b->getParameters()[2]->getValue(), 0.0f);
}

// The reported latency follows "Band Solo Filters" within one 50 ms timer tick, before any audio.
TEST (Vst3Host, LatencyFollowsTheCrossoverModeWithinATimerTick)
{
    HostedPlugin plugin (48000.0, 512);
    plugin->prepareToPlay (48000.0, 512);
    EXPECT_EQ (plugin->getLatencySamples(), 0);

    auto* mode = plugin->getParameters()[5];
    ASSERT_EQ (mode->getName (100), "Band Solo Filters");
    mode->setValueNotifyingHost (1.0f);
    // The two seconds are an upper bound for slow machines; the loop ends as soon as the latency
    // changes. The message loop has to run while waiting, as no audio is processed here.
    const auto until = juce::Time::getMillisecondCounter() + 2000;
    while (plugin->getLatencySamples() == 0 && juce::Time::getMillisecondCounter() < until)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    // A symmetric kernel delays by (4095 - 1) / 2 = 2047 samples.
    EXPECT_EQ (plugin->getLatencySamples(), 2047) << "half of the 4095-tap kernel at 48 kHz";

    // The way back is checked too: the latency must return to zero.
    mode->setValueNotifyingHost (0.0f);
    const auto back = juce::Time::getMillisecondCounter() + 2000;
    while (plugin->getLatencySamples() != 0 && juce::Time::getMillisecondCounter() < back)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    EXPECT_EQ (plugin->getLatencySamples(), 0);
}

// Hosts automate parameters from their own threads while the audio thread processes; the
// processor must stay finite and free of denormals whatever the order of events.
TEST (Vst3Host, ParametersChangedFromAnotherThreadWhileProcessing)
{
    HostedPlugin plugin (48000.0, 256);
    plugin->prepareToPlay (48000.0, 256);
    // Declared after the plug-in it uses, so it would also be destroyed before it without the
    // explicit reset below.
    auto automation = std::make_unique<HostAutomation> (plugin, std::chrono::microseconds (200));

    std::mt19937 rng (5);
    std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
    juce::MidiBuffer midi;
    int nonNormal = 0;
    // 2000 blocks of 256 samples are about 10.7 seconds of audio at 48 kHz.
    for (int b = 0; b < 2000; ++b)
    {
        juce::AudioBuffer<float> buffer (2, 256);
        // Blocks 0 to 49 carry noise, 50 to 99 silence, and so on. Each stretch is 12800 samples,
        // about 267 ms, long enough for decaying filter state to drift towards denormals.
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
                buffer.setSample (c, i, (b / 50) % 2 == 0 ? dist (rng) : 0.0f); // noise, then silence for filters to decay in
        plugin->processBlock (buffer, midi);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 256; ++i)
            {
                const float v = buffer.getSample (c, i);
                // Exact zero is not subnormal, so silent output passes; infinities, NaNs and
                // denormals are counted.
                nonNormal += (! std::isfinite (v) || std::fpclassify (v) == FP_SUBNORMAL) ? 1 : 0;
            }
    }
    // Ends the automation after the last block and before the plug-in goes out of scope.
    automation.reset();
    EXPECT_EQ (nonNormal, 0);
}
