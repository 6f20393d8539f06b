#include "analysis/AnalysisEngine.h"

#include <cmath>

namespace meridon::analysis
{

AnalysisEngine::AnalysisEngine (int waitMs)
    : juce::Thread ("Travone analysis"),
      waitIntervalMs (waitMs),
      scratchLeft ((size_t) scratchFrames, 0.0f),
      scratchRight ((size_t) scratchFrames, 0.0f)
{
}

AnalysisEngine::~AnalysisEngine()
{
    stop();
}

void AnalysisEngine::start()
{
    startThread (juce::Thread::Priority::low);
}

void AnalysisEngine::stop()
{
    signalThreadShouldExit();
    notify();

    // No time-out: a timed-out stopThread kills the thread, which aborts the host on Linux and
    // can leave a heap lock held on Windows. A pass notices the request between ring reads.
    waitForThreadToExit (-1);
    stopThread (0);
}

void AnalysisEngine::requestReset (bool alsoMix) noexcept
{
    if (alsoMix)
        mix.resetRequested.exchange (true);
    reference.resetRequested.exchange (true);
}

void AnalysisEngine::copyResults (AnalysisSnapshot& out) const
{
    const std::lock_guard<std::mutex> lock (resultsMutex);
    out = results;
}

void AnalysisEngine::run()
{
    while (! threadShouldExit())
    {
        runPass();
        wait (waitIntervalMs);
    }
}

bool AnalysisEngine::processPending()
{
    return runPass();
}

void AnalysisEngine::prepare (double sampleRate)
{
    const std::lock_guard<std::mutex> lock (stateMutex);
    prepareSides (sampleRate);
}

bool AnalysisEngine::runPass()
{
    const std::lock_guard<std::mutex> lock (stateMutex);

    const double rate = requestedSampleRate.load();
    if (! (rate > 0.0))
        return false;

    bool prepared = false;
    if (std::abs (rate - preparedSampleRate) > 1.0e-6)
    {
        prepareSides (rate);
        prepared = true;
    }

    const bool resetPending = mix.resetRequested.load() || reference.resetRequested.load();

    const bool mixRead = drainSide (mix);
    const bool referenceRead = drainSide (reference);

    if (prepared || mixRead || referenceRead || resetPending)
    {
        publishResults();
        return true;
    }

    return false;
}

void AnalysisEngine::prepareSides (double sampleRate)
{
    preparedSampleRate = sampleRate;

    for (auto* side : { &mix, &reference })
    {
        side->spectrum.prepare (sampleRate);
        side->loudness.prepare (sampleRate);
        side->capture.discardReady();
        side->resetRequested.exchange (false);
    }
}

bool AnalysisEngine::drainSide (SideAnalyser& side)
{
    // Reset before reading: frames pushed before the request was seen count toward the new statistics.
    if (side.resetRequested.exchange (false))
    {
        side.spectrum.reset();
        side.loudness.reset();
    }

    bool anyRead = false;
    for (;;)
    {
        // A ring that the audio thread keeps filling must not hold back shutdown.
        if (threadShouldExit())
            break;

        const int n = side.capture.read (scratchLeft.data(), scratchRight.data(), (int) scratchLeft.size());
        if (n == 0)
            break;

        anyRead = true;

        // One NaN or infinity from a host or a file would spoil every sum until the next reset.
        for (int i = 0; i < n; ++i)
        {
            if (! std::isfinite (scratchLeft[(size_t) i]))
                scratchLeft[(size_t) i] = 0.0f;
            if (! std::isfinite (scratchRight[(size_t) i]))
                scratchRight[(size_t) i] = 0.0f;
        }

        side.spectrum.push (scratchLeft.data(), scratchRight.data(), n);
        side.loudness.process (scratchLeft.data(), scratchRight.data(), n);
    }

    return anyRead;
}

SideSnapshot AnalysisEngine::makeSideSnapshot (const SideAnalyser& side) const noexcept
{
    SideSnapshot s;
    const auto& spectrum = side.spectrum;
    s.secondsAnalysed = (double) spectrum.hop * (double) spectrum.framesAnalysed / spectrum.sampleRate;
    spectrum.makeSnapshot (s.average, spectrum.average, spectrum.framesAnalysed > 0);
    spectrum.makeSnapshot (s.live, spectrum.live, spectrum.liveValid);
    s.loudness = side.loudness.makeSnapshot();
    return s;
}

void AnalysisEngine::publishResults()
{
    workingResults.mix = makeSideSnapshot (mix);
    workingResults.reference = makeSideSnapshot (reference);
    workingResults.generation = resultsGeneration.load() + 1u;

    {
        const std::lock_guard<std::mutex> lock (resultsMutex);
        results = workingResults;
    }

    resultsGeneration.exchange (workingResults.generation);
}

} // namespace meridon::analysis
