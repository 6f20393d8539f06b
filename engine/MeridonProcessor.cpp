#include "engine/MeridonProcessor.h"

#include <algorithm>
#include <cmath>

namespace meridon
{

MeridonProcessor::MeridonProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, "MeridonState", createParameterLayout())
{
    bypassParam = parameters.getRawParameterValue (ParamIDs::bypass);
    listenReferenceParam = parameters.getRawParameterValue (ParamIDs::listenReference);
    loudnessMatchParam = parameters.getRawParameterValue (ParamIDs::loudnessMatch);
    syncModeParam = parameters.getRawParameterValue (ParamIDs::syncMode);
    bandSoloParam = parameters.getRawParameterValue (ParamIDs::bandSolo);
    crossoverModeParam = parameters.getRawParameterValue (ParamIDs::crossoverMode);

    startTimer (50);
}

MeridonProcessor::~MeridonProcessor()
{
    stopTimer();
    cancelPendingUpdate();
    masterReference.clear();
}

juce::AudioProcessorParameter* MeridonProcessor::getBypassParameter() const
{
    return parameters.getParameter (ParamIDs::bypass);
}

juce::AudioProcessorEditor* MeridonProcessor::createEditor()
{
    return new juce::GenericAudioProcessorEditor (*this);
}

bool MeridonProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

void MeridonProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    currentSampleRate = sampleRate;
    chunkSize = std::max (256, maximumExpectedSamplesPerBlock);

    if (referenceBuffer.getNumChannels() != 2 || referenceBuffer.getNumSamples() != chunkSize)
        referenceBuffer.setSize (2, chunkSize);

    publishedSampleRate.exchange (sampleRate);

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
        prepareLibrary (sampleRate);
    else
        triggerAsyncUpdate();
}

void MeridonProcessor::handleAsyncUpdate()
{
    prepareLibrary (publishedSampleRate.load());
}

void MeridonProcessor::prepareLibrary (double)
{
    // The reference library is not part of the processor yet; a rate change has nothing to reload.
}

void MeridonProcessor::timerCallback()
{
}

int MeridonProcessor::requestedSoloBand() const noexcept
{
    return choiceIndex (bandSoloParam->load (std::memory_order_relaxed)) - 1;
}

void MeridonProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    midi.clear();
    process (buffer, false);
}

void MeridonProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    midi.clear();
    process (buffer, true);
}

void MeridonProcessor::process (juce::AudioBuffer<float>& buffer, bool)
{
    juce::ScopedNoDenormals noDenormals;

    const int numSamples = buffer.getNumSamples();
    for (int ch = getTotalNumInputChannels(); ch < std::min (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, numSamples);

    const int numChannels = std::min ({ 2, buffer.getNumChannels(), getTotalNumOutputChannels() });
    if (numSamples == 0 || numChannels <= 0 || chunkSize == 0)
        return;

    // The audio path beyond pass-through arrives with the engine's building blocks.
}

void MeridonProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree copy;
    {
        const juce::ScopedLock sl (stateLock);
        copy = parameters.copyState();
    }

    copy.setProperty ("stateVersion", 1, nullptr);
    for (auto old = copy.getChildWithName ("References"); old.isValid(); old = copy.getChildWithName ("References"))
        copy.removeChild (old, nullptr);

    copy.appendChild (juce::ValueTree ("References"), nullptr);

    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

void MeridonProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (parameters.state.getType().toString()))
        return;

    auto tree = juce::ValueTree::fromXml (*xml);
    if (! tree.isValid())
        return;

    for (auto refs = tree.getChildWithName ("References"); refs.isValid(); refs = tree.getChildWithName ("References"))
        tree.removeChild (refs, nullptr);

    const juce::ScopedLock sl (stateLock);
    parameters.replaceState (tree);
}

void MeridonProcessor::setSavedEditorSize (int width, int height)
{
    const juce::ScopedLock sl (stateLock);
    parameters.state.setProperty ("editorWidth", width, nullptr);
    parameters.state.setProperty ("editorHeight", height, nullptr);
}

std::pair<int, int> MeridonProcessor::getSavedEditorSize() const
{
    const juce::ScopedLock sl (stateLock);
    return { static_cast<int> (parameters.state.getProperty ("editorWidth", 0)),
             static_cast<int> (parameters.state.getProperty ("editorHeight", 0)) };
}

} // namespace meridon

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new meridon::MeridonProcessor();
}
