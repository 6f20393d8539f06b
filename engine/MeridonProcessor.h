#pragma once

#include "engine/ABCrossfade.h"
#include "engine/AlignmentWorkflow.h"
#include "engine/BandSoloFilter.h"
#include "engine/LoudnessMeter.h"
#include "engine/Parameters.h"
#include "engine/ReferencePlayer.h"
#include "engine/UiReadings.h"
#include "analysis/AnalysisEngine.h"
#include "references/ActiveReferenceSlot.h"
#include "references/ReferenceLibrary.h"
#include "references/ReferenceTransport.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace meridon
{

/** The plug-in processor: one per plug-in instance, created by the wrapper.

    Threads: construction, destruction, the timer, the asynchronous update and everything the
    editor calls run on the message thread; prepareToPlay and the state calls may arrive on any
    host thread; processBlock and processBlockBypassed run on the audio thread and take no lock. */
class MeridonProcessor : public juce::AudioProcessor,
                         public juce::AsyncUpdater,
                         private juce::Timer
{
public:
    MeridonProcessor();
    ~MeridonProcessor() override;

    const juce::String getName() const override { return "Travone"; }

    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override {}

    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    void processBlockBypassed (juce::AudioBuffer<float>&, juce::MidiBuffer&) override;
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorParameter* getBypassParameter() const override;

    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override { return true; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // The one program needs a name: hosts list it in their preset menus, and the VST3 validator
    // refuses an empty one.
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    bool isBusesLayoutSupported (const BusesLayout&) const override;

    void handleAsyncUpdate() override;

    /** Message thread: "Align to session". True when a capture was armed; otherwise the status
        says why not. Any alignment in flight is abandoned first. */
    bool startAlignment();
    void cancelAlignment();
    const AlignStatus& getAlignStatus() const noexcept { return alignment.getStatus(); }

    /** Message thread: the editor's size in the parameter tree (0 for a missing value). */
    void setSavedEditorSize (int width, int height);
    std::pair<int, int> getSavedEditorSize() const;

    /** The reference library's entry limit, stored by the constructor and every timer tick. */
    static constexpr int maxReferenceEntries = 12;

    /** The type of the parameter tree and the saved root element. */
    static constexpr const char* stateType = "MeridonState";

    juce::AudioProcessorValueTreeState parameters;

private:
    std::atomic<float>* bypassParam = nullptr;
    std::atomic<float>* listenReferenceParam = nullptr;
    std::atomic<float>* loudnessMatchParam = nullptr;
    std::atomic<float>* syncModeParam = nullptr;
    std::atomic<float>* bandSoloParam = nullptr;
    std::atomic<float>* crossoverModeParam = nullptr;

public:
    ActiveReferenceSlot activeSlot;
    ReferenceTransport transport;
    ReferenceLibrary library { activeSlot, transport };

    /** The host rate as the message thread and the editor see it; 0 until the first prepare. */
    std::atomic<double> publishedSampleRate { 0.0 };

    UiReadings readings;

    /** Audio-thread configuration, written by prepareToPlay (the host never calls it while it
        calls processBlock). Public for tests. */
    double getCurrentSampleRate() const noexcept { return currentSampleRate; }
    int getChunkSize() const noexcept { return chunkSize; }
    const juce::AudioBuffer<float>& getReferenceBuffer() const noexcept { return referenceBuffer; }
    const LoudnessMeter& getMixMeter() const noexcept { return mixMeter; }
    const LoudnessMeter& getReferenceMeter() const noexcept { return referenceMeter; }
    const ABCrossfade& getCrossfade() const noexcept { return abCrossfade; }
    const ReferencePlayer& getPlayer() const noexcept { return player; }
    const BandSoloFilter& getBandFilter() const noexcept { return bandFilter; }

    /** The latency rule: half the kernel length in linear-phase mode, else 0. */
    int latencyFor (int crossoverMode) const noexcept;

    /** The band whose kernel the timer asks for: -1 (pass-through) while the bypass parameter is
        on, the host renders offline or the audio thread was last called bypassed. */
    int kernelBandForTimer() const noexcept;

private:
    void timerCallback() override;
    void process (juce::AudioBuffer<float>& buffer, bool bypassed);
    void updateTransport();
    void captureForAlignment (const juce::AudioBuffer<float>& block, int numChannels) noexcept;
    void renderChunk (float* const* channels, int numChannels, int numSamples, const ReferenceAudio* reference);
    void prepareLibrary (double sampleRate);
    juce::ValueTree copyReferencesState() const;
    void applyRestoredReferences (const juce::ValueTree& references, std::uint64_t serial);
    void updateLatency (int crossoverMode);
    int requestedSoloBand() const noexcept;
    bool shouldPassThroughKernel() const noexcept;
    bool isRestoringOnThisThread() const noexcept;
    void tellHostOfStateChanges();

    double currentSampleRate = 48000.0;
    int chunkSize = 0;
    juce::AudioBuffer<float> referenceBuffer;
    LoudnessMeter mixMeter;
    LoudnessMeter referenceMeter;
    ABCrossfade abCrossfade;
    ReferencePlayer player;
    BandSoloFilter bandFilter;

    // Audio thread only.
    std::int64_t hostPosition = 0;
    bool hostPositionValid = false;
    bool hostPlaying = false;
    bool syncActive = false;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> mixGain { 1.0f };
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Multiplicative> referenceGain { 1.0f };
public:
    /** The analysis thread and its capture rings, fed by the audio thread. */
    ::meridon::analysis::AnalysisEngine analysis;

private:
    // The alignment's capture, status, cancel flag, target entry and one-thread pool. Declared
    // after the library so that it is gone (its job cancelled and waited for) before the library.
    AlignmentWorkflow alignment { AlignmentWorkflow::Host {
        [this] { auto* e = library.getActiveEntry(); return e != nullptr ? e->id : juce::Uuid::null(); },
        [this] (const juce::Uuid& id) -> std::shared_ptr<const ReferenceAudio> {
            auto* e = library.findEntry (id);
            return e != nullptr ? e->audio : nullptr;
        },
        [this] (const juce::Uuid& id, double seconds, float confidence) { library.setSyncOffset (library.indexOf (id), seconds, confidence); },
        [this] { return publishedSampleRate.load(); },
        [this] { return isSyncMode (syncModeParam->load()); },
        nullptr } }; // results reach the message thread through its queue

    // The reference the reference meter measures, by serial: an address can be reused by the next one.
    static constexpr std::uint64_t nothingMetered = ~std::uint64_t { 0 };
    std::uint64_t lastMeteredReference = nothingMetered;

    // The host's parameter tree lock is private in this framework version: our own lock guards
    // the state copies, the restore and the editor-size properties.
    mutable juce::CriticalSection stateLock;

    // Restores may come on host threads and on the message thread in any order: each takes the
    // next serial under restoreLock, and a deferred reference restore is applied only while its
    // serial is still the newest, so the newest restore wins. A save takes the same lock, so it
    // never sees half of a restore.
    juce::CriticalSection restoreLock;
    std::atomic<std::uint64_t> restoreSerial { 0 };

    // prepareToPlay (a host thread) and the timer (message thread) both report the latency. The
    // lock guards the latest decision and who is telling the host; it is never held across the
    // call into the host.
    juce::CriticalSection latencyLock;
    int decidedLatency = 0;
    bool tellingHostOfLatency = false;

    // Set by the audio thread on every block: the host calls processBlockBypassed. The timer
    // then asks for the pass-through kernel, as it does for the bypass parameter.
    std::atomic<bool> calledBypassed { false };

    // What the host was last told about, on the message thread: the library's saved tree (it is
    // replaced, never modified, on every change) and whether one of the two settings that are
    // not automatable changed since the last timer tick.
    juce::ValueTree announcedReferences;
    std::atomic<bool> settingsEdited { false };
    struct SettingsListener : juce::AudioProcessorValueTreeState::Listener
    {
        explicit SettingsListener (MeridonProcessor& p) : owner (p) {}
        void parameterChanged (const juce::String& id, float newValue) override;
        MeridonProcessor& owner;
        std::atomic<int> syncMode { -1 }, crossoverMode { -1 };
    };
    SettingsListener settingsListener { *this };

    // Calls posted to the message thread hold this flag, made with the processor and cleared by
    // its destructor (both on the message thread), instead of a weak reference that would be
    // created lazily on whichever thread posts first.
    std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>> (true);

    JUCE_DECLARE_NON_COPYABLE (MeridonProcessor)
};

} // namespace meridon
