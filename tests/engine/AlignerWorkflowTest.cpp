#include "engine/AlignmentWorkflow.h"

#include "support/RealtimeGuard.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <utility>
#include <vector>

using meridon::AlignmentWorkflow;
using meridon::AlignState;
using meridon::ReferenceAudio;

namespace travone::test
{
// FailingAllocation.cpp: from this size on, operator new throws std::bad_alloc.
bool failingAllocationAvailable() noexcept;
// The limit has to reach the thread of the matching job, not just the caller's, and stays in force
// until it is set again. Passing the largest size_t lifts it.
void failAllocationsFrom (std::size_t size) noexcept;
} // namespace travone::test

namespace
{
// The session's rate. playSession converts seconds with it, whatever rate the reference or the
// fake owner reports.
constexpr double rate = 48000.0;

/** Broadband material with a moving envelope and colour: noise bursts through a one-pole
    low-pass whose corner and level change every 100 ms. */
std::shared_ptr<ReferenceAudio> makeReference (double seconds, std::uint32_t seed, double sampleRate = rate)
{
    auto audio = std::make_shared<ReferenceAudio>();
    const int n = (int) (seconds * sampleRate);
    audio->buffer.setSize (2, n);
    audio->sampleRate = sampleRate;

    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> u (0.0f, 1.0f);
    float lp[2] {}, corner = 0.5f, level = 0.2f;
    for (int i = 0; i < n; ++i)
    {
        // True at i = 0 as well, so the initial corner and level are replaced before the first
        // sample. The block is a fixed 4800 samples: 100 ms at 48 kHz, about 109 ms at 44.1 kHz.
        if (i % 4800 == 0)
        {
            corner = 0.02f + 0.9f * u (rng);
            // About one block in ten is silent and the rest lie between 0.05 and 0.45. The second
            // draw is skipped for a silent block, so the level also shifts the random sequence.
            level = u (rng) < 0.1f ? 0.0f : 0.05f + 0.4f * u (rng);
        }
        const float common = u (rng) - 0.5f;
        for (int c = 0; c < 2; ++c)
        {
            // One step of the low-pass moves the state towards the input by the fraction corner:
            // 0.92 follows it closely, 0.02 leaves a dull rumble. The right channel mixes 80% of
            // the common noise with 20% of its own, so the channels are related but not equal. The
            // state keeps running through silent blocks.
            lp[c] += corner * ((c == 0 ? common : 0.8f * common + 0.2f * (u (rng) - 0.5f)) - lp[c]);
            audio->buffer.setSample (c, i, level * lp[c]);
        }
    }
    return audio;
}

// The arguments of one store call. A test that expects no result checks that no such record
// exists.
struct Stored
{
    juce::Uuid id;
    double seconds;
    float confidence;
};

/** The owner's side: a library of entries by id, the host rate and the mode. */
struct FakeOwner
{
    // Set to null explicitly, because a default-constructed juce::Uuid is a new random id.
    juce::Uuid active = juce::Uuid::null();
    std::map<juce::String, std::shared_ptr<const ReferenceAudio>> entries;
    double sampleRate = rate;
    bool sync = true;
    std::vector<Stored> stored;

    AlignmentWorkflow::Host host()
    {
        return { [this] { return active; },
                 [this] (const juce::Uuid& id) -> std::shared_ptr<const ReferenceAudio> {
                     const auto it = entries.find (id.toString());
                     return it == entries.end() ? nullptr : it->second;
                 },
                 [this] (const juce::Uuid& id, double seconds, float confidence) { stored.push_back ({ id, seconds, confidence }); },
                 [this] { return sampleRate; },
                 [this] { return sync; },
                 nullptr };
    }

