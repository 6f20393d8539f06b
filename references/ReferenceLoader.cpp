#include "references/ReferenceLoader.h"

namespace meridon
{

ReferenceLoader::ReferenceLoader() = default;

ReferenceLoader::~ReferenceLoader()
{
    alive->exchange (false);

    // Signals every job under the pool's lock, drops those not started and waits for the rest.
    // (Signalling jobs one by one through getJob would race with a job that finishes and is
    // deleted between the look-up and the signal.) The wait has no time-out: a timed-out wait
    // ends in the pool killing the thread, and every phase of a cancelled decode (opening,
    // reading, resampling, measuring, the overview) stops within a block of work.
    pool.removeAllJobs (true, -1);
    alive.reset();
}

std::shared_ptr<ReferenceLoader::Ticket> ReferenceLoader::load (const juce::File& file, double sampleRate, Completion onDone)
{
    jassert (onDone != nullptr);
    auto ticket = std::make_shared<Ticket>();

    pool.addJob ([file, sampleRate, ticket, onDone = std::move (onDone), alive = alive, memory = memory]
    {
        runLoadJob (file, sampleRate, ticket, onDone, alive, *memory);
    });

    return ticket;
}

void ReferenceLoader::runLoadJob (const juce::File& file, double sampleRate, const std::shared_ptr<Ticket>& ticket,
                                  const Completion& onDone, const AliveFlag& alive, DecodeMemory& memory)
{
    juce::Thread::setCurrentThreadName ("Travone reference loader");

    auto result = ReferenceDecoder::decode (file, sampleRate, ticket->cancelled, &ticket->progress, &memory);

    if (result.cancelled || ticket->cancelled.load() || ! alive->load())
        return; // a decoded reference is freed here, on this pool thread

    juce::MessageManager::callAsync ([ticket, alive, onDone, result = std::move (result)]() mutable
    {
        deliverLoadResult (ticket, alive, onDone, std::move (result));
    });
}

void ReferenceLoader::deliverLoadResult (const std::shared_ptr<Ticket>& ticket, const AliveFlag& alive,
                                         const Completion& onDone, ReferenceDecoder::Result result)
{
    if (alive->load() && ! ticket->cancelled.load())
        onDone (ticket, std::move (result));
}

} // namespace meridon
