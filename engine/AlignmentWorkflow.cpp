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
    alignPosted.reset();

    setStatus (AlignState::idle, 0.0f, {});
}

void AlignmentWorkflow::timerTick()
{
    // A job that ended without posting (it could not even post its failure) must not leave the
    // status on "Finding the match..." for ever. The pool drops a job only after it returned, so
    // the job count is read first: once it is 0 the posted flag is final. Read the other way
    // round, a job could post and end between the two reads and be taken for lost.
    if (status.state == AlignState::matching && alignPosted != nullptr && alignPool.getNumJobs() == 0
        && ! alignPosted->load())
    {
        // Whatever might still arrive for it is dropped.
        if (alignCancel != nullptr)
            alignCancel->exchange (true);
        alignCancel.reset();
        alignPosted.reset();
        setStatus (AlignState::failed, 0.0f, searchFailed);
        return;
    }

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

    try
    {
        Job job;
        job.reference = std::move (reference);
        job.sampleRate = recordedRate;
        job.entryId = alignEntryId;
        job.postResult = host.postResult;
        if (! alignCapture.takeExcerpt (job.excerpt, job.excerptStart))
            return;

        auto cancelFlag = std::make_shared<std::atomic<bool>> (false);
        auto postedFlag = std::make_shared<std::atomic<bool>> (false);
        job.cancel = cancelFlag;
        job.posted = postedFlag;

        alignPool.addJob ([job = std::move (job), owner = juce::WeakReference<AlignmentWorkflow> (this)] {
            runAlignmentJob (job, owner);
        });

        alignCancel = std::move (cancelFlag);
        alignPosted = std::move (postedFlag);
        setStatus (AlignState::matching, 1.0f, matchingText);
    }
    catch (const std::bad_alloc&)
    {
        // The excerpt copy or the job itself could not be made: nothing is running.
        alignCapture.disarm();
        setStatus (AlignState::failed, 0.0f, outOfMemory);
    }
}

Aligner::Result AlignmentWorkflow::searchSafely (const Job& job) noexcept
{
    Aligner::Result failure;
    try
    {
        return Aligner::findExcerpt (job.reference->buffer, job.excerpt.data(), (int) job.excerpt.size(),
                                     job.sampleRate, job.cancel.get());
    }
    catch (const std::bad_alloc&)
    {
        failure.message = outOfMemory;
    }
    catch (...)
    {
        failure.message = searchFailed;
    }
    return failure;
}

void AlignmentWorkflow::runAlignmentJob (const Job& job, juce::WeakReference<AlignmentWorkflow> owner)
{
    juce::Thread::setCurrentThreadName ("Travone alignment");

    auto result = searchSafely (job);
    if (job.cancel->load())
        return;

    // The posted call carries only what applying needs: the audio stays with this thread, which
    // frees its share when the job ends.
    Job reply;
    reply.excerptStart = job.excerptStart;
    reply.sampleRate = job.sampleRate;
    reply.cancel = job.cancel;
    reply.entryId = job.entryId;

    try
    {
        std::function<void()> apply = [result = std::move (result), reply = std::move (reply), owner] {
            if (auto* workflow = owner.get())
                workflow->applyAlignmentResult (result, reply);
        };
        const bool posted = job.postResult ? job.postResult (std::move (apply))
                                           : juce::MessageManager::callAsync (std::move (apply));
        if (posted)
            job.posted->store (true);
    }
    catch (...)
    {
        // Not posted: the message thread's timer sees the job gone without a result.
    }
}

void AlignmentWorkflow::applyAlignmentResult (const Aligner::Result& result, const Job& job)
{
    // Only the alignment in flight may end: a result of one that was cancelled, given up as lost
    // or replaced by a new start must not touch the status or the library.
    if (job.cancel == nullptr || job.cancel != alignCancel || job.cancel->load())
        return;

    alignCancel.reset();
    alignPosted.reset();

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