    // Files the audio under a fresh random id without making it active. The caller assigns the
    // returned id to active where that is wanted.
    juce::Uuid add (std::shared_ptr<const ReferenceAudio> audio)
    {
        juce::Uuid id;
        entries[id.toString()] = std::move (audio);
        return id;
    }
};

/** Plays the session to the capture from hostStart in 512-sample blocks: session sample s is
    reference sample s + songOffset (silence outside the reference). */
void playSession (AlignmentWorkflow& workflow, const ReferenceAudio& reference, std::int64_t hostStart,
                  std::int64_t songOffset, double seconds,
                  const std::function<void (juce::AudioBuffer<float>&, std::int64_t position)>& alter = {})
{
    constexpr int blockLength = 512;
    juce::AudioBuffer<float> block (2, blockLength);
    const auto end = hostStart + (std::int64_t) (seconds * rate);
    // Whole blocks are played, so the last one can run past the end: 7.5 s is 360000 samples, but
    // 704 blocks deliver 360448.
    for (auto position = hostStart; position < end; position += blockLength)
    {
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < blockLength; ++i)
            {
                // With hostStart 240000 and songOffset -144000 the first sample played is
                // reference sample 96000. Indices before or after the reference play as silence.
                const auto r = position + i + songOffset;
                block.setSample (c, i, r >= 0 && r < reference.buffer.getNumSamples() ? reference.buffer.getSample (c, (int) r) : 0.0f);
            }
        // Runs after the block is filled and before it is captured, so a test can damage single
        // samples. The position passed is that of the block's first sample.
        if (alter)
            alter (block, position);
        EXPECT_REALTIME_SAFE (workflow.capture (block, 2, true, true, true, position));
    }
}

/** Runs the message loop until the workflow leaves matching and its pool is idle. */
void waitForResult (AlignmentWorkflow& workflow)
{
    // The result arrives through the message loop, so sleeping alone would never leave matching.
    // The job count is needed as well, since a cancelled workflow is no longer matching while its
    // job may still run. After 1000 rounds of 10 ms a stuck run goes on to the test's own checks
    // instead of hanging.
    for (int i = 0; i < 1000 && (workflow.getStatus().state == AlignState::matching || workflow.getNumJobs() > 0); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    // One more round delivers a message that the job posted just before it ended. Without it, a
    // test that expects a result to be dropped could pass simply because the result had not
    // arrived yet.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
}

// Compares the progress exactly, which suits the values 0 and 1 used with it. A partly filled
// capture needs a tolerance instead.
void expectStatus (const AlignmentWorkflow& workflow, AlignState state, float progress, const juce::String& message)
{
    EXPECT_EQ (workflow.getStatus().state, state);
    EXPECT_EQ (workflow.getStatus().progress, progress);
    EXPECT_EQ (workflow.getStatus().message, message);
}

//==============================================================================
TEST (AlignmentWorkflow, StartNeedsADecodedReferenceARateAndSyncMode)
{
    struct Case
    {
        const char* name;
        bool haveActive, decoded;
        double sampleRate;
        bool sync;
        juce::String message;
    };
    const Case cases[] {
        { "no active entry", false, false, rate, true, AlignmentWorkflow::loadReferenceFirst },
        { "still loading", true, false, rate, true, AlignmentWorkflow::loadReferenceFirst },
        { "no rate yet", true, true, 0.0, true, AlignmentWorkflow::loadReferenceFirst },
        { "NaN rate", true, true, std::nan (""), true, AlignmentWorkflow::loadReferenceFirst },
        { "Free mode", true, true, rate, false, AlignmentWorkflow::switchToSync },
    };

    const auto audio = makeReference (3.0, 1);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeOwner owner;
        owner.sampleRate = c.sampleRate;
        owner.sync = c.sync;
        // For an entry that is still loading, the active id is a random one that was never added,
        // so it is not null but its lookup finds nothing.
        if (c.haveActive)
            owner.active = c.decoded ? owner.add (audio) : juce::Uuid();
        AlignmentWorkflow workflow (owner.host());

        EXPECT_FALSE (workflow.start());
        expectStatus (workflow, AlignState::failed, 0.0f, c.message);
        // A refused start must leave the capture idle as well, or later blocks would be recorded
        // for an alignment that never began.
        EXPECT_EQ ((meridon::CaptureState) workflow.getCapture().state.load(), meridon::CaptureState::idle);
    }
}

