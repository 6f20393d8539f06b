#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace meridon::ui
{

/** The two-sided mix/reference switch: MIX on the left, REFERENCE on the right, with a highlight
    that slides under the side that plays. A view of the boolean "listenReference" parameter: it
    shows what the parameter reports and changes it only through its attachment, one complete
    gesture per change.

    Message thread only. Host automation from another thread arrives through the attachment,
    which forwards it to the message thread. */
class ABToggle : public juce::Component,
                 public juce::Timer
{
public:
    explicit ABToggle (juce::RangedAudioParameter& listenReference);
    ~ABToggle() override;

    /** The REFERENCE side's sub-label; empty means no active reference. Repaints only on a change. */
    void setReferenceName (const juce::String& name);

    /** Switches to the side that is not playing (the editor's space bar). */
    void toggle();

    void setShowingReference (bool reference);

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    std::unique_ptr<juce::AccessibilityHandler> createAccessibilityHandler() override;

    /** One step of the slide: 35 % of the remaining distance, snapping and stopping when close. */
    void timerCallback() override;

    bool isShowingReference() const noexcept { return showingReference; }
    float getSlidePosition() const noexcept { return slidePosition; }
    const juce::String& getReferenceName() const noexcept { return referenceName; }

    static constexpr int slideIntervalMs = 16;

private:
    juce::RangedAudioParameter& parameter;
    juce::ParameterAttachment attachment;
    bool showingReference = false;
    juce::String referenceName;
    float slidePosition = 0.0f;

    void parameterChanged (float value);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ABToggle)
};

} // namespace meridon::ui
