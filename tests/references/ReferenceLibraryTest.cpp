/*
 * Checks a list of reference audio files from adding and background loading to publishing the
 * active entry for playback. Every test drives a library bound to a slot and a transport: edits go
 * in through the library, decoded audio comes out at the slot, and loop, seek, loudness and offset
 * come out as atomics on the transport. Load results and change messages arrive through the
 * message loop, so a test has to dispatch it before looking at them. Loading starts once a sample
 * rate has been prepared; tests that skip that step look at list and settings logic without
 * decoding.
 */
#include "references/ReferenceLibrary.h"

#include "ReferenceTestFiles.h"
#include "support/RealtimeGuard.h"

#include <ebur128.h>
#include <gtest/gtest.h>


using namespace meridon;
using namespace travone::test;

namespace
{
constexpr double rate = 48000.0;
constexpr int fileSamples = 24000;   // 0.5 s stereo: 192 000 decoded bytes
// Two channels of 4-byte floats. The budget tests use this as their unit, which holds because they
// prepare the library at the rate the files are written in, so the sample count stays the same
// after decoding.
constexpr std::int64_t fileBytes = 2 * fileSamples * 4;

// JUCE merges change messages that are still pending into one callback, so the count shows that
// something was announced, not how often. The tests therefore compare it with zero or a lower
// bound.
struct ChangeCounter : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++count; }
    int count = 0;
};

// Fixture with one library and everything it reports to. Its message callback and listener are
// connected before the test body runs, so reports from the first call on are caught.
class LibraryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A folder named after the test keeps equal file names such as ref0.wav in different tests
        // apart.
        dir = freshFolder (::testing::UnitTest::GetInstance()->current_test_info()->name());
        library.onMessage = [this] (const juce::String& m) { messages.add (m); };
        library.addChangeListener (&changes);
    }

    // The counter is declared after the library and so is destroyed before it; unregistering here
    // keeps the library from holding a pointer to a dead listener.
    void TearDown() override { library.removeChangeListener (&changes); }

    juce::File makeFile (const juce::String& name, int samples = fileSamples, double fileRate = rate, float amplitude = 0.5f)
    {
        auto f = dir.getChildFile (name);
        EXPECT_TRUE (writeWav (f, makeSine (2, samples, fileRate, 997.0, amplitude), fileRate, 32));
        return f;
    }

    // File names depend on prefix and index alone, so a second call with the same prefix rewrites
    // the same paths. Adding those to a list that still holds them would count as duplicates.
    juce::Array<juce::File> makeFiles (int count, const juce::String& prefix = "ref")
    {
        juce::Array<juce::File> files;
        for (int i = 0; i < count; ++i)
            files.add (makeFile (prefix + juce::String (i) + ".wav"));
        return files;
    }

    // Runs the message loop while it waits, because finished loads are handed over there. The
    // result has to be asserted: going on after a timeout would read entries that are still
    // loading.
    bool waitForLoads() { return dispatchUntil ([this] { return ! library.isAnyLoading(); }); }

    // Delivers the change messages sent so far and returns how many arrived.
    int flushChanges()
    {
        // Resetting first drops callbacks delivered earlier; messages sent but not yet dispatched
        // are still counted by the loop below.
        changes.count = 0;
        dispatchFor (20);
        return changes.count;
    }

    std::vector<juce::Uuid> ids() const
    {
        std::vector<juce::Uuid> result;
        for (const auto& e : library.entries)
            result.push_back (e.id);
        return result;
    }

    juce::File dir;
    ActiveReferenceSlot slot;
    ReferenceTransport transport;
    // Built from the slot and transport above, so it must stay declared after them: they are then
    // constructed before it and outlive it.
    ReferenceLibrary library { slot, transport };
    juce::StringArray messages;
    ChangeCounter changes;
};

using LR = LoopRegion;
// Builds a region marked as set. A default LoopRegion, written {} in the tests, is unset and
// clears a loop or marker.
LR region (double s, double e) { return { s, e, true }; }
} // namespace