TEST (AlignmentWorkflow, ListensUntilFifteenSecondsArePlayed)
{
    FakeOwner owner;
    const auto audio = makeReference (30.0, 2);
    owner.active = owner.add (audio);
    AlignmentWorkflow workflow (owner.host());

    ASSERT_TRUE (workflow.start());
    expectStatus (workflow, AlignState::listening, 0.0f, AlignmentWorkflow::listeningText);
    // Fifteen seconds at 48 kHz. The buffer has its full size as soon as start returns, so the
    // audio callback does not have to allocate it.
    EXPECT_EQ (workflow.getCapture().samples.size(), 720000u);

    // A host that never plays (the standalone application) leaves it listening at 0.
    juce::AudioBuffer<float> block (2, 512);
    block.clear();
    // These 100 blocks hold 51200 samples, which would show as about 7% progress if they were
    // counted.
    for (int i = 0; i < 100; ++i)
        EXPECT_REALTIME_SAFE (workflow.capture (block, 2, true, false, false, 0));
    workflow.timerTick();
    expectStatus (workflow, AlignState::listening, 0.0f, AlignmentWorkflow::listeningText);

    playSession (workflow, *audio, 0, 0, 7.5);
    workflow.timerTick();
    EXPECT_EQ (workflow.getStatus().state, AlignState::listening);
    // The 704 blocks played give 360448 / 720000 = 0.5006, so the allowance of one block covers
    // the rounding up to whole blocks. It also confirms that the blocks captured while not playing
    // added nothing.
    EXPECT_NEAR (workflow.getStatus().progress, 0.5f, 512.0f / 720000.0f);

    workflow.cancel();
    expectStatus (workflow, AlignState::idle, 0.0f, {});
    // A tick after the cancel must not bring back the listening state or its progress.
    workflow.timerTick();
    expectStatus (workflow, AlignState::idle, 0.0f, {});
}

struct OffsetCase
{
    const char* name;
    std::int64_t hostStart;  // session sample where the user starts playing
    // Also the expected result, in samples. A positive value means that the song is already under
    // way at session sample 0, a negative one that it starts later.
    std::int64_t songOffset; // reference sample playing at session sample 0
    juce::String message;
};

class AlignmentWorkflowOffsets : public ::testing::TestWithParam<OffsetCase>
{
};

TEST_P (AlignmentWorkflowOffsets, StoresWhereSessionTimeZeroFallsInTheSong)
{
    const auto& p = GetParam();
    FakeOwner owner;
    const auto audio = makeReference (30.0, 3);
    const auto id = owner.active = owner.add (audio);
    AlignmentWorkflow workflow (owner.host());

    ASSERT_TRUE (workflow.start());
    // The capture is full after 720000 samples, which is 1406.25 blocks and so in the middle of
    // one. The rest of the 16 s plays on into a capture that has all it needs.
    playSession (workflow, *audio, p.hostStart, p.songOffset, 16.0);
    workflow.timerTick();
    expectStatus (workflow, AlignState::matching, 1.0f, AlignmentWorkflow::matchingText);
    // The capture is already released when matching begins, before the result is known.
    EXPECT_EQ ((meridon::CaptureState) workflow.getCapture().state.load(), meridon::CaptureState::idle);

    waitForResult (workflow);
    expectStatus (workflow, AlignState::aligned, 1.0f, p.message);
    ASSERT_EQ (owner.stored.size(), 1u);
    EXPECT_EQ (owner.stored[0].id, id);
    // Independent of where the user pressed play: the excerpt is found at hostStart + songOffset
    // in the reference, and the session position of its first sample is taken off again. In the
    // first case that is 648000 - 48000 = 600000 samples, or 12.5 s.
    EXPECT_DOUBLE_EQ (owner.stored[0].seconds, (double) p.songOffset / rate);
    EXPECT_NEAR (owner.stored[0].confidence, 1.0f, 1e-5f);
}

INSTANTIATE_TEST_SUITE_P (
    Session, AlignmentWorkflowOffsets,
    ::testing::Values (OffsetCase { "songStartsBeforeSession", 48000, 600000, "Aligned: offset +12.500 s (match 100%)" },
                       OffsetCase { "songStartsAfterSession", 240000, -144000, "Aligned: offset -3.000 s (match 100%)" },
                       OffsetCase { "inStep", 96000, 0, "Aligned: offset +0.000 s (match 100%)" }),
    [] (const auto& testInfo) { return std::string (testInfo.param.name); });

