#include "references/ReferenceLoader.h"

#include "ReferenceTestFiles.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

using namespace meridon;
using namespace travone::test;

namespace
{
using TicketPtr = std::shared_ptr<ReferenceLoader::Ticket>;

// Records every delivery: which ticket, how often, and whether it came on the message thread.
struct Deliveries
{
    std::map<const ReferenceLoader::Ticket*, int> count;
    int offMessageThread = 0;
    int total = 0;

    ReferenceLoader::Completion callback()
    {
        return [this] (const TicketPtr& ticket, ReferenceDecoder::Result result)
        {
            ++count[ticket.get()];
            ++total;
            if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
                ++offMessageThread;
            lastResult = std::move (result);
        };
    }

    ReferenceDecoder::Result lastResult;
};

// A silent 30-minute file: each decode reads and measures 14.4 M samples.
juce::File longFile (const juce::File& dir, int index)
{
    auto f = dir.getChildFile ("long" + juce::String (index) + ".wav");
    writeSilentWav (f, 8000, 1, 16, 1800u * 8000u);
    return f;
}
} // namespace

TEST (ReferenceLoader, RunsAtMostTwoDecodesInOrderAndDeliversEachOnceOnTheMessageThread)
{
    const auto dir = freshFolder ("loader_order");
    ReferenceLoader loader;
    Deliveries deliveries;

    std::vector<TicketPtr> tickets;
    for (int i = 0; i < 6; ++i)
        tickets.push_back (loader.load (longFile (dir, i), 8000.0, deliveries.callback()));

    int mostRunning = 0;
    bool orderKept = true;
    const auto finished = dispatchUntil ([&]
    {
        // Read from the last ticket to the first, so that earlier tickets are read after a later
        // one was seen started.
        std::vector<float> p (tickets.size());
        for (size_t i = tickets.size(); i-- > 0;)
            p[i] = tickets[i]->progress.load();

        const auto running = std::count_if (p.begin(), p.end(), [] (float v) { return v > 0.0f && v < 1.0f; });
        mostRunning = std::max (mostRunning, static_cast<int> (running));

        // Jobs start in order: once one has started, at most one before it (the job that started
        // just before it on the other thread) may not have reported its first block yet.
        for (size_t m = 0; m < p.size(); ++m)
            if (p[m] > 0.0f)
                orderKept = orderKept && std::count (p.begin(), p.begin() + (long) m, 0.0f) <= 1;

        return deliveries.total == 6;
    }, 60000);

    ASSERT_TRUE (finished);
    EXPECT_LE (mostRunning, 2);
    EXPECT_TRUE (orderKept);
    EXPECT_EQ (deliveries.offMessageThread, 0);
    for (auto& t : tickets)
        EXPECT_EQ (deliveries.count[t.get()], 1);

    dispatchFor (50);
    EXPECT_EQ (deliveries.total, 6) << "a result arrived twice";
    ASSERT_NE (deliveries.lastResult.audio, nullptr);
    EXPECT_EQ (deliveries.lastResult.audio->buffer.getNumSamples(), 1800 * 8000);
}

TEST (ReferenceLoader, ACancelledTicketNeverReachesItsCompletion)
{
    const auto dir = freshFolder ("loader_cancel");
    const auto small = dir.getChildFile ("small.wav");
    ASSERT_TRUE (writeWav (small, makeSine (2, 4800, 48000.0, 440.0, 0.5f), 48000.0));

    ReferenceLoader loader;
    Deliveries deliveries;

    // Cancelled while queued behind two long decodes, and cancelled while decoding.
    auto busy1 = loader.load (longFile (dir, 0), 8000.0, deliveries.callback());
    auto busy2 = loader.load (longFile (dir, 1), 8000.0, deliveries.callback());
    auto queued = loader.load (small, 48000.0, deliveries.callback());
    auto kept = loader.load (small, 48000.0, deliveries.callback());
    queued->cancelled = true;
    ASSERT_TRUE (dispatchUntil ([&] { return busy1->progress.load() > 0.0f; }));
    busy1->cancelled = true;

    ASSERT_TRUE (dispatchUntil ([&] { return deliveries.count[kept.get()] == 1 && deliveries.count[busy2.get()] == 1; }, 60000));
    dispatchFor (100);
    EXPECT_EQ (deliveries.count[queued.get()], 0);
    EXPECT_EQ (deliveries.count[busy1.get()], 0);
    EXPECT_LT (busy1->progress.load(), 1.0f) << "the decode should have stopped early";

    // Cancelled after the decode finished but before the message thread ran the delivery.
    auto late = loader.load (small, 48000.0, deliveries.callback());
    while (late->progress.load() < 1.0f)
        juce::Thread::sleep (1);
    juce::Thread::sleep (50);
    late->cancelled = true;
    dispatchFor (100);
    EXPECT_EQ (deliveries.count[late.get()], 0);
}

TEST (ReferenceLoader, ShutdownDropsQueuedJobsWaitsForRunningOnesAndDeliversNothing)
{
    const auto dir = freshFolder ("loader_shutdown");
    Deliveries deliveries;
    std::vector<TicketPtr> tickets;

    {
        ReferenceLoader loader;
        for (int i = 0; i < 6; ++i)
            tickets.push_back (loader.load (longFile (dir, i), 8000.0, deliveries.callback()));

        while (tickets[0]->progress.load() == 0.0f)
            juce::Thread::sleep (1);
    }

    // The running decodes were waited for (their tickets were never cancelled), the queued ones
    // never started, and nothing reaches a completion after the loader is gone.
    EXPECT_EQ (tickets[0]->progress.load(), 1.0f);
    for (size_t i = 2; i < tickets.size(); ++i)
        EXPECT_EQ (tickets[i]->progress.load(), 0.0f) << i;

    dispatchFor (200);
    EXPECT_EQ (deliveries.total, 0);
}
