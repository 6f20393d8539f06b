// Compiled into every program that links the editor (an interface source of travone_ui), so the
// processor's virtual createEditor is defined even though the processor's library sits below the
// editor's and a static link would not look back for it.
#include "ui/MeridonEditor.h"

juce::AudioProcessorEditor* meridon::MeridonProcessor::createEditor()
{
    return new MeridonEditor (*this);
}