TEST (AlignmentWorkflow, TheTargetIsTheEntryActiveAtTheStart)
{
    FakeOwner owner;
    const auto audio = makeReference (30.0, 4);
    const auto first = owner.active = owner.add (audio);
    AlignmentWorkflow workflow (owner.host());
    ASSERT_TRUE (workflow.start());

    // Switches the active entry after the start and before the first block. The result must still
    // go to the entry that was active when start was called.
    owner.active = owner.add (makeReference (20.0, 5));
    playSession (workflow, *audio, 0, 240000, 15.5);
    workflow.timerTick();
    waitForResult (workflow);

    EXPECT_EQ (workflow.getStatus().state, AlignState::aligned);
    ASSERT_EQ (owner.stored.size(), 1u);
    EXPECT_EQ (owner.stored[0].id, first);
    EXPECT_DOUBLE_EQ (owner.stored[0].seconds, 5.0);
}

/** Each change makes the recorded samples, the reference and the offset disagree in rate or
    target; the alignment must fail without storing anything. */
TEST (AlignmentWorkflow, FailsWhenTheReferenceOrTheRateChanges)
{
    struct Case
    {
        const char* name;
        // Applied when the capture is full but the job has not been launched, so the change has to
        // be noticed by the tick.
        void (*beforeLaunch) (FakeOwner&, const juce::Uuid&);
        // Applied after the launch and before the message loop runs. Even if the job has finished
        // by then, its result is still waiting to be delivered, so the change has to be noticed on
        // delivery.
        void (*whileMatching) (FakeOwner&, const juce::Uuid&);
    };
    const auto none = [] (FakeOwner&, const juce::Uuid&) {};
    const Case cases[] {
        { "entry removed", [] (FakeOwner& o, const juce::Uuid& id) { o.entries.erase (id.toString()); }, none },
        { "host rate changed", [] (FakeOwner& o, const juce::Uuid&) { o.sampleRate = 44100.0; }, none },
        { "host rate gone", [] (FakeOwner& o, const juce::Uuid&) { o.sampleRate = 0.0; }, none },
        { "reference decoded at another rate",
          [] (FakeOwner& o, const juce::Uuid& id) { o.entries[id.toString()] = makeReference (30.0, 6, 44100.0); }, none },
        { "host rate changed while matching", none, [] (FakeOwner& o, const juce::Uuid&) { o.sampleRate = 96000.0; } },
        { "host rate gone while matching", none, [] (FakeOwner& o, const juce::Uuid&) { o.sampleRate = 0.0; } },
    };

    // One recording serves all the cases and is not modified. A case that changes the reference
    // puts a different object under the same id.
    const auto audio = makeReference (30.0, 7);
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        FakeOwner owner;
        const auto id = owner.active = owner.add (audio);
        AlignmentWorkflow workflow (owner.host());
        ASSERT_TRUE (workflow.start());
        playSession (workflow, *audio, 0, 48000, 15.5);

        c.beforeLaunch (owner, id);
        workflow.timerTick();
        c.whileMatching (owner, id);
        waitForResult (workflow);

        expectStatus (workflow, AlignState::failed, 0.0f, AlignmentWorkflow::referenceChanged);
        // The status alone is not enough: an offset stored before the failure was noticed would
        // put the song in the wrong place.
        EXPECT_TRUE (owner.stored.empty());
        EXPECT_EQ ((meridon::CaptureState) workflow.getCapture().state.load(), meridon::CaptureState::idle);
    }
}

TEST (AlignmentWorkflow, AnUnrelatedSessionGivesTheNoMatchText)
{
    FakeOwner owner;
    const auto audio = makeReference (30.0, 8);
    owner.active = owner.add (audio);
    AlignmentWorkflow workflow (owner.host());
    ASSERT_TRUE (workflow.start());

    const auto otherSong = makeReference (20.0, 9);
    playSession (workflow, *otherSong, 0, 0, 15.5);
    workflow.timerTick();
    waitForResult (workflow);

    EXPECT_EQ (workflow.getStatus().state, AlignState::failed);
    EXPECT_EQ (workflow.getStatus().progress, 0.0f);
    // The exact confidence depends on the material, so the text is checked around the number,
    // which must round to less than 0.10.
    EXPECT_TRUE (workflow.getStatus().message.startsWith ("No confident match (0.0")) << workflow.getStatus().message;
    EXPECT_TRUE (workflow.getStatus().message.endsWith ("): is this reference a version of the same song?"));
    EXPECT_TRUE (owner.stored.empty());
}

