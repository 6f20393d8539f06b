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

/** Segment texts of the band-solo selector; index i is the "bandSolo" value segment i stands for. */
extern const juce::StringArray bandNames;

/** The header strip that solos one frequency band on mix and reference ("bandSolo") and switches
    the band filters to linear phase ("crossoverMode"). It shows what the parameters report and
    changes them only through its attachments, one complete gesture per change.

    Message thread only; host automation arrives through the attachments. */
class BandSoloBar : public juce::Component,
                    public juce::SettableTooltipClient
{
public:
    explicit BandSoloBar (MeridonProcessor& processor);
    ~BandSoloBar() override;

    /** The number keys: k selects band k, the selected band's key or 0 turns band solo off. */
    void selectBand (int k);

    void mouseDown (const juce::MouseEvent& e) override;
    void paint (juce::Graphics& g) override;
    void resized() override;

    int getCurrentBand() const noexcept { return currentBand; }
    juce::ToggleButton& getLinearPhaseToggle() noexcept { return linearPhaseToggle; }

    /** The tooltip of the "Linear phase" switch, with the linear-phase latency at 48 kHz. */
    static juce::String linearPhaseTooltip();

private:
    juce::RangedAudioParameter* bandParam = nullptr;
    juce::ParameterAttachment attachment;
    int currentBand = 0;
    juce::ToggleButton linearPhaseToggle;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> crossoverAttachment;

    juce::Rectangle<float> segmentArea() const;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BandSoloBar)
};

} // namespace meridon::ui
