#pragma once

// Helpers for the tests of the editor's controls: counting host gestures, synthesized mouse
// presses, clicks through a real window under X, and a prepared processor playing a reference.

#include "engine/MeridonProcessor.h"
#include "support/ProcessorTestSupport.h"
#include "references/ReferenceTestFiles.h"
#include "support/TestSignals.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace meridon::test
{

/** Counts the gestures and value changes a host would see for one parameter. */
class GestureCounter : private juce::AudioProcessorParameter::Listener
{
public:
    explicit GestureCounter (juce::AudioProcessorParameter& p) : param (p) { param.addListener (this); }
    ~GestureCounter() override { param.removeListener (this); }

    int begins = 0, ends = 0, changes = 0;

    /** Exactly n complete gestures with one value change each, and none left open. */
    void expectCompleteGestures (int n) const
    {
        EXPECT_EQ (begins, n);
        EXPECT_EQ (ends, n);
        EXPECT_EQ (changes, n);
    }

private:
    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begins : ends); }

    juce::AudioProcessorParameter& param;
};

inline juce::RangedAudioParameter& param (MeridonProcessor& p, const char* id)
{
    auto* result = p.parameters.getParameter (id);
    jassert (result != nullptr);
    return *result;
}

using travone::test::setRaw;

inline float raw (MeridonProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue (id)->load();
}

/** Host automation: the value is set on another thread, as a host's automation would. */
inline void automateFromHostThread (MeridonProcessor& p, const char* id, float value)
{
    std::thread host ([&] { setRaw (p, id, value); });
    host.join();
}

/** A press of the given buttons at a local position, delivered straight to mouseDown. */
inline void pressAt (juce::Component& c, juce::Point<float> position,
                     juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    juce::MouseEvent e (juce::Desktop::getInstance().getMainMouseSource(), position, mods, juce::MouseInputSource::defaultPressure,
                        juce::MouseInputSource::defaultOrientation, juce::MouseInputSource::defaultRotation,
                        juce::MouseInputSource::defaultTiltX, juce::MouseInputSource::defaultTiltY, &c, &c, now, position,
                        now, 1, false);
    c.mouseDown (e);
}

/** A top-level window under X holding one component at (0, 0), so that clicks travel the
    framework's own mouse path (hover, press, release, focus) as a user's do. */
class DesktopWindow
{
public:
    DesktopWindow (juce::Component& content, int w, int h) : component (content)
    {
        component.setBounds (0, 0, w, h);
        component.addToDesktop (0);
        component.setVisible (true);
        dispatchFor (50);
    }

    ~DesktopWindow() { component.removeFromDesktop(); }

    /** A left click (press and release) at a position in the window. */
    void clickAt (juce::Point<float> position)
    {
        auto* peer = component.getPeer();
        ASSERT_NE (peer, nullptr);
        const auto t = juce::Time::currentTimeMillis();
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position,
                                juce::ModifierKeys (juce::ModifierKeys::leftButtonModifier),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t + 1);
        peer->handleMouseEvent (juce::MouseInputSource::InputSourceType::mouse, position, juce::ModifierKeys(),
                                juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation, t + 2);
        dispatchFor (10);
    }

    /** A click at the centre of a child (or any descendant) of the window's component. */
    void clickOn (juce::Component& child)
    {
        clickAt (component.getLocalArea (&child, child.getLocalBounds()).toFloat().getCentre());
    }

    static void dispatchFor (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); }

private:
    juce::Component& component;
};

/** The file of a reference for the running test, in a folder of its own (tests run in parallel). */
inline juce::File writeTestReference (const juce::String& name, const juce::AudioBuffer<float>& audio, double rate)
{
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    auto file = travone::test::freshFolder (juce::String ("ui-") + info->test_suite_name() + "-" + info->name())
                    .getChildFile (name);
    EXPECT_TRUE (travone::test::writeWav (file, audio, rate, 24));
    return file;
}

/** Runs blocks of the given audio (repeated as needed) through the processor. */
inline void processAudio (MeridonProcessor& p, const juce::AudioBuffer<float>& source, int totalSamples, int block = 512)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> b (2, block);
    for (int done = 0; done < totalSamples; done += block)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < block; ++i)
                b.setSample (c, i, source.getSample (c % source.getNumChannels(), (done + i) % source.getNumSamples()));
        p.processBlock (b, midi);
    }
}

} // namespace meridon::test