/** A cancelled or superseded job never reaches the status or the library, whether the cancel
    comes while it runs, after it posted its result, or by a new start. */
TEST (AlignmentWorkflow, CancelledResultsAreDropped)
{
    enum When
    {
        whileRunning,
        afterPosting,
        byANewStart
    };

    const auto audio = makeReference (30.0, 10);
    for (const auto when : { whileRunning, afterPosting, byANewStart })
    {
        SCOPED_TRACE ((int) when);
        FakeOwner owner;
        owner.active = owner.add (audio);
        AlignmentWorkflow workflow (owner.host());
        ASSERT_TRUE (workflow.start());
        playSession (workflow, *audio, 0, 48000, 15.5);
        workflow.timerTick();
        ASSERT_EQ (workflow.getStatus().state, AlignState::matching);

        // Waits by sleeping, so the result is posted but stays undelivered, and the cancel below
        // comes between the two.
        if (when == afterPosting)
            for (int i = 0; i < 1000 && workflow.getNumJobs() > 0; ++i)
                juce::Thread::sleep (10); // the job ends only after posting; the loop is not run

        // A start is accepted while the previous job is still matching, and replaces it.
        if (when == byANewStart)
            ASSERT_TRUE (workflow.start());
        else
            workflow.cancel();

        // The state is no longer matching here, so this waits for the old job to leave the pool
        // and then lets its message through. The checks that follow would otherwise prove nothing.
        waitForResult (workflow);
        if (when == byANewStart)
            expectStatus (workflow, AlignState::listening, 0.0f, AlignmentWorkflow::listeningText);
        else
            expectStatus (workflow, AlignState::idle, 0.0f, {});
        EXPECT_TRUE (owner.stored.empty());
    }
}

/** Keeps what the jobs post instead of queueing it on the message loop, so that a test can
    deliver a result exactly when it wants. A refused post is kept as well: the job believes it
    failed, but its result may still turn up, as it could when a job posts and ends between the
    timer's reads. */
struct HeldResults
{
    std::mutex lock;
    std::vector<std::function<void()>> calls;
    bool refuseNext = false;

    bool post (std::function<void()> call)
    {
        const std::lock_guard<std::mutex> l (lock);
        calls.push_back (std::move (call));
        return ! std::exchange (refuseNext, false);
    }

    /** Runs the oldest held result on this (the message) thread. */
    void deliverOldest()
    {
        std::function<void()> call;
        {
            const std::lock_guard<std::mutex> l (lock);
            ASSERT_FALSE (calls.empty());
            call = std::move (calls.front());
            calls.erase (calls.begin());
        }
        call();
    }
};

/** Waits for the pool to run dry: the job posts (or fails to) before it returns. */
bool jobEnded (const AlignmentWorkflow& workflow)
{
    for (int i = 0; i < 6000 && workflow.getNumJobs() > 0; ++i)
        juce::Thread::sleep (5);
    return workflow.getNumJobs() == 0;
}

/** A result that arrives after its alignment was cancelled, given up by the timer as lost, or
    replaced by a new start changes neither the status nor the library, and the next alignment
    still listens, launches and stores its own result. */
