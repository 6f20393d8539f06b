#pragma once

#include "references/ReferenceDecoder.h"

#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

namespace meridon
{

/** Runs reference decodes on two background threads and brings each finished result back to
    the message thread. A cancelled load, or one that finishes after the loader is gone, never
    reaches its completion: the ticket's flag and the shared `alive` flag are tested both on the
    pool thread and again in the delivery message. */
class ReferenceLoader
{
public:
    /** Shared by the library's entry, the queued job and the delivery message. */
    struct Ticket
    {
        std::atomic<bool> cancelled { false };   // set by the library (message thread), never cleared
        std::atomic<float> progress { 0.0f };    // written by the decode, read by the reference list
    };

    using Completion = std::function<void (const std::shared_ptr<Ticket>&, ReferenceDecoder::Result)>;

    ReferenceLoader();

    /** Message thread. Drops queued deliveries, discards jobs not started and waits for running
        decodes, which end promptly once their tickets are cancelled (the library cancels them
        first). It never lets the pool kill a thread: that aborts the host on Linux and can
        leave a heap lock held on Windows. */
    ~ReferenceLoader();

    ReferenceLoader (const ReferenceLoader&) = delete;
    ReferenceLoader& operator= (const ReferenceLoader&) = delete;

    /** Message thread. Queues one decode (at most two run at once, in the order queued) and
        returns at once; onDone (not empty) runs later on the message thread, at most once, and
        never for a cancelled load. */
    std::shared_ptr<Ticket> load (const juce::File& file, double sampleRate, Completion onDone);

    /** Sample memory of the decodes in flight; the library counts it against its budget. */
    DecodeMemory& decodeMemory() noexcept { return *memory; }

    static constexpr int numThreads = 2;

private:
    using AliveFlag = std::shared_ptr<std::atomic<bool>>;

    static void runLoadJob (const juce::File& file, double sampleRate, const std::shared_ptr<Ticket>& ticket,
                            const Completion& onDone, const AliveFlag& alive, DecodeMemory& memory);
    static void deliverLoadResult (const std::shared_ptr<Ticket>& ticket, const AliveFlag& alive,
                                   const Completion& onDone, ReferenceDecoder::Result result);

    std::shared_ptr<DecodeMemory> memory = std::make_shared<DecodeMemory>();
    juce::ThreadPool pool { numThreads, 0, juce::Thread::Priority::background };
    AliveFlag alive = std::make_shared<std::atomic<bool>> (true);
};

} // namespace meridon
