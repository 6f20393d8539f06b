#include "engine/MeridonProcessor.h"

#include "engine/LoudnessMatch.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>

namespace meridon
{

MeridonProcessor::MeridonProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true)),
      parameters (*this, nullptr, stateType, createParameterLayout())
{
    // The pointers to the raw atomic values are fetched once, so the audio thread reads parameters
    // without a lookup by name.
    bypassParam = parameters.getRawParameterValue (ParamIDs::bypass);
    listenReferenceParam = parameters.getRawParameterValue (ParamIDs::listenReference);
    loudnessMatchParam = parameters.getRawParameterValue (ParamIDs::loudnessMatch);
    syncModeParam = parameters.getRawParameterValue (ParamIDs::syncMode);
    bandSoloParam = parameters.getRawParameterValue (ParamIDs::bandSolo);
    crossoverModeParam = parameters.getRawParameterValue (ParamIDs::crossoverMode);

    library.maxEntries = maxReferenceEntries;

    // The listener's remembered choices are seeded before it is registered, so a first callback
    // that repeats the current value does not count as an edit.
    settingsListener.syncMode.store (choiceIndex (syncModeParam->load()));
    settingsListener.crossoverMode.store (choiceIndex (crossoverModeParam->load()));
    parameters.addParameterListener (ParamIDs::syncMode, &settingsListener);
    parameters.addParameterListener (ParamIDs::crossoverMode, &settingsListener);
    announcedReferences = library.state;

    analysis.start();
    startTimer (50);
}

MeridonProcessor::~MeridonProcessor()
{
    // The timer and the pending async update go first, because their callbacks use the members
    // taken down afterwards.
    stopTimer();
    cancelPendingUpdate();
    cancelAlignment(); // the alignment member waits up to 10 s for its job as it is destroyed
    analysis.stop();
    // Queued restores hold their own reference to this flag and do nothing once it is false, so
    // they never touch the destroyed processor.
    alive->store (false);
    parameters.removeParameterListener (ParamIDs::syncMode, &settingsListener);
    parameters.removeParameterListener (ParamIDs::crossoverMode, &settingsListener);
}

bool MeridonProcessor::startAlignment()
{
    return alignment.start();
}

void MeridonProcessor::cancelAlignment()
{
    alignment.cancel();
}

void MeridonProcessor::captureForAlignment (const juce::AudioBuffer<float>& block, int numChannels) noexcept
{
    // The host fields are those written by updateTransport, which must therefore have run for the
    // same block.
    alignment.capture (block, numChannels, isSyncMode (syncModeParam->load (std::memory_order_relaxed)),
                       hostPlaying, hostPositionValid, hostPosition);
}

juce::AudioProcessorParameter* MeridonProcessor::getBypassParameter() const
{
    return parameters.getParameter (ParamIDs::bypass);
}

bool MeridonProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    // Input and output must have the same layout, since the mix is processed in place.
    return layouts.getMainInputChannelSet() == out;
}

void MeridonProcessor::prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock)
{
    const int numChannels = juce::jlimit (1, 2, getTotalNumOutputChannels());
    currentSampleRate = sampleRate;
    chunkSize = std::max (256, maximumExpectedSamplesPerBlock);

    if (referenceBuffer.getNumChannels() != 2 || referenceBuffer.getNumSamples() != chunkSize)
        referenceBuffer.setSize (2, chunkSize);

    mixMeter.prepare (sampleRate, numChannels);
    referenceMeter.prepare (sampleRate, numChannels);

    abCrossfade.target = 0;
    abCrossfade.prepare (sampleRate, 15.0);
    player.prepare (sampleRate, 5.0);

    // floor (rate x 0.25) steps, linear in decibels.
    mixGain.reset (sampleRate, 0.25);
    referenceGain.reset (sampleRate, 0.25);
    mixGain.setCurrentAndTargetValue (1.0f);
    referenceGain.setCurrentAndTargetValue (1.0f);

    // A bounce (or a bypassed start) begins on the pass-through kernel, so its first block holds the plain mix.
    const bool plainMix = shouldPassThroughKernel();
    bandFilter.requestedMode = choiceIndex (crossoverModeParam->load());
    bandFilter.requestedBand = plainMix ? -1 : juce::jlimit (-1, 3, requestedSoloBand());
    bandFilter.prepare (sampleRate, chunkSize, numChannels, bandFilter.requestedBand);

    lastMeteredReference = nothingMetered;

    analysis.requestedSampleRate.exchange (sampleRate);
    publishedSampleRate.exchange (sampleRate);

    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    if (mm != nullptr && mm->isThisTheMessageThread())
        prepareLibrary (sampleRate);
    else
        triggerAsyncUpdate();

    // Last: the host may answer the latency change by preparing again, and must find this
    // prepare complete rather than have its rest overwrite the newer one.
    updateLatency (bandFilter.currentMode);
}