//==============================================================================
TEST_F (LibraryTest, AddsUpToTheLimitActivatesTheFirstAndReportsTheRest)
{
    library.prepare (rate);
    const auto files = makeFiles (15);
    const auto result = library.addFiles (files);

    EXPECT_EQ (result.added, 12);
    EXPECT_EQ (result.skipped, 3);
    ASSERT_EQ (library.entries.size(), 12u);
    EXPECT_EQ (library.activeIndex, 0);
    EXPECT_EQ (library.entries[0].name, "ref0");
    EXPECT_TRUE (library.isAnyLoading());
    // One addFiles call gives one summary message: with 15 files and room for 12, the three left
    // over are counted together rather than reported one by one.
    EXPECT_EQ (messages, juce::StringArray ("3 skipped (limit is 12 references)"));

    ASSERT_TRUE (waitForLoads());
    for (const auto& e : library.entries)
    {
        EXPECT_EQ (e.state, ReferenceLibrary::ready);
        EXPECT_TRUE (e.hasStats);
        EXPECT_EQ (e.ticket, nullptr);
    }

    // The slot hands the active entry's audio to the audio thread.
    EXPECT_EQ (slot.getCurrent(), library.entries[0].audio);
    // Filled inside the guarded expression and compared after release. By then only the address is
    // used, and the entry still holds the audio.
    const ReferenceAudio* seen = nullptr;
    EXPECT_REALTIME_SAFE (seen = slot.acquire(); slot.release());
    EXPECT_EQ (seen, library.entries[0].audio.get());
}

TEST_F (LibraryTest, SummaryListsSkippedUnsupportedAndDuplicatesInThatOrder)
{
    library.maxEntries = 12;
    // Eleven entries leave one free place, which the next call fights over.
    library.addFiles (makeFiles (11));
    messages.clear();

    const auto fresh = makeFile ("fresh.wav");
    const auto over = makeFile ("over.flac");
    const auto text = dir.getChildFile ("notes.txt");
    text.replaceWithText ("x");

    // Traced in order: the text file is unsupported, entry 3 is a duplicate, fresh takes the
    // twelfth place, its repeat is a duplicate within the same call, and over.flac finds the list
    // full. It holds WAV data under another extension, which does not matter because it is never
    // decoded.
    const auto r = library.addFiles ({ text, library.entries[3].file, fresh, fresh, over });
    EXPECT_EQ (r.added, 1);
    EXPECT_EQ (r.unsupported, 1);
    EXPECT_EQ (r.duplicates, 2);
    EXPECT_EQ (r.skipped, 1);
    EXPECT_EQ (messages, juce::StringArray ("1 skipped (limit is 12 references); 1 unsupported (use WAV, AIFF, FLAC or MP3); 2 already in the list"));
    EXPECT_EQ (library.activeIndex, 0) << "adding keeps the active entry";

    // Duplicates follow the platform's file-name rule.
    const auto otherCase = dir.getChildFile ("REF0.wav");
    // Frees the last place. With a full list, a name that does not count as a duplicate would be
    // skipped for the limit instead of being added.
    library.remove (11);
    messages.clear();
    const auto again = library.addFiles ({ otherCase });
    EXPECT_EQ (again.duplicates, juce::File::areFileNamesCaseSensitive() ? 0 : 1);
}

// Decoding converts to the prepared rate, so there is nothing to start before that rate is known.
// The entries are listed but have no audio, and the slot stays empty.
TEST_F (LibraryTest, EntriesWaitQueuedUntilTheFirstPrepare)
{
    library.addFiles (makeFiles (3));
    for (const auto& e : library.entries)
        EXPECT_EQ (e.state, ReferenceLibrary::queued);
    EXPECT_EQ (slot.getCurrent(), nullptr);

    library.prepare (rate);
    for (const auto& e : library.entries)
        EXPECT_EQ (e.state, ReferenceLibrary::loading);
    ASSERT_TRUE (waitForLoads());
    EXPECT_EQ (library.entries[0].audio->sampleRate, rate);
    EXPECT_EQ (slot.getCurrent(), library.entries[0].audio);
}