TEST (AlignmentWorkflow, ALateResultChangesNothingAndTheNextAlignmentRuns)
{
    enum Step
    {
        cancel,
        timerGivesUp, // the job ends without having posted, as far as the workflow can tell
        restart,
        launchNext    // the restarted capture fills and its search starts
    };
    struct Case
    {
        const char* name;
        std::vector<Step> steps;
        AlignState state;
        juce::String message;
    };
    const Case cases[] {
        { "after a cancel", { cancel }, AlignState::idle, {} },
        { "after the timer gave the job up", { timerGivesUp }, AlignState::failed, AlignmentWorkflow::searchFailed },
        { "after a restart", { restart }, AlignState::listening, AlignmentWorkflow::listeningText },
        { "after the timer gave up and a restart", { timerGivesUp, restart }, AlignState::listening,
          AlignmentWorkflow::listeningText },
        { "while the restarted search runs", { timerGivesUp, restart, launchNext }, AlignState::matching,
          AlignmentWorkflow::matchingText },
    };

    const auto audio = makeReference (30.0, 14);
    // One row to its end; an assertion that fails ends only its row.
    const auto run = [&audio] (const Case& c) {
        FakeOwner owner;
        const auto id = owner.active = owner.add (audio);
        HeldResults held;
        auto host = owner.host();
        host.postResult = [&held] (std::function<void()> call) { return held.post (std::move (call)); };
        AlignmentWorkflow workflow (std::move (host));

        ASSERT_TRUE (workflow.start());
        playSession (workflow, *audio, 0, 48000, 15.5);
        held.refuseNext = std::find (c.steps.begin(), c.steps.end(), timerGivesUp) != c.steps.end();
        workflow.timerTick();
        ASSERT_EQ (workflow.getStatus().state, AlignState::matching);
        ASSERT_TRUE (jobEnded (workflow));

        for (const auto step : c.steps)
        {
            if (step == cancel)
                workflow.cancel();
            if (step == timerGivesUp)
                workflow.timerTick();
            if (step == restart)
            {
                ASSERT_TRUE (workflow.start());
            }
            if (step == launchNext)
            {
                playSession (workflow, *audio, 0, 96000, 15.5);
                workflow.timerTick();
            }
        }
        expectStatus (workflow, c.state, c.state == AlignState::matching ? 1.0f : 0.0f, c.message);

        held.deliverOldest();
        expectStatus (workflow, c.state, c.state == AlignState::matching ? 1.0f : 0.0f, c.message);
        EXPECT_TRUE (owner.stored.empty());

        // The next alignment, at another offset, runs to its own end.
        if (c.state != AlignState::listening && c.state != AlignState::matching)
        {
            ASSERT_TRUE (workflow.start());
        }
        if (c.state != AlignState::matching)
        {
            playSession (workflow, *audio, 0, 96000, 15.5);
            workflow.timerTick();
            expectStatus (workflow, AlignState::matching, 1.0f, AlignmentWorkflow::matchingText);
        }
        ASSERT_TRUE (jobEnded (workflow));
        held.deliverOldest();
        expectStatus (workflow, AlignState::aligned, 1.0f, "Aligned: offset +2.000 s (match 100%)");
        ASSERT_EQ (owner.stored.size(), 1u);
        EXPECT_EQ (owner.stored[0].id, id);
        EXPECT_DOUBLE_EQ (owner.stored[0].seconds, 2.0);
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        run (c);
    }
}

TEST (AlignmentWorkflow, DestroyedWhileMatching)
{
    FakeOwner owner;
    const auto audio = makeReference (30.0, 11);
    owner.active = owner.add (audio);
    // Held by pointer so that the test can destroy the workflow in mid-run while the owner,
    // declared first, lives on.
    auto workflow = std::make_unique<AlignmentWorkflow> (owner.host());
    ASSERT_TRUE (workflow->start());
    playSession (*workflow, *audio, 0, 48000, 15.5);
    workflow->timerTick();
    workflow.reset();

    // Gives a message posted by the job the chance to arrive when the workflow is gone. It must
    // then neither store a result nor touch the destroyed object.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
    EXPECT_TRUE (owner.stored.empty());
}

