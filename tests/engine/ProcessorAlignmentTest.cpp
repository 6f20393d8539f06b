/*
 * Runs the alignment feature end to end, playing the host's part: a fake play head supplies the
 * session position, blocks of a known song go through processBlock, and the results are read from
 * the align status and the library entries. A test loads a reference, starts the alignment, plays
 * enough audio and then pumps the message loop until the state changes. The play head is shared
 * state: playSession moves it on, so successive calls form one continuous timeline unless a test
 * shifts it.
 */
#include "engine/MeridonProcessor.h"
#include "references/ReferenceTestFiles.h"
#include "support/FakePlayHead.h"
#include "support/RealtimeGuard.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

using namespace meridon;
using namespace travone::test;

namespace
{

FakePlayHead playingHead()
{
    FakePlayHead h;
    h.playing = true;
    return h;
}

class ProcessorAlignment : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int block = 512;

    void SetUp() override
    {
        p = std::make_unique<MeridonProcessor>();
        p->setPlayHead (&head);
        p->prepareToPlay (rate, block);
    }

    // Loading finishes only while messages are dispatched, so this waits until the audio is there.
    // The folder is named after the test and the reference, which keeps their files apart.
    void addReference (const juce::String& name, std::uint32_t seed, int seconds = 30)
    {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        auto file = freshFolder (juce::String ("alignment-") + test->name() + name).getChildFile (name + ".wav");
        ASSERT_TRUE (writeWav (file, pseudoMusic ((int) rate * seconds, seed), rate, 24));
        p->library.addFiles ({ file });
        // Takes the newest entry to be the last one in the library.
        const auto index = (int) p->library.entries.size() - 1;
        ASSERT_TRUE (dispatchUntil ([&] { return p->library.entries[(size_t) index].audio != nullptr; }));
    }

    /** The host plays the session: session sample s carries reference sample s + offsetSamples. */
    void playSession (const juce::AudioBuffer<float>& song, std::int64_t offsetSamples, int numSamples)
    {
        juce::MidiBuffer midi;
        juce::AudioBuffer<float> b (2, block);
        // Plays whole blocks, so the length is rounded up: 48000 samples become 94 blocks, or
        // 48128. Positions outside the song are played as silence.
        for (int done = 0; done < numSamples; done += block)
        {
            for (int c = 0; c < 2; ++c)
                for (int i = 0; i < block; ++i)
                {
                    const auto at = head.samples + i + offsetSamples;
                    b.setSample (c, i, at >= 0 && at < song.getNumSamples() ? song.getSample (c, (int) at) : 0.0f);
                }
            EXPECT_REALTIME_SAFE (p->processBlock (b, midi));
            // While stopped, the position stays put and the same block is sent again and again.
            if (head.playing)
                head.samples += block;
        }
    }

    bool waitForState (AlignState state, int ms = 20000)
    {
        return dispatchUntil ([&] { return p->getAlignStatus().state == state; }, ms);
    }

    // Declared before the processor so that it is destroyed after it; the processor keeps a
    // pointer to this play head.
    FakePlayHead head = playingHead();
    std::unique_ptr<MeridonProcessor> p;
};
} // namespace

// A refusal returns false and also leaves its reason in the status. Cancelling clears both the
// state and the message.
TEST_F (ProcessorAlignment, StartIsRefusedWithoutAReferenceOrInFreeMode)
{
    EXPECT_FALSE (p->startAlignment());
    EXPECT_EQ (p->getAlignStatus().state, AlignState::failed);
    EXPECT_EQ (p->getAlignStatus().message, "Load a reference first");

    addReference ("song", 1, 3);
    auto* mode = p->parameters.getParameter ("syncMode");
    mode->setValueNotifyingHost (0.0f);
    EXPECT_FALSE (p->startAlignment());
    EXPECT_EQ (p->getAlignStatus().message, "Switch to Sync mode to align");

    mode->setValueNotifyingHost (1.0f);
    EXPECT_TRUE (p->startAlignment());
    EXPECT_EQ (p->getAlignStatus().state, AlignState::listening);
    EXPECT_EQ (p->getAlignStatus().message, "Play your session where the song is playing");
    p->cancelAlignment();
    EXPECT_EQ (p->getAlignStatus().state, AlignState::idle);
    EXPECT_EQ (p->getAlignStatus().message, "");
}