TEST_F (LibraryTest, MissingFifoAndUnreadableFilesGetTheirStates)
{
    library.prepare (rate);
    const auto fifo = dir.getChildFile ("pipe.wav");
    // A pipe exists on disk but is not a regular file. Opening one for reading can block until a
    // writer appears, so the entry must be marked missing at add time instead of reaching a
    // decoder.
    ASSERT_TRUE (makeNonRegularFile (fifo));
    const auto garbage = dir.getChildFile ("garbage.wav");
    // The extension is supported, so the file passes the check at add time and fails in the
    // decoder. That is why its message comes after the wait, while the two missing files produce
    // none.
    garbage.replaceWithText ("not audio");

    library.addFiles ({ dir.getChildFile ("absent.wav"), fifo, garbage });
    EXPECT_EQ (library.entries[0].state, ReferenceLibrary::missing);
    EXPECT_EQ (library.entries[0].error, "File not found");
    EXPECT_EQ (library.entries[1].state, ReferenceLibrary::missing);
    EXPECT_TRUE (messages.isEmpty()) << "a missing file at add time is shown in the list only";

    ASSERT_TRUE (waitForLoads());
    EXPECT_EQ (library.entries[2].state, ReferenceLibrary::failed);
    EXPECT_EQ (messages, juce::StringArray ("garbage: Unsupported or unreadable audio file"));
    EXPECT_EQ (slot.getCurrent(), nullptr);
}

TEST_F (LibraryTest, AFileDeletedBeforeItsDecodeBeganEndsMissingWithAMessage)
{
    library.prepare (8000.0);
    for (int i = 0; i < 2; ++i)
    {
        auto f = dir.getChildFile ("long" + juce::String (i) + ".wav");
        // Half an hour of mono at 8 kHz is 14.4 million samples. Two such files keep the loader
        // occupied, so the short third file is still waiting its turn when it is deleted.
        writeSilentWav (f, 8000, 1, 16, 1800u * 8000u);
        library.addFiles ({ f });
    }
    const auto doomed = makeFile ("Take 3.wav", 800, 8000.0);
    library.addFiles ({ doomed });
    // An entry counts as loading from the moment its load is requested, even before its file has
    // been opened.
    ASSERT_EQ (library.entries[2].state, ReferenceLibrary::loading);
    doomed.deleteFile();

    ASSERT_TRUE (waitForLoads());
    EXPECT_EQ (library.entries[2].state, ReferenceLibrary::missing);
    EXPECT_TRUE (messages.contains ("Take 3: File not found"));
}

//==============================================================================
TEST_F (LibraryTest, RemoveChoosesTheNextActiveEntry)
{
    struct Case
    {
        int count, active, removed;
        int expectedActive;        // index after removal
        int expectedOriginal;      // which original entry that is; -1 none
    };

    // Example for the fourth row: with entry 3 active, removing entry 1 shifts the rest down, so
    // the active index becomes 2 while the active entry is still original number 3.
    const Case cases[] = {
        { 5, 2, 2, 2, 3 },   // the entry that moves into its place
        { 5, 4, 4, 3, 3 },   // the new last one
        { 1, 0, 0, -1, -1 },
        { 5, 3, 1, 2, 3 },   // removed before the active one
        { 5, 1, 3, 1, 1 },   // removed after it
        { 5, 1, 7, 1, 1 },   // out of range: nothing
        { 5, 1, -1, 1, 1 },
    };

    for (const auto& c : cases)
    {
        // Empties the list between cases. The files have the same names each time and would
        // otherwise be refused as duplicates.
        library.restoreState ({});
        library.addFiles (makeFiles (c.count));
        library.makeActive (c.active);
        // Taken before the removal because indices shift afterwards; the ids tell which original
        // entry became active.
        const auto before = ids();

        library.remove (c.removed);
        EXPECT_EQ (library.activeIndex, c.expectedActive) << c.removed;
        if (c.expectedOriginal >= 0)
        {
            EXPECT_EQ (library.entries[(size_t) library.activeIndex].id, before[(size_t) c.expectedOriginal]);
        }
    }
}

