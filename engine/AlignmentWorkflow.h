#pragma once

#include "engine/Aligner.h"
#include "engine/AlignmentCapture.h"
#include "references/ReferenceAudio.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

namespace meridon
{

/** "Align to session": records 15 s of the mix while the host plays in Sync mode, finds it in
    the reference that was active at the start on a background thread, and stores the offset.

    Threads: start, cancel, timerTick, getStatus and the destructor on the message thread;
    capture on the audio thread; the search on the one pool thread, which touches nothing of this
    object and reaches it only through a call posted to the message thread with a weak reference.

    A sample-rate change between the start and the result ends the alignment as failed: the
    capture length, the excerpt and the offset are all counted in samples at the recorded rate. */
class AlignmentWorkflow
{
public:
    /** What the owner supplies; every function but postResult is called on the message thread. */
    struct Host
    {
        std::function<juce::Uuid()> activeEntry;  // the active library entry, null when none
        std::function<std::shared_ptr<const ReferenceAudio> (const juce::Uuid&)> decodedAudio; // null: gone or not decoded
        std::function<void (const juce::Uuid&, double seconds, float confidence)> storeSyncOffset;
        std::function<double()> sampleRate;       // the published host rate, 0 before the first prepare
        std::function<bool()> syncMode;           // the syncMode parameter reads Sync

        /** How the job hands its result to the message thread, called on the pool thread; true
            when posted. Null: juce::MessageManager::callAsync. Tests hold results back with it. */
        std::function<bool (std::function<void()>)> postResult;
    };

    /** Everything a job carries; it owns its copies. */
    struct Job
    {
        std::shared_ptr<const ReferenceAudio> reference;
        std::vector<float> excerpt;
        std::int64_t excerptStart = 0;
        double sampleRate = 0.0;
        std::shared_ptr<std::atomic<bool>> cancel;
        std::shared_ptr<std::atomic<bool>> posted; // set once the result is on its way to the message thread
        juce::Uuid entryId;
        std::function<bool (std::function<void()>)> postResult; // Host::postResult
    };

    explicit AlignmentWorkflow (Host host);

    /** Cancels and waits up to 10 s for the job in flight. */
    ~AlignmentWorkflow();

    /** True when a capture was armed; otherwise the status says why not. Cancels first. */
    bool start();

    /** Abandons any capture or job; the status becomes idle. */
    void cancel();

    /** Every 50 ms: while listening, launches the search once the capture is full, else
        updates the progress; while matching, ends as failed if the job ended without a result. */
    void timerTick();

    const AlignStatus& getStatus() const noexcept { return status; }

    /** Audio thread, once per host block before it is processed. */
    void capture (const juce::AudioBuffer<float>& block, int numChannels, bool syncMode, bool hostPlaying,
                  bool hostPositionValid, std::int64_t hostPosition) noexcept
    {
        alignCapture.capture (block, numChannels, syncMode, hostPlaying, hostPositionValid, hostPosition);
    }

    /** The job's body on the pool thread: searches, and posts the result unless cancelled. A
        failure inside the search (memory above all: a long reference needs hundreds of
        megabytes) becomes a failed result; the pool would swallow it silently. */
    static void runAlignmentJob (const Job& job, juce::WeakReference<AlignmentWorkflow> owner);

    /** The search itself, with every exception turned into a failed result. */
    static Aligner::Result searchSafely (const Job& job) noexcept;

    /** "Aligned: offset +12.345 s (match 87%)". */
    static juce::String alignedMessage (double offsetSeconds, float confidence);

    static inline const juce::String loadReferenceFirst { "Load a reference first" };
    static inline const juce::String switchToSync { "Switch to Sync mode to align" };
    static inline const juce::String listeningText { "Play your session where the song is playing" };
    static inline const juce::String matchingText { "Finding the match..." };
    static inline const juce::String referenceChanged { "The reference changed while listening" };
    static inline const juce::String outOfMemory { "Not enough memory to align this reference" };
    static inline const juce::String searchFailed { "The alignment failed" };

    /** Read-only access for the owner's diagnostics and tests. */
    const AlignmentCapture& getCapture() const noexcept { return alignCapture; }
    int getNumJobs() const noexcept { return alignPool.getNumJobs(); }

private:
    void launchAlignmentAnalysis();
    void applyAlignmentResult (const Aligner::Result& result, const Job& job);
    void setStatus (AlignState state, float progress, const juce::String& message);

    Host host;
    AlignmentCapture alignCapture;
    AlignStatus status;
    std::shared_ptr<std::atomic<bool>> alignCancel;  // the job in flight's cancel flag; a result with another is stale
    std::shared_ptr<std::atomic<bool>> alignPosted;  // the posted flag of the job in flight
    juce::Uuid alignEntryId;
    juce::ThreadPool alignPool { 1 };

    JUCE_DECLARE_WEAK_REFERENCEABLE (AlignmentWorkflow)
    JUCE_DECLARE_NON_COPYABLE (AlignmentWorkflow)
};

} // namespace meridon