TEST_F (ProcessorAlignment, TheWholePathStoresTheOffsetOnTheEntryActiveAtTheStart)
{
    addReference ("first", 11);
    addReference ("second", 12, 3);
    const auto song = p->library.entries[0].audio->buffer; // the first entry is active
    const auto firstId = p->library.entries[0].id;

    // An offset of 592560 samples is 12.345 s at 48 kHz. Starting at 1 s, the 16 s played end at
    // about 29.3 s of the 30 s song.
    head.samples = 48000;
    ASSERT_TRUE (p->startAlignment());

    // The stopped host records nothing.
    head.playing = false;
    playSession (song, 592560, 48000);
    dispatchFor (120);
    EXPECT_EQ (p->getAlignStatus().progress, 0.0f);

    // Another entry becomes active while listening: the target stays the first.
    p->library.makeActive (1);
    head.playing = true;
    playSession (song, 592560, 8 * 48000);
    dispatchFor (120);
    // The capture is full at 15 s, so 8 s give a little over half; the next 8 s take it past the
    // end and matching begins.
    EXPECT_NEAR (p->getAlignStatus().progress, 8.0f / 15.0f, 0.02f);
    playSession (song, 592560, 8 * 48000);

    ASSERT_TRUE (waitForState (AlignState::aligned)) << p->getAlignStatus().message;
    EXPECT_TRUE (p->getAlignStatus().message.startsWith ("Aligned: offset +12.345 s (match ")) << p->getAlignStatus().message;
    EXPECT_EQ (p->getAlignStatus().progress, 1.0f);
    // Looked up by id, since that is what ties the result to the entry chosen at the start.
    const auto index = p->library.indexOf (firstId);
    EXPECT_NEAR (p->library.entries[(size_t) index].syncOffset, 12.345, 1e-9);
    EXPECT_GT (p->library.entries[(size_t) index].alignConfidence, 0.9f);
    EXPECT_EQ (p->library.entries[1].syncOffset, 0.0);
}

TEST_F (ProcessorAlignment, AJumpRestartsTheCaptureAndANegativeOffsetIsFound)
{
    addReference ("song", 21);
    const auto song = p->library.entries[0].audio->buffer;
    head.samples = 6 * 48000; // the excerpt must lie inside the song to be found
    ASSERT_TRUE (p->startAlignment());
    playSession (song, -3 * 48000, 6 * 48000);
    // Skipping 2 s moves session and song together, so the offset stays at -3 s and only the
    // continuity breaks. One second afterwards progress is about 1/15; without a restart it would
    // be near 7/15.
    head.samples += 48000 * 2; // the host relocates
    playSession (song, -3 * 48000, 48000);
    dispatchFor (120);
    EXPECT_LT (p->getAlignStatus().progress, 0.1f) << "the run restarted after the jump";
    playSession (song, -3 * 48000, 15 * 48000);
    ASSERT_TRUE (waitForState (AlignState::aligned)) << p->getAlignStatus().message;
    EXPECT_TRUE (p->getAlignStatus().message.startsWith ("Aligned: offset -3.000 s")) << p->getAlignStatus().message;
}

TEST_F (ProcessorAlignment, CancelWhileMatchingStoresNothing)
{
    addReference ("song", 31);
    const auto song = p->library.entries[0].audio->buffer;
    ASSERT_TRUE (p->startAlignment());
    // 16 s fill the 15 s capture, so the state can move on to matching.
    playSession (song, 48000, 16 * 48000);
    ASSERT_TRUE (waitForState (AlignState::matching, 2000));
    p->cancelAlignment();
    // Keeps dispatching after the cancel so that a late result would have time to arrive and be
    // caught by the checks.
    dispatchFor (1500);
    EXPECT_EQ (p->getAlignStatus().state, AlignState::idle);
    EXPECT_EQ (p->library.entries[0].syncOffset, 0.0);
    EXPECT_EQ (p->library.entries[0].alignConfidence, 0.0f);
}

TEST_F (ProcessorAlignment, AProcessorDestroyedWhileMatchingIsSafe)
{
    addReference ("song", 41);
    const auto song = p->library.entries[0].audio->buffer;
    ASSERT_TRUE (p->startAlignment());
    playSession (song, 48000, 16 * 48000);
    ASSERT_TRUE (waitForState (AlignState::matching, 2000));
    p.reset();
    // Delivers whatever is still queued once the processor is gone; the test passes if nothing
    // touches the destroyed object in a way that crashes.
    dispatchFor (500);
}