TEST_F (LibraryTest, MakeActiveOutOfRangeClearsTheActiveEntryAndPublishesNothing)
{
    library.prepare (rate);
    library.addFiles (makeFiles (2));
    // Without this wait the entry's audio would be null, and the comparison with the slot below
    // could pass on two null pointers.
    ASSERT_TRUE (waitForLoads());
    library.makeActive (1);
    EXPECT_EQ (slot.getCurrent(), library.entries[1].audio);
    // An index outside the list is not clamped to the nearest entry: it becomes -1, and the slot
    // is emptied.
    library.makeActive (-5);
    EXPECT_EQ (library.activeIndex, -1);
    EXPECT_EQ (library.getActiveEntry(), nullptr);
    EXPECT_EQ (slot.getCurrent(), nullptr);
}

TEST_F (LibraryTest, PrepareReloadsAtANewRateOnly)
{
    library.prepare (rate);
    library.addFiles (makeFiles (2));
    const auto missing = dir.getChildFile ("gone.wav");
    library.addFiles ({ missing });
    ASSERT_TRUE (waitForLoads());
    // Holding a reference keeps the old audio alive, so a reloaded buffer could not turn up at the
    // same address and pass as unchanged.
    const auto oldAudio = library.entries[0].audio;
    // Tree comparison is by identity, not content: a rebuild makes a new tree that compares
    // unequal even if it says the same. Keeping this handle therefore detects any rebuild.
    const auto tree = library.state;

    // The same rate, zero and a negative rate are all ignored: no reload starts and the decoded
    // audio stays in place.
    library.prepare (rate);
    library.prepare (0.0);
    library.prepare (-1.0);
    EXPECT_EQ (library.entries[0].audio, oldAudio);
    EXPECT_FALSE (library.isAnyLoading());

    library.prepare (44100.0);
    EXPECT_EQ (library.entries[0].state, ReferenceLibrary::loading);
    EXPECT_EQ (library.entries[0].audio, nullptr);
    EXPECT_NE (library.entries[0].overview, nullptr) << "kept until the new result replaces it";
    EXPECT_EQ (library.entries[2].state, ReferenceLibrary::missing);
    EXPECT_EQ (slot.getCurrent(), nullptr);
    EXPECT_GE (flushChanges(), 1);
    EXPECT_TRUE (library.state == tree) << "prepare does not rebuild the saved tree";

    ASSERT_TRUE (waitForLoads());
    EXPECT_EQ (library.entries[0].audio->sampleRate, 44100.0);
    // The files last 24000 / 48000 = 0.5 s, and 0.5 s at 44100 Hz is 22050 samples.
    EXPECT_EQ (library.entries[0].audio->buffer.getNumSamples(), 22050);
    EXPECT_EQ (slot.getCurrent(), library.entries[0].audio);
    EXPECT_TRUE (library.state == tree) << "load results do not rebuild it either";
}

//==============================================================================
TEST_F (LibraryTest, BudgetEvictsTheLeastRecentlyActivatedAndAnEvictedEntryReloads)
{
    library.prepare (rate);
    // 672 000 bytes: three files take 576 000 and fit, a fourth brings the total to 768 000 and
    // forces one out.
    library.memoryBudget = fileBytes * 7 / 2;   // room for three and a half

    for (int i = 0; i < 3; ++i)
    {
        library.addFiles ({ makeFile ("r" + juce::String (i) + ".wav") });
        ASSERT_TRUE (waitForLoads());
        // Activating them one after another gives the entries a known age for eviction, with entry
        // 0 the oldest.
        library.makeActive (i);
    }

    // A never-activated entry goes first, even the one that just loaded.
    library.addFiles ({ makeFile ("r3.wav") });
    ASSERT_TRUE (waitForLoads());
    EXPECT_EQ (library.entries[3].audio, nullptr);
    // Eviction drops only the decoded samples. The entry stays ready and keeps its stats and
    // overview, so ready does not imply that audio is present.
    EXPECT_EQ (library.entries[3].state, ReferenceLibrary::ready);
    EXPECT_TRUE (library.entries[3].hasStats);
    EXPECT_NE (library.entries[3].overview, nullptr);
    EXPECT_EQ (library.decodedBytes(), 3 * fileBytes);

    // Activating it reloads it; then the two least recently activated lose their audio.
    library.memoryBudget = fileBytes * 5 / 2;
    library.makeActive (3);
    EXPECT_EQ (library.entries[3].state, ReferenceLibrary::loading);
    EXPECT_EQ (slot.getCurrent(), nullptr);
    ASSERT_TRUE (waitForLoads());
    EXPECT_EQ (library.entries[3].state, ReferenceLibrary::ready);
    EXPECT_EQ (slot.getCurrent(), library.entries[3].audio);
    EXPECT_EQ (library.entries[0].audio, nullptr);
    EXPECT_EQ (library.entries[1].audio, nullptr);
    EXPECT_NE (library.entries[2].audio, nullptr);
    EXPECT_EQ (library.decodedBytes(), 2 * fileBytes);
}

