#pragma once

// Test access to the waveform view's gesture and control state, the real audio files it shows,
// and synthesized mouse events.

#include "references/ReferenceTestFiles.h"
#include "support/TestSignals.h"
#include "ui/WaveformView.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace meridon::ui
{

struct WaveformViewProbe
{
    WaveformView& v;

    juce::Rectangle<int> titleArea() const { return v.titleArea; }
    juce::Rectangle<int> waveformArea() const { return v.waveformArea; }
    juce::Rectangle<int> controlsArea() const { return v.controlsArea; }
    double xToSeconds (float x) const { return v.xToSeconds (x); }
    float secondsToX (double s) const { return v.secondsToX (s); }
    WaveformView::DragMode hitTestLoop (juce::Point<float> p) const { return v.hitTestLoop (p); }
    WaveformView::DragMode dragMode() const { return v.dragMode; }
    LoopRegion previewLoop() const { return v.previewLoop; }

    WaveformView::IconButton& play() const { return *v.playButton; }
    WaveformView::Segmented& selector() const { return *v.syncSelector; }
    juce::ToggleButton& loop() const { return v.loopToggle; }
    juce::TextButton& align() const { return v.alignButton; }
    WaveformView::MarkerButton& marker (int i) const { return *v.markerButtons[(size_t) i]; }

    void updateControls() const { v.updateControls(); }
    juce::String statusText() const { return v.transportStatusText(); }
    juce::PopupMenu contextMenu() const { return v.createContextMenu(); }
    juce::PopupMenu markerMenu (int slot) const { return v.createMarkerMenu (slot); }
    juce::PopupMenu alignmentMenu() const { return v.createAlignmentMenu(); }
    void contextChosen (int result, const juce::Uuid& id) const { v.contextMenuChosen (result, id); }
    void markerChosen (int result, const juce::Uuid& id, int slot) const { v.markerMenuChosen (result, id, slot); }
    void alignmentChosen (int result) const { v.alignmentMenuChosen (result); }
};

} // namespace meridon::ui

namespace travone::test
{

/** A mouse event as the framework would deliver it to `target` (positions in target's space). */
inline juce::MouseEvent mouseEvent (juce::Component& target, juce::Point<float> position, juce::Point<float> downPosition,
                                    juce::ModifierKeys mods, juce::Component* eventComponent = nullptr)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), position, mods,
                             juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f,
                             eventComponent != nullptr ? eventComponent : &target, &target, now, downPosition, now, 1,
                             position != downPosition);
}

inline const juce::ModifierKeys leftButton { juce::ModifierKeys::leftButtonModifier };
inline const juce::ModifierKeys rightButton { juce::ModifierKeys::rightButtonModifier };

/** Press, move through the midpoint and release, as one gesture of the given button. */
inline void dragOn (juce::Component& c, juce::Point<float> from, juce::Point<float> to, juce::ModifierKeys mods = leftButton)
{
    c.mouseDown (mouseEvent (c, from, from, mods));
    if (to != from)
    {
        c.mouseDrag (mouseEvent (c, (from + to) / 2.0f, from, mods));
        c.mouseDrag (mouseEvent (c, to, from, mods));
    }
    c.mouseUp (mouseEvent (c, to, from, mods)); // a release carries the button that went up
}

inline void clickOn (juce::Component& c, juce::Point<float> at, juce::ModifierKeys mods = leftButton)
{
    dragOn (c, at, at, mods);
}

/** Writes a WAV of the audio, adds it to the library and waits until it is decoded. */
inline bool addDecodedReference (meridon::ReferenceLibrary& library, const juce::String& name,
                                 const juce::AudioBuffer<float>& audio, double rate)
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto folder = juce::String ("waveform-") + test->test_suite_name() + "-" + test->name() + "-" + name;
    auto file = freshFolder (juce::File::createLegalFileName (folder)).getChildFile (name + ".wav");
    if (! writeWav (file, audio, rate, 24))
        return false;
    library.addFiles ({ file });
    const auto index = library.entries.size() - 1;
    return dispatchUntil ([&] { return library.entries[index].audio != nullptr && library.entries[index].overview != nullptr; });
}

/** Popup menus open now: each is a modal component while it shows. */
inline int openMenus()
{
    return juce::ModalComponentManager::getInstance()->getNumModalComponents();
}

/** Picks an item of the open popup menu with the keyboard: `downs` presses of the down key,
    then return, and lets the message loop deliver the choice. */
inline bool chooseInOpenMenu (int downs)
{
    auto* menu = juce::Component::getCurrentlyModalComponent();
    if (menu == nullptr)
        return false;
    for (int i = 0; i < downs; ++i)
        menu->keyPressed (juce::KeyPress (juce::KeyPress::downKey));
    menu->keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    dispatchFor (50);
    return true;
}

} // namespace travone::test
