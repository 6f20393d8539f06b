#include "engine/AlignmentWorkflow.h"

#include <cmath>

namespace meridon
{

namespace
{
bool sameRate (double a, double b) noexcept
{
    return std::isfinite (a) && std::isfinite (b) && a > 0.0 && std::abs (a - b) < 1e-6;
}
} // namespace

AlignmentWorkflow::AlignmentWorkflow (Host h)
    : host (std::move (h)), alignEntryId (juce::Uuid::null())
{
}

AlignmentWorkflow::~AlignmentWorkflow()
{
    cancel();
    alignPool.removeAllJobs (true, 10000);
}

void AlignmentWorkflow::setStatus (AlignState state, float progress, const juce::String& message)
{
    status.state = state;
    status.progress = progress;
    status.message = message;
}

bool AlignmentWorkflow::start()
{
    cancel();

    const auto active = host.activeEntry ? host.activeEntry() : juce::Uuid::null();
    if (active.isNull() || ! host.decodedAudio || host.decodedAudio (active) == nullptr)
    {
        setStatus (AlignState::failed, 0.0f, loadReferenceFirst);
        return false;
    }

    const double rate = host.sampleRate ? host.sampleRate() : 0.0;
    if (! (std::isfinite (rate) && rate > 0.0))
    {
        setStatus (AlignState::failed, 0.0f, loadReferenceFirst);
        return false;
    }

    if (! host.syncMode || ! host.syncMode())
    {
        setStatus (AlignState::failed, 0.0f, switchToSync);
        return false;
    }

    // A rate too high to count 15 s in an int has no capture; there is no reference at it either.
    if (! alignCapture.arm (rate))
    {
        setStatus (AlignState::failed, 0.0f, loadReferenceFirst);
        return false;
    }

    alignEntryId = active;
    setStatus (AlignState::listening, 0.0f, listeningText);
    return true;
}

void AlignmentWorkflow::cancel()
{
    alignCapture.disarm();

    if (alignCancel != nullptr)
    {
        alignCancel->exchange (true);
        alignCancel.reset(); // the job keeps its own share
    }

    setStatus (AlignState::idle, 0.0f, {});
}

void AlignmentWorkflow::timerTick()
{
    if (status.state != AlignState::listening)
        return;

    if (alignCapture.isFull())
        launchAlignmentAnalysis();
    else
        status.progress = alignCapture.fillFraction();
}

void AlignmentWorkflow::launchAlignmentAnalysis()
{
    auto reference = host.decodedAudio ? host.decodedAudio (alignEntryId) : nullptr;
    const double recordedRate = alignCapture.recordedSampleRate();
    const double currentRate = host.sampleRate ? host.sampleRate() : 0.0;

    // The capture was sized and recorded at the recorded rate; the reference must be decoded at
    // that rate too, or the search would compare audio played at different speeds.
    if (reference == nullptr || ! sameRate (recordedRate, currentRate) || ! sameRate (recordedRate, reference->sampleRate))
    {
        alignCapture.disarm();
        setStatus (AlignState::failed, 0.0f, referenceChanged);
        return;
    }

    Job job;
    job.reference = std::move (reference);
    job.sampleRate = recordedRate;
    job.entryId = alignEntryId;
    if (! alignCapture.takeExcerpt (job.excerpt, job.excerptStart))
        return;

    job.cancel = std::make_shared<std::atomic<bool>> (false);
    alignCancel = job.cancel;

    setStatus (AlignState::matching, 1.0f, matchingText);

    alignPool.addJob ([job = std::move (job), owner = juce::WeakReference<AlignmentWorkflow> (this)] {
        runAlignmentJob (job, owner);
    });
}

void AlignmentWorkflow::runAlignmentJob (const Job& job, juce::WeakReference<AlignmentWorkflow> owner)
{
    juce::Thread::setCurrentThreadName ("Travone alignment");

    auto result = Aligner::findExcerpt (job.reference->buffer, job.excerpt.data(), (int) job.excerpt.size(),
                                        job.sampleRate, job.cancel.get());
    if (job.cancel->load())
        return;

    // The posted call carries only what applying needs: the audio stays with this thread, which
    // frees its share when the job ends.
    Job reply;
    reply.excerptStart = job.excerptStart;
    reply.sampleRate = job.sampleRate;
    reply.cancel = job.cancel;
    reply.entryId = job.entryId;

    juce::MessageManager::callAsync ([result = std::move (result), reply = std::move (reply), owner]() mutable {
        if (auto* workflow = owner.get())
            workflow->applyAlignmentResult (result, reply);
    });
}

void AlignmentWorkflow::applyAlignmentResult (const Aligner::Result& result, const Job& job)
{
    if (job.cancel == nullptr || job.cancel->load())
        return;

    alignCancel.reset();

    const double currentRate = host.sampleRate ? host.sampleRate() : 0.0;
    if (! sameRate (job.sampleRate, currentRate))
    {
        setStatus (AlignState::failed, 0.0f, referenceChanged);
        return;
    }

    if (! result.ok)
    {
        setStatus (AlignState::failed, 0.0f, result.message);
        return;
    }

    // job.sampleRate is positive here (sameRate), and both positions count samples at it.
    const double offsetSeconds = (double) (result.offset - job.excerptStart) / job.sampleRate;
    if (host.storeSyncOffset)
        host.storeSyncOffset (job.entryId, offsetSeconds, result.confidence);

    setStatus (AlignState::aligned, 1.0f, alignedMessage (offsetSeconds, result.confidence));
}

juce::String AlignmentWorkflow::alignedMessage (double offsetSeconds, float confidence)
{
    return "Aligned: offset " + juce::String (offsetSeconds >= 0.0 ? "+" : "") + juce::String (offsetSeconds, 3)
           + " s (match " + juce::String (juce::roundToInt (confidence * 100.0f)) + "%)";
}

} // namespace meridon