TEST_F (LibraryTest, BudgetTakesTheEarlierOfTwoNeverActivatedAndNeverTheActive)
{
    library.prepare (rate);
    // Two files fit. When the third arrives, entry 0 is protected as the active one; entries 1 and
    // 2 were never activated, so the tie goes to list order and entry 1 is dropped.
    library.memoryBudget = fileBytes * 5 / 2;
    for (int i = 0; i < 3; ++i)
    {
        library.addFiles ({ makeFile ("r" + juce::String (i) + ".wav") });
        ASSERT_TRUE (waitForLoads());
    }
    EXPECT_NE (library.entries[0].audio, nullptr);
    EXPECT_EQ (library.entries[1].audio, nullptr);
    EXPECT_NE (library.entries[2].audio, nullptr);

    // Not even one file fits now. The active entry is kept all the same, so the decoded total can
    // exceed the budget by what that entry needs.
    library.memoryBudget = 1;
    library.makeActive (0);
    library.addFiles ({ makeFile ("r3.wav") });
    ASSERT_TRUE (waitForLoads());
    EXPECT_NE (library.entries[0].audio, nullptr) << "the active entry keeps its audio";
    EXPECT_EQ (library.decodedBytes(), fileBytes);
}

//==============================================================================
TEST_F (LibraryTest, LoopsAreOrderedClampedAndRefusedBelowTheMinimum)
{
    library.addFiles (makeFiles (2));
    // Entry 0 is edited while entry 1 is active: settings belong to the entry given by index, not
    // to the active one.
    library.makeActive (1);

    // Reversed ends are swapped. The 12 s end is kept although the file lasts 0.5 s, so a loop is
    // not limited to the length of the audio.
    library.setLoop (0, region (12.0, 4.0));
    EXPECT_TRUE (library.entries[0].loop.isSet);
    EXPECT_EQ (library.entries[0].loop.start, 4.0);
    EXPECT_EQ (library.entries[0].loop.end, 12.0);
    EXPECT_TRUE (library.entries[0].loopEnabled);

    struct Refused
    {
        LR r;
        const char* why;
    };
    const Refused refused[] = {
        { region (-1.0, 0.03), "0.03 s after clamping" },
        { region (1.0, 1.049), "too short" },
        { region (std::nan (""), 3.0), "not finite" },
        { region (1.0, std::numeric_limits<double>::infinity()), "not finite" },
    };
    for (const auto& c : refused)
    {
        const auto tree = library.state;
        library.setLoop (0, c.r);
        EXPECT_EQ (library.entries[0].loop.start, 4.0) << c.why;
        EXPECT_EQ (library.entries[0].loop.end, 12.0) << c.why;
        EXPECT_TRUE (library.state == tree) << c.why;
    }

    library.setLoopEnabled (0, false);
    EXPECT_FALSE (library.entries[0].loopEnabled);
    library.setLoop (0, {});
    EXPECT_FALSE (library.entries[0].loop.isSet);
    library.setLoopEnabled (0, true);
    EXPECT_FALSE (library.entries[0].loopEnabled) << "no loop to switch on";

    // Clamped to 0.0 to 0.05, just longer than the 0.049 s refused above.
    library.setLoop (0, region (-2.0, 0.05));
    EXPECT_EQ (library.entries[0].loop.start, 0.0);

    // Markers: no clamping, the same minimum, slots 0 to 2 only.
    library.setMarker (0, 2, region (-0.5, 1.0));
    EXPECT_EQ (library.entries[0].markers[2].start, -0.5);
    const auto tree = library.state;
    library.setMarker (0, 1, region (1.0, 1.04));
    library.setMarker (0, 3, region (1.0, 2.0));
    library.setMarker (0, -1, region (1.0, 2.0));
    library.setMarker (5, 0, region (1.0, 2.0));
    EXPECT_TRUE (library.state == tree);
    EXPECT_FALSE (library.entries[0].markers[1].isSet);
    library.setMarker (0, 2, {});
    EXPECT_FALSE (library.entries[0].markers[2].isSet);
}