void MeridonProcessor::handleAsyncUpdate()
{
    prepareLibrary (publishedSampleRate.load());
}

void MeridonProcessor::prepareLibrary (double sampleRate)
{
    library.prepare (sampleRate);
}

int MeridonProcessor::latencyFor (int crossoverMode) const noexcept
{
    // Mode 1 reports half the filter length as delay: a firLength of 1025 would give 512 samples.
    // Other modes report none.
    return crossoverMode == 1 ? bandFilter.firLength / 2 : 0;
}

void MeridonProcessor::updateLatency (int crossoverMode)
{
    // Decided under the lock, told to the host outside it: setLatencySamples reaches the host
    // synchronously (the VST3 wrapper's restartComponent), and a host may answer by preparing the
    // plug-in again on another thread while this one waits. One thread tells the host at a time;
    // a decision made meanwhile is sent by that thread once its call returns, so the host always
    // ends with the latest decision.
    {
        const juce::ScopedLock sl (latencyLock);
        decidedLatency = latencyFor (crossoverMode);
        if (tellingHostOfLatency)
            return;
        tellingHostOfLatency = true;
    }

    for (;;)
    {
        int latency = 0;
        {
            const juce::ScopedLock sl (latencyLock);
            if (decidedLatency == getLatencySamples())
            {
                tellingHostOfLatency = false;
                return;
            }
            latency = decidedLatency;
        }
        setLatencySamples (latency);
    }
}

bool MeridonProcessor::shouldPassThroughKernel() const noexcept
{
    // These are the same three conditions as effectiveBypass in process, but the last comes from
    // the flag stored by the most recent block, since the timer has no block of its own.
    return isOn (bypassParam->load()) || isNonRealtime() || calledBypassed.load();
}

int MeridonProcessor::kernelBandForTimer() const noexcept
{
    return shouldPassThroughKernel() ? -1 : requestedSoloBand();
}

void MeridonProcessor::timerCallback()
{
    // The reported latency follows the parameter at once; the filter itself switches in the audio thread.
    updateLatency (choiceIndex (crossoverModeParam->load()));

    // The kernel is requested here rather than in the audio callback, which only states the band
    // it wants. Under bypass that is -1, the pass-through.
    bandFilter.loadKernel (kernelBandForTimer());

    library.maxEntries = maxReferenceEntries;

    alignment.timerTick();

    tellHostOfStateChanges();
}

void MeridonProcessor::SettingsListener::parameterChanged (const juce::String& id, float newValue)
{
    // Any thread. A restore sets these too, but the host gave that state itself.
    auto& last = id == ParamIDs::syncMode ? syncMode : crossoverMode;
    const int index = choiceIndex (newValue);
    // The exchange must come first in this condition: it also runs during a restore, so the
    // remembered index stays current and a later repeat of that value is not taken for an edit.
    if (last.exchange (index) != index && ! owner.isRestoringOnThisThread())
        owner.settingsEdited.store (true);
}

void MeridonProcessor::tellHostOfStateChanges()
{
    // At most once per tick, so that a loop being dragged does not flood the host. A tree that
    // was replaced by an equal one (the same loop set again) is no change.
    bool changed = settingsEdited.exchange (false);

    juce::ValueTree current;
    {
        // The lock covers only the copy of the tree handle. The comparison below runs without it,
        // so a long reference list does not hold up other threads.
        const juce::ScopedLock sl (library.stateLock);
        current = library.state;
    }
    // This compares identity, not content: a replaced tree differs even when equal inside, and
    // only then is the costlier isEquivalentTo considered.
    if (current != announcedReferences)
    {
        changed = changed || ! current.isEquivalentTo (announcedReferences);
        announcedReferences = current;
    }

    if (changed)
        updateHostDisplay (ChangeDetails().withNonParameterStateChanged (true));
}

