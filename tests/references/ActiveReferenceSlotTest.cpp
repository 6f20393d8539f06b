/*
 * Exercises the hand-over of reference audio from a publishing thread to an audio thread. The
 * publishing side calls publish and releaseRetired, while the audio side brackets each block with
 * acquire and release. A reference replaced while a block still uses it is retired instead of
 * freed, and a releaseRetired made after the block ends destroys it. Weak pointers show the moment
 * of destruction, and the last test runs both sides at once on real threads.
 */
#include "references/ActiveReferenceSlot.h"
#include "support/RealtimeGuard.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace meridon;

namespace
{
// Fills both channels with one constant, so a reader can check the whole buffer against its first
// sample.
std::shared_ptr<const ReferenceAudio> makeReference (double rate = 48000.0, float value = 0.25f)
{
    auto r = std::make_shared<ReferenceAudio>();
    r->buffer.setSize (2, 64);
    for (int c = 0; c < 2; ++c)
        juce::FloatVectorOperations::fill (r->buffer.getWritePointer (c), value, 64);
    r->sampleRate = rate;
    return r;
}
} // namespace

TEST (ActiveReferenceSlot, PublishingTheSameReferenceOrNullTwiceChangesNothing)
{
    ActiveReferenceSlot slot;
    // A fresh slot already holds null, so there is nothing to replace and nothing to retire.
    slot.publish (nullptr);
    EXPECT_EQ (slot.getNumRetired(), 0u);
    EXPECT_EQ (slot.acquire(), nullptr);
    slot.release();

    auto a = makeReference();
    slot.publish (a);
    slot.publish (a);
    EXPECT_EQ (slot.getNumRetired(), 0u);
    EXPECT_EQ (slot.getCurrent(), a);
    EXPECT_EQ (slot.acquire(), a.get());
    slot.release();
}

TEST (ActiveReferenceSlot, AReferenceInUseSurvivesUntilTheBlockEnds)
{
    ActiveReferenceSlot slot;
    std::weak_ptr<const ReferenceAudio> watchA, watchB;
    {
        // The scope and the move leave the slot as the only owner, so watchA expires exactly when
        // the slot lets go.
        auto a = makeReference();
        watchA = a;
        slot.publish (std::move (a));
    }

    const auto* playing = slot.acquire(); // the audio thread is inside a block using A
    ASSERT_NE (playing, nullptr);

    {
        auto b = makeReference();
        watchB = b;
        slot.publish (std::move (b));
    }
    EXPECT_FALSE (watchA.expired()) << "A is announced in use and must stay alive";
    EXPECT_EQ (slot.getNumRetired(), 1u);

    slot.publish (makeReference()); // C replaces B while A is still in use: B goes at once
    EXPECT_TRUE (watchB.expired());
    EXPECT_FALSE (watchA.expired());
    EXPECT_FLOAT_EQ (playing->buffer.getSample (0, 10), 0.25f);

    slot.release();
    EXPECT_FALSE (watchA.expired()) << "freed only by a later releaseRetired";
    EXPECT_EQ (slot.releaseRetired(), 1);
    EXPECT_TRUE (watchA.expired());

    const auto* next = slot.acquire();
    EXPECT_EQ (next, slot.getCurrent().get());
    slot.release();
}

TEST (ActiveReferenceSlot, AudioSideIsWaitFreeAndAllocatesNothing)
{
    ActiveReferenceSlot slot;
    slot.publish (makeReference());
    // The reference is made before the guarded block because makeReference allocates.
    EXPECT_REALTIME_SAFE ({
        for (int i = 0; i < 1000; ++i)
        {
            auto* r = slot.acquire();
            (void) r;
            slot.release();
        }
    });
}

// A simulated audio thread reads every sample of whatever it acquired while the message thread
// publishes thousands of fresh references. Under ASan a use after free is reported; under
// TSan a data race; in any build a reference's contents must read as written.
TEST (ActiveReferenceSlot, StressPublishWhileTheAudioThreadPlays)
{
    ActiveReferenceSlot slot;
    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 }, corrupt { 0 };

    std::thread audio ([&] {
        while (! stop.load())
        {
            if (auto* r = slot.acquire())
            {
                const float expected = r->buffer.getSample (0, 0);
                for (int c = 0; c < r->buffer.getNumChannels(); ++c)
                    for (int i = 0; i < r->buffer.getNumSamples(); ++i)
                        if (r->buffer.getSample (c, i) != expected)
                            corrupt.fetch_add (1);
            }
            // Called after a null acquire too, so every acquire is paired with one release.
            slot.release();
            blocks.fetch_add (1);
        }
    });

    constexpr int publishes = 5000;
    for (int i = 0; i < publishes; ++i)
    {
        // Every seventh publish is null (i = 6, 13, 20...), so the audio thread also meets an
        // empty slot. The others carry i as their value, which a float holds exactly in this
        // range.
        slot.publish (i % 7 == 6 ? nullptr : makeReference (48000.0, (float) i));
        if (i % 16 == 0)
            slot.releaseRetired();
    }
    // The publishing loop can finish before the audio thread has run much, so this waits until it
    // has completed at least 1000 blocks.
    while (blocks.load() < 1000)
        std::this_thread::yield();
    stop = true;
    audio.join();

    // Must follow the join: only then is it certain that no block still holds a retired reference.
    slot.releaseRetired();
    EXPECT_EQ (slot.getNumRetired(), 0u) << "nothing is kept once the audio thread has let go";
    EXPECT_EQ (corrupt.load(), 0);
}