TEST_F (LibraryTest, PublishedLoopSeekAndOffsetFollowTheActiveEntry)
{
    library.prepare (rate);
    // 48000 samples make 1 s, so loop times in seconds convert by a factor of 48000: 0.2 to 0.9 s
    // becomes samples 9600 to 43200.
    const auto file = makeFile ("loop.wav", 48000);
    library.addFiles ({ file, makeFile ("other.wav") });
    ASSERT_TRUE (waitForLoads());
    const auto& audio = *library.entries[0].audio;

    library.setLoop (0, region (0.2, 0.9));
    EXPECT_EQ (transport.loopRegion.load(), ReferenceTransport::packLoop (9600, 43200));

    // The loop's loudness against the independent meter on the same samples.
    auto* st = ebur128_init (2, 48000, EBUR128_MODE_I);
    std::vector<float> interleaved;
    for (int i = 9600; i < 43200; ++i)
        for (int ch = 0; ch < 2; ++ch)
            interleaved.push_back (audio.buffer.getSample (ch, i));
    // The count is in frames, not samples, hence the division by the two interleaved channels.
    ebur128_add_frames_float (st, interleaved.data(), interleaved.size() / 2);
    double expected = 0.0;
    ebur128_loudness_global (st, &expected);
    ebur128_destroy (&st);
    EXPECT_NEAR (transport.loopLufs.load(), expected, 0.05);
    // Loudness sums the power of the channels, so one channel instead of two equal ones reads 10 *
    // log10(2) = 3.0103 dB lower.
    EXPECT_NEAR (transport.loopLufsMono.load(), expected - 3.0103, 0.05);

    // Switched off, on an inactive entry, or beyond what 32 bits hold: no loop.
    library.setLoopEnabled (0, false);
    EXPECT_EQ (transport.loopRegion.load(), 0u);
    EXPECT_EQ (transport.loopLufs.load(), -std::numeric_limits<float>::infinity());
    library.setLoop (1, region (0.1, 0.3));
    EXPECT_EQ (transport.loopRegion.load(), 0u);
    // The end falls on sample 2^32, one more than an unsigned 32-bit value can hold. The packed
    // value 0 stands for no loop. The 1.0e300 case below is far beyond any integer type, so the
    // range has to be checked before converting.
    library.setLoop (0, region (0.0, 4294967296.0 / rate));
    EXPECT_EQ (transport.loopRegion.load(), 0u);
    library.setLoop (0, region (0.0, 1.0e300));
    EXPECT_EQ (transport.loopRegion.load(), 0u);

    // A loop reaching past the audio is measured over the part that exists.
    library.setLoop (0, region (0.5, 3.0));
    EXPECT_EQ (transport.loopRegion.load(), ReferenceTransport::packLoop (24000, 144000));
    EXPECT_TRUE (std::isfinite (transport.loopLufs.load()));

    // Marker recall: the loop becomes the marker, switched on, and playback seeks to its start.
    library.setMarker (0, 1, region (0.25, 0.75));
    library.recallMarker (0, 1);
    EXPECT_EQ (library.entries[0].loop.start, 0.25);
    EXPECT_TRUE (library.entries[0].loopEnabled);
    // Exchanging takes the request and puts back noSeek, so the later check sees only requests
    // made after this point.
    EXPECT_EQ (transport.seekRequest.exchange (ReferenceTransport::noSeek), 12000);
    EXPECT_EQ (transport.loopRegion.load(), ReferenceTransport::packLoop (12000, 36000));

    library.setMarker (1, 0, region (0.25, 0.75));
    library.recallMarker (1, 0);
    library.recallMarker (0, 2);   // unset
    EXPECT_EQ (transport.seekRequest.load(), ReferenceTransport::noSeek) << "only the active entry seeks";

    // A marker starting before 0 (markers are stored unclamped): the loop takes the clamped
    // region, and the seek to the marker's own start is still requested.
    library.setMarker (0, 2, region (-0.5, 0.75));
    library.recallMarker (0, 2);
    EXPECT_EQ (transport.seekRequest.exchange (ReferenceTransport::noSeek), -24000);
    EXPECT_EQ (library.entries[0].loop.start, 0.0);

    // Sync offsets: nearest sample, 0 when not finite or out of range.
    struct Offset
    {
        double seconds;
        std::int64_t samples;
    };
    for (const auto& c : { Offset { -0.5, -24000 }, Offset { 1.25, 60000 }, Offset { std::nan (""), 0 },
                           Offset { 1.0e300, 0 }, Offset { -std::numeric_limits<double>::infinity(), 0 } })
    {
        // The offset is published as whole samples: 1.25 s becomes 60000. A value that cannot be
        // converted gives 0 instead of leaving the previous offset in force.
        library.setSyncOffset (0, c.seconds, 0.8f);
        EXPECT_EQ (transport.syncOffsetSamples.load(), c.samples) << c.seconds;
    }
    library.setSyncOffset (0, 1.0, 0.9f);
    // Entry 1 is inactive, so its offset is stored without touching the transport. Activating it
    // below publishes 2.0 * 48000 = 96000.
    library.setSyncOffset (1, 2.0, 0.9f);
    EXPECT_EQ (transport.syncOffsetSamples.load(), 48000);
    library.makeActive (1);
    EXPECT_EQ (transport.syncOffsetSamples.load(), 96000);
    EXPECT_EQ (transport.loopRegion.load(), ReferenceTransport::packLoop (12000, 36000)) << "entry 1 recalled its marker while inactive";
}

