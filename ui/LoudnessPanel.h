#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace meridon
{
class MeridonProcessor;
}

namespace meridon::ui
{

/** The box beside the mix/reference switch: integrated and short-term loudness of mix and
    reference, one status line on what loudness matching does, the Match switch
    ("loudnessMatch") and Reset, which restarts the mix's integrated measurement.

    Message thread only. It polls the processor's readings every 66 ms and repaints only when a
    displayed value changed; painting uses only what the last poll decided to show. */
class LoudnessPanel : public juce::Component,
                      public juce::Timer
{
public:
    /** What the panel displays: loudness and gains rounded to 0.1, and three flags. */
    struct Shown
    {
        float mixShortTerm = 0.0f;
        float mixIntegrated = 0.0f;
        float referenceShortTerm = 0.0f;
        float referenceIntegrated = 0.0f;
        float mixGainDb = 0.0f;
        float referenceGainDb = 0.0f;
        bool referenceReady = false;
        bool matchOn = false;
        bool matchUsesLoop = false;

        /** Float comparison field by field: a NaN never equals anything, so it always counts
            as a change. */
        bool sameAs (const Shown& other) const noexcept;
    };

    struct Status
    {
        juce::String text;
        juce::Colour colour;
    };

    explicit LoudnessPanel (MeridonProcessor& processor);
    ~LoudnessPanel() override;

    /** x rounded to 0.1, halves away from zero; a value that is not finite is kept. */
    static float roundToTenth (float x);

    /** The status line for what is shown: the first rule that applies. */
    static Status statusFor (const Shown& shown);

    /** The status text as the panel draws it in a strip of the given width: the status font,
        wrapped at word boundaries (the longest texts take two lines). */
    static juce::TextLayout layoutStatus (const Status& status, const juce::Font& font, float width);

    /** The status strip at the bottom of the panel, and the font its text is drawn in. */
    juce::Rectangle<float> statusArea() const;
    juce::Font statusFont() const;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The poll: reads the readings and the switch, stores and repaints only on a change. */
    void timerCallback() override;

    const Shown& getShown() const noexcept { return shown; }
    juce::ToggleButton& getMatchToggle() noexcept { return matchToggle; }
    juce::TextButton& getResetButton() noexcept { return resetButton; }

    static constexpr int pollIntervalMs = 66;

private:
    MeridonProcessor& processor;
    juce::ToggleButton matchToggle;
    juce::TextButton resetButton;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> matchAttachment;
    Shown shown;

    void drawRow (juce::Graphics& g, juce::Rectangle<float> block, const juce::String& label, juce::Colour colour,
                  float largeValue, const juce::String& unitLabel, float shortTermValue) const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LoudnessPanel)
};

} // namespace meridon::ui