int MeridonProcessor::requestedSoloBand() const noexcept
{
    // Choice 0 means no solo and becomes -1; choices 1 to 4 become bands 0 to 3.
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

void MeridonProcessor::process (juce::AudioBuffer<float>& buffer, bool bypassed)
{
    juce::ScopedNoDenormals noDenormals;

    // Stored for shouldPassThroughKernel, which the timer calls between blocks.
    calledBypassed.store (bypassed, std::memory_order_relaxed);

    const int numSamples = buffer.getNumSamples();
    // Output channels without a matching input may hold leftover data and are silenced.
    for (int ch = getTotalNumInputChannels(); ch < std::min (getTotalNumOutputChannels(), buffer.getNumChannels()); ++ch)
        buffer.clear (ch, 0, numSamples);

    const int numChannels = std::min ({ 2, buffer.getNumChannels(), getTotalNumOutputChannels() });
    if (numSamples == 0 || numChannels <= 0 || chunkSize == 0)
        return;

    // This pairs with the release at the end of the function. The early return above comes before
    // it, and a new return in between would leave the reference marked as in use.
    const ReferenceAudio* reference = activeSlot.acquire();
    if (reference != nullptr && std::abs (reference->sampleRate - currentSampleRate) > 1e-6)
        reference = nullptr; // stays announced as in use until release

    const std::uint64_t serial = reference != nullptr ? reference->serial : 0;
    // Serial 0 stands for no reference. A change of serial restarts the reference measurement, so
    // that two references are not averaged together.
    if (serial != lastMeteredReference)
    {
        referenceMeter.reset();
        lastMeteredReference = serial;
        analysis.reference.resetRequested.exchange (true);
    }

    // Must precede updateTransport, which may seek the player. It also replaces the previous
    // block's pointer, whose hold ended with that block's release.
    player.setReference (reference);

    if (readings.resetMixRequest.exchange (false))
        mixMeter.reset();

    // Sets syncActive and the host fields, which both the alignment capture and the loop test
    // below read.
    updateTransport();

    captureForAlignment (buffer, numChannels);

    const bool offline = isNonRealtime();
    const bool effectiveBypass = bypassed || offline || isOn (bypassParam->load (std::memory_order_relaxed));
    const bool listen = isOn (listenReferenceParam->load (std::memory_order_relaxed));
    const bool match = isOn (loudnessMatchParam->load (std::memory_order_relaxed));

    float matchLufs = UiReadings::noValue;
    bool matchUsesLoop = false;
    if (reference != nullptr)
    {
        matchLufs = numChannels == 1 ? reference->stats.integratedLufsMono : reference->stats.integratedLufs;
        // Sync ignores loops, so the loop's own loudness counts only in free playback. If that
        // value is unusable, the loudness of the whole reference stands.
        if (! syncActive && ReferenceTransport::hasLoop (transport.loopRegion.load (std::memory_order_relaxed)))
        {
            const float loopValue = numChannels == 1 ? transport.loopLufsMono.load (std::memory_order_relaxed)
                                                     : transport.loopLufs.load (std::memory_order_relaxed);
            if (isUsableLoudness (loopValue))
            {
                matchLufs = loopValue;
                matchUsesLoop = true;
            }
        }
    }

    float mixDb = 0.0f, referenceDb = 0.0f;
    // The mix loudness is the one reached by the end of the previous call, since this block is
    // metered later, in renderChunk. The correction is capped at 30 dB.
    if (match && reference != nullptr && ! effectiveBypass)
        std::tie (mixDb, referenceDb) = loudnessMatchGains ((float) mixMeter.integratedLufs, matchLufs, 30.0f);

    // A multiplicative ramp towards 0 would produce NaN: the target never goes below a tiny gain.
    constexpr float smallestTarget = 1.0e-6f;
    mixGain.setTargetValue (std::max (smallestTarget, decibelsToGain (mixDb)));
    referenceGain.setTargetValue (std::max (smallestTarget, decibelsToGain (referenceDb)));

    abCrossfade.target = (! effectiveBypass && listen && reference != nullptr) ? abCrossfade.length : 0;

    // Offline counts as bypass, so the targets are already the plain mix at unity gain. Snapping
    // removes ramps left over from live playback, which would otherwise leak into the start of a
    // bounce.
    if (offline)
    {
        abCrossfade.snapToTarget();
        mixGain.setCurrentAndTargetValue (1.0f);
        referenceGain.setCurrentAndTargetValue (1.0f);
    }

    bandFilter.requestedMode = choiceIndex (crossoverModeParam->load (std::memory_order_relaxed));
    bandFilter.requestedBand = effectiveBypass ? -1 : juce::jlimit (-1, 3, requestedSoloBand());

    float* channels[2] {};
    for (int offset = 0; offset < numSamples; offset += chunkSize)
    {
        const int length = std::min (numSamples - offset, chunkSize);
        for (int c = 0; c < numChannels; ++c)
            channels[c] = buffer.getWritePointer (c) + offset;
        renderChunk (channels, numChannels, length, reference);
    }

    readings.mixShortTermLufs.store ((float) mixMeter.shortTermLufs, std::memory_order_relaxed);
    readings.mixIntegratedLufs.store ((float) mixMeter.integratedLufs, std::memory_order_relaxed);
    readings.referenceShortTermLufs.store (reference != nullptr ? (float) referenceMeter.shortTermLufs : UiReadings::noValue,
                                           std::memory_order_relaxed);
    readings.referenceIntegratedLufs.store (matchLufs, std::memory_order_relaxed);
    readings.mixGainDb.store (gainToDecibels (mixGain.getCurrentValue()), std::memory_order_relaxed);
    readings.referenceGainDb.store (gainToDecibels (referenceGain.getCurrentValue()), std::memory_order_relaxed);
    readings.referenceReady.store (reference != nullptr, std::memory_order_relaxed);
    readings.matchUsesLoop.store (matchUsesLoop, std::memory_order_relaxed);

    // The position is published after rendering and the reference released last, because the
    // player reads its samples until then.
    transport.playPosition.store (player.position, std::memory_order_relaxed);
    activeSlot.release();
}

namespace
{
// Host time is outside input: only a finite time within a sane range becomes a position.
bool secondsToSamples (double seconds, double rate, std::int64_t& out) noexcept
{
    // For example, 1.5 s at 48 kHz gives 72000. On failure out is left untouched, and the caller
    // treats the position as invalid.
    const double samples = seconds * rate;
    constexpr double limit = 9.0e15; // far beyond any session, well inside int64 and exact in double
    if (! std::isfinite (samples) || std::abs (samples) > limit)
        return false;
    out = (std::int64_t) std::llrint (samples);
    return true;
}

// The decoder refuses references beyond this peak; the audio path holds the line as well, so
// no reference sample that is not finite or is absurdly loud reaches the host.
void limitReferenceSamples (float* const* channels, int numChannels, int numSamples) noexcept
{
    // The negated comparison also catches NaN. Finite samples that are too loud are clamped with
    // their sign kept, while NaN and infinities become 0.
    for (int c = 0; c < numChannels; ++c)
        for (float* x = channels[c]; x != channels[c] + numSamples; ++x)
            if (! (std::abs (*x) <= maxReferencePeak))
                *x = std::isfinite (*x) ? std::copysign (maxReferencePeak, *x) : 0.0f;
}

std::int64_t saturatingAdd (std::int64_t a, std::int64_t b) noexcept
{
    // Addition overflows only when both operands have the same sign, so the sign of b alone tells
    // which limit to return.
    std::int64_t r;
    if (__builtin_add_overflow (a, b, &r))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return r;
}
} // namespace

void MeridonProcessor::updateTransport()
{
    // These defaults hold when the host offers no play head or position: not playing, and no valid
    // position.
    bool playing = false, positionValid = false;
    std::int64_t position = 0;

    if (auto* head = getPlayHead())
    {
        if (const auto info = head->getPosition())
        {
            playing = info->getIsPlaying();
            if (const auto samples = info->getTimeInSamples())
            {
                // A sample position is preferred, as it needs no rounding; the time in seconds is
                // used only when it is absent.
                position = *samples;
                positionValid = true;
            }
            else if (const auto seconds = info->getTimeInSeconds())
            {
                positionValid = secondsToSamples (*seconds, currentSampleRate, position);
            }
        }
    }

    const bool sync = isSyncMode (syncModeParam->load (std::memory_order_relaxed));
    hostPlaying = playing;
    // Sync without a valid host position falls back to the free-running branch below.
    syncActive = sync && positionValid;
    hostPositionValid = positionValid;
    hostPosition = positionValid ? position : 0;
    transport.hostPlaying.store (playing, std::memory_order_relaxed);
    transport.hostPositionValid.store (positionValid, std::memory_order_relaxed);

    // The request is taken in both modes. Otherwise a seek made during Sync would linger and fire
    // on the switch back to free playback.
    const auto seek = transport.seekRequest.exchange (ReferenceTransport::noSeek);

    if (syncActive)
    {
        player.loopAllowed = false;
        player.setLoop (0, 0);
        if (! hostPlaying)
        {
            // While the host is stopped the gain heads for silence and the player is not moved.
            player.gainTarget = 0;
            return;
        }
        player.gainTarget = player.fadeLength;
        // A host position of 480000 with an offset of -48000 asks for reference sample 432000. The
        // sum saturates because the host may report extreme positions.
        const auto target = saturatingAdd (hostPosition, transport.syncOffsetSamples.load (std::memory_order_relaxed));
        if (target != player.position)
            player.seek (target);
        return; // a seek request has no effect in Sync
    }

    player.loopAllowed = true;
    const auto loop = transport.loopRegion.load (std::memory_order_relaxed);
    if (ReferenceTransport::hasLoop (loop))
        player.setLoop (ReferenceTransport::loopStart (loop), ReferenceTransport::loopEnd (loop));
    else
        player.setLoop (0, 0);

    player.gainTarget = transport.freePlaying.load (std::memory_order_relaxed) ? player.fadeLength : 0;

    // Comes after the loop is set, so the player already has the current loop region when it
    // seeks.
    if (seek != ReferenceTransport::noSeek && seek != player.position)
        player.seek (seek);
}

void MeridonProcessor::renderChunk (float* const* channels, int numChannels, int numSamples, const ReferenceAudio* reference)
{
    // The mix is metered before gain and band solo are applied, so the match gain cannot feed back
    // into the loudness it is derived from.
    mixMeter.process (channels, numChannels, numSamples);
    analysis.mix.capture.push (channels[0], channels[numChannels > 1 ? 1 : 0], numSamples);

    float* const* ref = referenceBuffer.getArrayOfWritePointers();
    if (reference != nullptr)
    {
        player.render (ref, numChannels, numSamples);
        // Limiting sits between rendering and metering, so that the reference meter, the analysis
        // and the output all get the bounded samples.
        limitReferenceSamples (ref, numChannels, numSamples);
        referenceMeter.process (ref, numChannels, numSamples);
        analysis.reference.capture.push (ref[0], ref[numChannels > 1 ? 1 : 0], numSamples);
    }

    // With the fade at rest on the mix and the gain at exactly 1, which is what 0 dB gives, the
    // loop is skipped and the samples stay bit-identical.
    if (abCrossfade.position != 0 || abCrossfade.target != 0 || mixGain.isSmoothing() || mixGain.getCurrentValue() != 1.0f)
    {
        for (int i = 0; i < numSamples; ++i)
        {
            // Fade and gains advance once per sample frame, outside the channel loop, so both
            // channels get the same values. They advance without a reference too, letting a
            // fade-out finish after it is gone.
            const auto [cm, cr] = abCrossfade.next();
            const float gm = cm * mixGain.getNextValue();
            const float gr = cr * referenceGain.getNextValue();
            for (int c = 0; c < numChannels; ++c)
                channels[c][i] = reference != nullptr ? channels[c][i] * gm + ref[c][i] * gr : channels[c][i] * gm;
        }
    }
    else
    {
        // Keeps the reference gain ramp moving in time while the reference is not heard, so a
        // later fade-in does not start from an old gain.
        referenceGain.skip (numSamples);
    }

    // A bounce in zero-latency mode skips band solo, but a mode switch or fade still in progress
    // must run to its end: the reported latency follows the mode, and the audio with it.
    if (isNonRealtime() && bandFilter.currentMode == 0 && bandFilter.requestedMode == 0 && ! bandFilter.isSwitchingMode()
        && bandFilter.getModeFadePosition() >= bandFilter.getModeFadeLength())
        return;
    if (bandFilter.isIdle())
        return;
    bandFilter.process (channels, numChannels, numSamples);
}

namespace
{
// The processor whose restore is replacing the parameter tree on this thread, if any.
thread_local const MeridonProcessor* restoringProcessor = nullptr;

bool onMessageThread()
{
    auto* mm = juce::MessageManager::getInstanceWithoutCreating();
    return mm != nullptr && mm->isThisTheMessageThread();
}
} // namespace

bool MeridonProcessor::isRestoringOnThisThread() const noexcept
{
    // Parameter callbacks fired by replaceState run on the restoring thread, so a thread-local
    // pointer identifies them. Comparing it with this keeps other instances on the same thread
    // apart.
    return restoringProcessor == this;
}

void MeridonProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree copy, references;
    {
        // Both halves of one restore, or neither.
        const juce::ScopedLock rl (restoreLock);
        {
            // Locks are taken in the same order as in setStateInformation, restoreLock and then
            // stateLock; reversing them in one place could deadlock.
            const juce::ScopedLock sl (stateLock);
            copy = parameters.copyState();
        }
        references = copyReferencesState();
    }

    copy.setProperty ("stateVersion", 1, nullptr);
    // Dropping a list already in the tree ensures that the saved block carries just the one
    // appended below.
    if (auto old = copy.getChildWithName ("References"); old.isValid())
        copy.removeChild (old, nullptr);

    copy.appendChild (references, nullptr);

    destData.reset();
    if (auto xml = copy.createXml())
        copyXmlToBinary (*xml, destData);
}

void MeridonProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    auto xml = getXmlFromBinary (data, sizeInBytes);
    // The tree's type never changes, but another thread's restore may be replacing the tree
    // itself right now: compare with the name, not with the live tree.
    const juce::String type (stateType);
    if (xml == nullptr || ! xml->getTagName().equalsIgnoreCase (type))
        return;

    auto restored = juce::ValueTree::fromXml (*xml);
    if (! restored.isValid())
        return;

    // A root whose type differs only in case is taken as ours and rebuilt under the exact type.
    if (restored.getType().toString() != type)
    {
        juce::ValueTree exact { juce::Identifier (stateType) };
        exact.copyPropertiesAndChildrenFrom (restored, nullptr);
        restored = exact;
    }

    // The list is copied before the loop below strips it from the tree. If the block holds none,
    // an empty list takes its place, so the restore still replaces the current references.
    auto references = restored.getChildWithName ("References").createCopy();
    if (! references.isValid())
        references = juce::ValueTree ("References");
    // The parameter tree never holds the reference list, however many copies a block carries.
    for (auto child = restored.getChildWithName ("References"); child.isValid(); child = restored.getChildWithName ("References"))
        restored.removeChild (child, nullptr);

    const bool here = onMessageThread();
    std::uint64_t serial = 0;
    {
        const juce::ScopedLock rl (restoreLock);
        // The serial grows under the same lock as the tree swap and the pending list, so the
        // highest serial belongs to the state that was set last.
        serial = ++restoreSerial;
        {
            const juce::ScopedLock sl (stateLock);
            // Marks this thread only while the tree is being replaced; the setter puts the earlier
            // value back at the end of the scope.
            const juce::ScopedValueSetter<const MeridonProcessor*> restoring (restoringProcessor, this);
            parameters.replaceState (restored);
        }

        // Until the library holds this list, a save stores it, not the one it replaces; a newer
        // restore replaces it here in the same order as its serial.
        library.setPendingState (references);

        if (! here)
        {
            // The callback runs later on the message thread and tests its copy of the alive flag
            // before using this.
            juce::MessageManager::callAsync ([this, flag = alive, references, serial] {
                if (flag->load())
                    applyRestoredReferences (references, serial);
            });
        }
    }

    // On the message thread the list is applied at once, after restoreLock has been released.
    if (here)
        applyRestoredReferences (references, serial);
}