// A NaN and an infinity in the played session become silence in the capture, so the search
// still finds the song instead of failing as "No confident match (0.00)".
TEST (AlignmentWorkflow, ANonFiniteSampleInTheSessionStillAligns)
{
    FakeOwner owner;
    const auto audio = makeReference (30.0, 12);
    const auto id = owner.active = owner.add (audio);
    AlignmentWorkflow workflow (owner.host());
    ASSERT_TRUE (workflow.start());

    // The positions have to be block starts, 96000 plus a multiple of 512, or the conditions would
    // never be true. The NaN lands at captured sample 512 * 700 + 17 = 358417, near the middle of
    // the 720000, and the infinity at 51203 in the other channel.
    playSession (workflow, *audio, 96000, 48000, 16.0, [] (juce::AudioBuffer<float>& block, std::int64_t position) {
        if (position == 96000 + 512 * 700) // inside every refinement window
            block.setSample (0, 17, std::numeric_limits<float>::quiet_NaN());
        if (position == 96000 + 512 * 100)
            block.setSample (1, 3, std::numeric_limits<float>::infinity());
    });
    workflow.timerTick();
    waitForResult (workflow);

    expectStatus (workflow, AlignState::aligned, 1.0f, "Aligned: offset +1.000 s (match 100%)");
    ASSERT_EQ (owner.stored.size(), 1u);
    EXPECT_EQ (owner.stored[0].id, id);
    EXPECT_DOUBLE_EQ (owner.stored[0].seconds, 1.0);
}

// Memory running out inside the search is a failure the user reads, not a job that vanishes and
// leaves "Finding the match..." for ever.
TEST (AlignmentWorkflow, RunningOutOfMemoryInTheSearchEndsAsFailed)
{
    using travone::test::failAllocationsFrom;
    // Without the replaced allocator the search would simply succeed, so the test is skipped
    // rather than failed.
    if (! travone::test::failingAllocationAvailable())
        GTEST_SKIP() << "the sanitizer owns the allocator";

    FakeOwner owner;
    const auto audio = makeReference (30.0, 13);
    owner.active = owner.add (audio);
    AlignmentWorkflow workflow (owner.host());
    ASSERT_TRUE (workflow.start());
    playSession (workflow, *audio, 0, 48000, 15.5);

    // The workflow's copies of the excerpt are its exact size and must succeed; the search's
    // largest working buffer, the mix of the reference around the coarse match that it refines
    // against, is the excerpt plus the refinement's margin, and fails.
    const auto excerptBytes = (std::size_t) (meridon::AlignmentCapture::captureSeconds * rate) * sizeof (float);
    // The excerpt takes 720000 * 4 = 2880000 bytes, and the first size refused is one byte more.
    // The limit is set only now, after the reference was built and the session played, so that it
    // affects the launch and the search alone.
    failAllocationsFrom (excerptBytes + 1);
    workflow.timerTick();
    ASSERT_EQ (workflow.getStatus().state, AlignState::matching);
    waitForResult (workflow);
    // Lifted before the checks and the second attempt, which need ordinary allocations again.
    failAllocationsFrom (std::numeric_limits<std::size_t>::max());

    expectStatus (workflow, AlignState::failed, 0.0f, AlignmentWorkflow::outOfMemory);
    EXPECT_TRUE (owner.stored.empty());

    // The next attempt, with memory again, succeeds.
    ASSERT_TRUE (workflow.start());
    // The capture has to be filled from the beginning again: the first attempt's recording is not
    // reused after the new start.
    playSession (workflow, *audio, 0, 48000, 15.5);
    workflow.timerTick();
    waitForResult (workflow);
    EXPECT_EQ (workflow.getStatus().state, AlignState::aligned) << workflow.getStatus().message;
}

TEST (AlignmentWorkflow, AlignedText)
{
    // The sign is printed for zero too, the offset is rounded to three decimals (1234.5678 gives
    // 1234.568) and the confidence to whole percent, so 0.999 reads as 100% and 0.754 as 75%.
    const std::tuple<double, float, juce::String> cases[] {
        { 12.345, 0.87f, "Aligned: offset +12.345 s (match 87%)" },
        { -0.25, 0.61f, "Aligned: offset -0.250 s (match 61%)" },
        { 0.0, 1.0f, "Aligned: offset +0.000 s (match 100%)" },
        { 12.5, 0.5f, "Aligned: offset +12.500 s (match 50%)" },
        { -3.0, 0.999f, "Aligned: offset -3.000 s (match 100%)" },
        { 1234.5678, 0.754f, "Aligned: offset +1234.568 s (match 75%)" },
    };
    for (const auto& [seconds, confidence, text] : cases)
        EXPECT_EQ (AlignmentWorkflow::alignedMessage (seconds, confidence), text);
}

} // namespace