TEST_F (LibraryTest, RelocateKeepsIdentityAndSettingsAndIgnoresStaleResults)
{
    library.prepare (rate);
    library.addFiles ({ makeFile ("first.wav") });
    library.setLoop (0, region (0.1, 0.3));
    library.setSyncOffset (0, 0.5, 0.7f);
    const auto id = library.entries[0].id;

    // Relocated while its first load still runs: only the new file's result lands.
    const auto moved = makeFile ("Take 3.final.wav", 12000);
    library.relocate (0, moved);
    // Only the last extension is removed from the name; earlier dots belong to it.
    EXPECT_EQ (library.entries[0].name, "Take 3.final");
    EXPECT_EQ (library.entries[0].state, ReferenceLibrary::loading);
    ASSERT_TRUE (waitForLoads());
    // Gives a late result from the replaced load time to arrive; it must not overwrite the new
    // audio.
    dispatchFor (100);
    EXPECT_EQ (library.entries[0].audio->buffer.getNumSamples(), 12000);
    EXPECT_EQ (library.entries[0].id, id);
    EXPECT_TRUE (library.entries[0].loop.isSet);
    EXPECT_EQ (library.entries[0].syncOffset, 0.5);
    EXPECT_EQ (slot.getCurrent(), library.entries[0].audio);

    const auto tree = library.state;
    // An unsupported extension and an index outside the list are refused without a rebuild. The
    // missing WAV further down is accepted instead: the entry takes the new path, and its old
    // audio and stats go, as they describe another file.
    library.relocate (0, dir.getChildFile ("x.txt"));
    library.relocate (3, moved);
    EXPECT_TRUE (library.state == tree);
    EXPECT_EQ (library.entries[0].file, moved);

    library.relocate (0, dir.getChildFile ("nowhere.wav"));
    EXPECT_EQ (library.entries[0].state, ReferenceLibrary::missing);
    EXPECT_EQ (library.entries[0].audio, nullptr);
    EXPECT_FALSE (library.entries[0].hasStats);
    EXPECT_EQ (slot.getCurrent(), nullptr);
}