juce::ValueTree MeridonProcessor::copyReferencesState() const
{
    return library.copyState();
}

void MeridonProcessor::applyRestoredReferences (const juce::ValueTree& references, std::uint64_t serial)
{
    // A newer restore has been made since: its list is the one that stands.
    if (serial != restoreSerial.load())
        return;

    library.restoreState (references);

    // The host gave this list itself: nothing to tell it.
    const juce::ScopedLock sl (library.stateLock);
    // Taking over the handle makes the next timer tick see the same tree and report no change to
    // the host.
    announcedReferences = library.state;
}

void MeridonProcessor::setSavedEditorSize (int width, int height)
{
    // The size lives in the parameter tree and so is saved with it. The lock is needed because a
    // restore may be replacing that tree on another thread.
    const juce::ScopedLock sl (stateLock);
    parameters.state.setProperty ("editorWidth", width, nullptr);
    parameters.state.setProperty ("editorHeight", height, nullptr);
}

std::pair<int, int> MeridonProcessor::getSavedEditorSize() const
{
    const juce::ScopedLock sl (stateLock);
    // A size that was never stored comes back as 0 by 0.
    return { static_cast<int> (parameters.state.getProperty ("editorWidth", 0)),
             static_cast<int> (parameters.state.getProperty ("editorHeight", 0)) };
}

} // namespace meridon

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new meridon::MeridonProcessor();
}
