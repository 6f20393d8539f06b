#pragma once

#include "analysis/AnalysisSnapshot.h"
#include "analysis/CaptureRing.h"
#include "analysis/LoudnessTracker.h"
#include "analysis/SpectrumAnalyser.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace meridon::analysis
{

/** The analysis state of one side (mix or reference). */
struct SideAnalyser
{
    CaptureRing capture;             // audio thread pushes, analysis thread drains
    SpectrumAnalyser spectrum;       // analysis thread only
    LoudnessTracker loudness;        // analysis thread only
    std::atomic<bool> resetRequested { false };   // set by any thread, taken by the analysis thread
};

/** Measures the mix and the active reference away from the audio thread.

    The audio thread pushes every processed chunk into each side's capture ring; the thread
    "Travone analysis" drains both rings about every 33 ms through each side's spectrum analyser and
    loudness tracker and, whenever anything changed, publishes one complete AnalysisSnapshot.

    Threads and hand-overs:
    - audio thread: mix.capture.push, reference.capture.push, and reference.resetRequested (exchange);
    - the host's preparing thread: requestedSampleRate (exchange);
    - message thread: requestReset, resultsGeneration (load), copyResults;
    - analysis thread: everything else. stateMutex is held for a whole pass; resultsMutex only for
      the copy into or out of results (lock order: stateMutex, then resultsMutex). resultsGeneration
      is stored only after results is complete, so a reader that sees a new generation and then
      copies under resultsMutex gets that publication or a later one, never a mixture. */
class AnalysisEngine : public juce::Thread
{
public:
    static constexpr int scratchFrames = 4096;
    static constexpr int passIntervalMs = 33;

    /** waitMs is the pause between passes; only tests choose another value. */
    explicit AnalysisEngine (int waitMs = passIntervalMs);
    ~AnalysisEngine() override;

    /** Starts the thread at low priority. */
    void start();

    /** Asks the thread to exit, wakes it and waits for it to end (a pass ends within one ring
        read of the request; the thread is never killed). Harmless when stopped. */
    void stop();

    /** Message thread: restarts the reference side's statistics, and the mix side's when alsoMix. */
    void requestReset (bool alsoMix) noexcept;

    /** Message thread: copies the last publication under the results mutex. */
    void copyResults (AnalysisSnapshot& out) const;

    /** One pass on the caller's thread under the state mutex; returns whether it published. The
        system drives passes only from run(); tests and benchmarks call this directly. */
    bool processPending();

    /** Prepares both sides for the rate on the caller's thread, as a pass does after a rate change. */
    void prepare (double sampleRate);

    SideAnalyser mix;
    SideAnalyser reference;
    std::atomic<double> requestedSampleRate { 0.0 };
    std::atomic<std::uint32_t> resultsGeneration { 0 };

private:
    void run() override;

    bool runPass();
    void prepareSides (double sampleRate);
    bool drainSide (SideAnalyser& side);
    SideSnapshot makeSideSnapshot (const SideAnalyser& side) const noexcept;
    void publishResults();

    const int waitIntervalMs;
    double preparedSampleRate = 0.0;
    std::vector<float> scratchLeft, scratchRight;
    std::mutex stateMutex;
    mutable std::mutex resultsMutex;
    AnalysisSnapshot workingResults;
    AnalysisSnapshot results;

    JUCE_DECLARE_NON_COPYABLE (AnalysisEngine)
};

} // namespace meridon::analysis