TEST_F (LibraryTest, ChangeMessagesAndTreeRebuilds)
{
    library.prepare (rate);
    library.addFiles ({ makeFile ("a.wav") });
    ASSERT_TRUE (waitForLoads());
    // Drains what adding and loading announced, so that the first step starts with nothing
    // pending.
    flushChanges();

    struct Step
    {
        const char* name;
        std::function<void()> action;
        bool rebuilds;
        bool changes;
    };

    // The order matters: switching the loop off needs the loop set two steps earlier, and the
    // recall needs the marker stored just before it. Calls that are accepted but alter nothing,
    // such as activating entry 0 again, still rebuild and announce; refused ones do neither.
    const Step steps[] = {
        { "addFiles with nothing added", [&] { library.addFiles ({}); }, true, true },
        { "makeActive again", [&] { library.makeActive (0); }, true, true },
        { "setLoop", [&] { library.setLoop (0, region (0.1, 0.2)); }, true, true },
        { "setLoop refused", [&] { library.setLoop (0, region (0.1, 0.12)); }, false, false },
        { "setLoopEnabled", [&] { library.setLoopEnabled (0, false); }, true, true },
        { "setMarker", [&] { library.setMarker (0, 0, region (0.1, 0.2)); }, true, true },
        { "recallMarker", [&] { library.recallMarker (0, 0); }, true, true },
        { "setSyncOffset", [&] { library.setSyncOffset (0, 0.0, 0.0f); }, true, true },
        { "prepare at the same rate", [&] { library.prepare (rate); }, false, false },
        { "index out of range", [&] { library.setLoop (4, region (0.1, 0.2)); library.remove (4); }, false, false },
    };

    for (const auto& s : steps)
    {
        const auto tree = library.state;
        s.action();
        EXPECT_EQ (! (library.state == tree), s.rebuilds) << s.name;
        EXPECT_EQ (flushChanges() > 0, s.changes) << s.name;
    }

    // While something loads, the timer alone keeps sending change messages (progress display).
    const auto slow = dir.getChildFile ("slow.wav");
    // Twenty minutes of audio, meant to keep the decode running longer than the 700 ms watched
    // below.
    writeSilentWav (slow, 8000, 1, 16, 1200u * 8000u);
    library.addFiles ({ slow });
    // Takes away the message sent by addFiles itself. No further library call follows before the
    // count is read, so what arrives comes from the timer.
    flushChanges();
    changes.count = 0;
    dispatchFor (700);
    // Read straight after dispatching: had the load finished in the meantime, its own change
    // message could be mistaken for the timer's.
    const bool stillLoading = library.entries[1].state == ReferenceLibrary::loading;
    EXPECT_TRUE (stillLoading) << "the slow decode finished too early to show the timer";
    if (stillLoading)
    {
        EXPECT_GE (changes.count, 1);
    }
    library.remove (1);
}

TEST_F (LibraryTest, DestroyingTheLibraryWhileLoadsRunDeliversNothingLater)
{
    // A separate instance, so it can be destroyed in mid-load while the slot and transport it
    // refers to live on in the fixture.
    auto lib = std::make_unique<ReferenceLibrary> (slot, transport);
    lib->prepare (8000.0);
    for (int i = 0; i < 4; ++i)
    {
        auto f = dir.getChildFile ("long" + juce::String (i) + ".wav");
        writeSilentWav (f, 8000, 1, 16, 1800u * 8000u);
        lib->addFiles ({ f });
    }
    // A copy of the shared ticket keeps the flag readable once the library is gone. Destroying the
    // library has to set it, which tells the running load that its result is no longer wanted.
    const auto ticket = lib->entries[0].ticket;
    ASSERT_NE (ticket, nullptr);
    lib.reset();
    EXPECT_TRUE (ticket->cancelled.load());
    dispatchFor (100);   // any delivery still queued finds the library gone
}
