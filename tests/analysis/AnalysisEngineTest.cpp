/*
 * Tests the capture ring and the analysis engine, for the most part without the engine's thread: a
 * test pushes audio into a side's ring, calls processPending itself and reads the published
 * results through copyResults, so it decides when a pass runs. Tests that measure audio run one
 * pass before pushing any, because preparing for a rate empties the rings. Expected values come
 * from the signal, from the frame and hop sizes, or from a second engine. The last two tests start
 * the real thread and check its wake-up, its stop and its work beside a producer and a reader.
 */
#include "analysis/AnalysisEngine.h"

#include "support/RealtimeGuard.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

using namespace meridon::analysis;

namespace
{
constexpr float minusInf = -std::numeric_limits<float>::infinity();

/** Frames numbered from `first`: left = n, right = -n, so order and channel are both visible. */
void numbered (std::vector<float>& l, std::vector<float>& r, int count, int first)
{
    l.resize ((size_t) count);
    r.resize ((size_t) count);
    for (int i = 0; i < count; ++i)
    {
        l[(size_t) i] = (float) (first + i);
        r[(size_t) i] = (float) -(first + i);
    }
}

// Returns the number of frames stored, which is lower than the buffer's length when the ring is
// full. A mono buffer feeds its one channel to both sides.
int pushBuffer (CaptureRing& ring, const juce::AudioBuffer<float>& b)
{
    return ring.push (b.getReadPointer (0), b.getReadPointer (b.getNumChannels() > 1 ? 1 : 0), b.getNumSamples());
}

// Returned by pointer because the engine holds atomics and cannot be moved. Only the wanted rate
// is set here; the sides are prepared by the first processPending.
std::unique_ptr<AnalysisEngine> engineAt (double rate)
{
    auto e = std::make_unique<AnalysisEngine>();
    e->requestedSampleRate = rate;
    return e;
}

// Goes through copyResults as a reader would, so the tests see what a pass has published and not
// the sides' working state.
AnalysisSnapshot copyOf (const AnalysisEngine& e)
{
    AnalysisSnapshot s;
    e.copyResults (s);
    return s;
}
} // namespace

//==============================================================================
TEST (CaptureRing, CapacityAndDroppedFrames)
{
    auto ring = std::make_unique<CaptureRing>();
    std::vector<float> l, r;
    numbered (l, r, 300000, 0);

    // One slot stays free, so a ring offered more than it can hold stores capacity - 1 frames and
    // reports that count.
    EXPECT_EQ (ring->push (l.data(), r.data(), 300000), CaptureRing::capacity - 1);
    EXPECT_EQ (ring->getNumReady(), CaptureRing::capacity - 1);
    EXPECT_EQ (ring->push (l.data(), r.data(), 10), 0);
    // Counts of zero and below store nothing. They must not move the write position either: the
    // push of 2000 further down would then not find exactly 1000 free slots.
    EXPECT_EQ (ring->push (l.data(), r.data(), 0), 0);
    EXPECT_EQ (ring->push (l.data(), r.data(), -5), 0);

    // Reading frees exactly that many slots; a longer push stores only what fits.
    std::vector<float> outL (1000), outR (1000);
    EXPECT_EQ (ring->read (outL.data(), outR.data(), 1000), 1000);
    // Frame 999 is the 1000th one pushed, so the oldest frames were kept and the overflow was cut
    // from the end of the push.
    EXPECT_EQ (outL[999], 999.0f);
    EXPECT_EQ (outR[999], -999.0f);
    EXPECT_EQ (ring->push (l.data(), r.data(), 2000), 1000);

    ring->discardReady();
    EXPECT_EQ (ring->getNumReady(), 0);
    EXPECT_EQ (ring->read (outL.data(), outR.data(), 1000), 0);
}

TEST (CaptureRing, WrapAroundKeepsOrderAndChannels)
{
    auto ring = std::make_unique<CaptureRing>();
    std::vector<float> l, r, outL (70000), outR (70000);

    // Pieces of awkward sizes, pushed and read unevenly, several times around the ring.
    int written = 0, readCount = 0;
    // One round is 211983 frames and twelve make 2543796, which stays below 2^24 = 16777216. The
    // largest piece equals the read buffers' size, so one read can take all that was just pushed.
    const int pieces[] = { 65537, 1, 4096, 60001, 3, 70000, 12345 };
    for (int round = 0; round < 12; ++round)
    {
        for (const int n : pieces)
        {
            numbered (l, r, n, written);   // exact in float below 2^24
            const int stored = ring->push (l.data(), r.data(), n);
            ASSERT_EQ (stored, n);   // the reader keeps up, so nothing is dropped
            written += stored;

            const int got = ring->read (outL.data(), outR.data(), 70000);
            for (int i = 0; i < got; ++i)
            {
                // readCount runs on across pieces, so a lost, repeated or swapped frame shows at
                // the first wrong index, also where the ring wraps.
                const float expected = (float) (readCount + i);
                ASSERT_EQ (outL[(size_t) i], expected) << readCount + i;
                ASSERT_EQ (outR[(size_t) i], -expected) << readCount + i;
            }
            readCount += got;
        }
    }
    // Guards the test itself: with a larger ring or fewer rounds the wrap would hardly be
    // exercised.
    EXPECT_GT (written, 4 * CaptureRing::capacity);
    // Fetches whatever the reads above left behind, so that the totals must agree exactly.
    while (const int got = ring->read (outL.data(), outR.data(), 70000))
        readCount += got;
    EXPECT_EQ (readCount, written);
}

// The buffers are allocated and filled first, so the macro sees the push alone. The reads in
// between make room for the next case.
TEST (CaptureRing, PushIsRealtimeSafe)
{
    auto ring = std::make_unique<CaptureRing>();
    std::vector<float> l, r, out (CaptureRing::capacity);
    numbered (l, r, 200000, 0);

    EXPECT_REALTIME_SAFE (ring->push (l.data(), r.data(), 512));
    // Both channels go to the same buffer, as their values do not matter here.
    ring->read (out.data(), out.data(), 512);
    EXPECT_REALTIME_SAFE (ring->push (l.data(), r.data(), 200000));
    // The buffer is large enough whatever count is asked for, since at most capacity - 1 frames
    // can be ready.
    ring->read (out.data(), out.data(), 200000);
    EXPECT_REALTIME_SAFE (ring->push (l.data(), r.data(), 200000));   // wraps around the end
    EXPECT_REALTIME_SAFE (ring->push (l.data(), r.data(), 200000));   // full: drops
}

//==============================================================================
TEST (AnalysisEngine, NothingHappensWithoutARate)
{
    auto e = engineAt (0.0);
    const auto noise = travone::test::makeNoise (2, 10000, 0.3f, 1);
    pushBuffer (e->mix.capture, noise);
    // Leaves both reasons for a publication pending, queued frames and a reset, to show that
    // neither starts a pass without a rate.
    e->requestReset (true);

    for (const double rate : { 0.0, -48000.0 })
    {
        e->requestedSampleRate = rate;
        EXPECT_FALSE (e->processPending());
    }
    EXPECT_EQ (e->resultsGeneration.load(), 0u);
    EXPECT_EQ (e->mix.capture.getNumReady(), 10000);   // the rings fill until a rate arrives
    EXPECT_EQ (copyOf (*e).generation, 0u);
}

TEST (AnalysisEngine, OnePublicationPerPassWithNewFramesOrAReset)
{
    auto e = engineAt (48000.0);

    // The first pass prepares both sides and publishes the cleared state.
    EXPECT_TRUE (e->processPending());
    EXPECT_EQ (e->resultsGeneration.load(), 1u);
    EXPECT_EQ (copyOf (*e).generation, 1u);

    // Nothing new: no publication, pass after pass.
    EXPECT_FALSE (e->processPending());
    EXPECT_FALSE (e->processPending());
    EXPECT_EQ (e->resultsGeneration.load(), 1u);

    // New frames on either side, silent ones included, publish once.
    juce::AudioBuffer<float> silence (2, 256);
    silence.clear();
    pushBuffer (e->reference.capture, silence);
    // 256 frames are too few for a spectrum frame, yet the pass publishes: arriving frames count,
    // not finished spectra.
    EXPECT_TRUE (e->processPending());
    EXPECT_EQ (e->resultsGeneration.load(), 2u);
    EXPECT_FALSE (e->processPending());

    // The sides get different amounts, and one pass must still empty both rings and publish once
    // for the two together.
    pushBuffer (e->mix.capture, travone::test::makeNoise (2, 100000, 0.3f, 2));
    pushBuffer (e->reference.capture, travone::test::makeNoise (2, 50000, 0.3f, 3));
    EXPECT_TRUE (e->processPending());
    EXPECT_EQ (e->resultsGeneration.load(), 3u);
    EXPECT_EQ (e->mix.capture.getNumReady(), 0);
    EXPECT_EQ (e->reference.capture.getNumReady(), 0);

    // A reset while no audio flows still publishes, once, with the cleared statistics.
    auto before = copyOf (*e);
    // Makes sure there is something to clear, or the checks after the reset would prove nothing.
    ASSERT_TRUE (before.mix.average.valid);
    e->requestReset (true);
    EXPECT_TRUE (e->processPending());
    EXPECT_FALSE (e->processPending());
    const auto after = copyOf (*e);
    // The four publications are the first preparation, the silence, the noise and the reset.
    EXPECT_EQ (after.generation, 4u);
    EXPECT_FALSE (after.mix.average.valid);
    EXPECT_FALSE (after.reference.live.valid);
    EXPECT_EQ (after.mix.secondsAnalysed, 0.0);
    EXPECT_EQ (after.mix.loudness.historyCount, 0);
}

TEST (AnalysisEngine, PublishedSnapshotMatchesTheSides)
{
    auto e = engineAt (48000.0);
    e->processPending();
    // 240000 frames in a single push; the counts below hold only if the ring stores them all.
    pushBuffer (e->mix.capture, travone::test::makeSine (2, 48000 * 5, 48000, 1000.0, 0.5f));
    ASSERT_TRUE (e->processPending());

    const auto s = copyOf (*e);
    const auto& spectrum = e->mix.spectrum;
    // 5 s in 8192-sample frames every 4096 samples.
    EXPECT_EQ (spectrum.framesAnalysed, (std::uint64_t) ((48000 * 5 - 8192) / 4096 + 1));
    EXPECT_DOUBLE_EQ (s.mix.secondsAnalysed, 4096.0 * (double) spectrum.framesAnalysed / 48000.0);
    EXPECT_TRUE (s.mix.average.valid);
    EXPECT_TRUE (s.mix.live.valid);
    // A sine's peak is sqrt (2) times its RMS, which is 3.01 dB at any level.
    EXPECT_NEAR (s.mix.loudness.crestDb, 3.01, 0.02);
    // One history value per 0.1 s: 240000 / 4800 = 50.
    EXPECT_EQ (s.mix.loudness.historyCount, 50);

    SpectrumSnapshot average, live;
    // Taken again from the side itself. Nothing has been pushed since the pass, so the published
    // arrays must match exactly.
    spectrum.makeSnapshots (average, live);
    EXPECT_EQ (s.mix.average.tonal, average.tonal);
    EXPECT_EQ (s.mix.live.display, live.display);

    // The reference side got nothing and holds the defaults.
    EXPECT_EQ (s.reference.secondsAnalysed, 0.0);
    EXPECT_FALSE (s.reference.average.valid);
    EXPECT_EQ (s.reference.loudness.crestDb, minusInf);
}

TEST (AnalysisEngine, SecondsAnalysedSkipsSilence)
{
    auto e = engineAt (44100.0);
    e->processPending();
    juce::AudioBuffer<float> silence (2, 44100 * 3);
    silence.clear();
    pushBuffer (e->reference.capture, silence);
    e->processPending();
    // Three seconds went through the pass without adding any time, although they held many whole
    // frames.
    EXPECT_EQ (copyOf (*e).reference.secondsAnalysed, 0.0);

    pushBuffer (e->reference.capture, travone::test::makeNoise (2, 44100 * 4, 0.2f, 4));
    // Lets the frames that straddle the end of the noise complete. The ring cannot hold all 176400
    // + 132300 frames, so the end of this silence is dropped; the part that fits is much longer
    // than the one frame needed.
    pushBuffer (e->reference.capture, silence);
    e->processPending();
    const auto s = copyOf (*e);
    // Only frames overlapping the 4 s of noise count: about 4 s plus one frame.
    EXPECT_NEAR (s.reference.secondsAnalysed, 4.0 + 8192.0 / 44100.0, 4096.0 / 44100.0);
    EXPECT_DOUBLE_EQ (s.reference.secondsAnalysed, 4096.0 * (double) e->reference.spectrum.framesAnalysed / 44100.0);
}

TEST (AnalysisEngine, RateChangePreparesBothSidesAndEmptiesTheRings)
{
    auto e = engineAt (48000.0);
    e->processPending();
    pushBuffer (e->mix.capture, travone::test::makeNoise (2, 48000 * 3, 0.3f, 5));
    pushBuffer (e->reference.capture, travone::test::makeNoise (2, 48000 * 3, 0.3f, 6));
    e->processPending();
    ASSERT_GT (copyOf (*e).mix.secondsAnalysed, 2.0);

    // The same rate again (within 1e-6) keeps everything.
    e->requestedSampleRate = 48000.0 + 5e-7;
    pushBuffer (e->mix.capture, travone::test::makeNoise (2, 48000, 0.3f, 7));
    e->processPending();
    // 192000 frames in all give 45 spectrum frames, or 3.84 s. Had the tiny rate difference caused
    // a new preparation, just the last second would count, about 0.85 s.
    EXPECT_GT (copyOf (*e).mix.secondsAnalysed, 3.0);
    EXPECT_EQ (e->mix.spectrum.size, 8192);

    // A new rate: frames already queued belong to the old rate and are dropped unanalysed, and
    // pending resets are void.
    pushBuffer (e->mix.capture, travone::test::makeNoise (2, 48000, 0.3f, 8));
    pushBuffer (e->reference.capture, travone::test::makeNoise (2, 48000, 0.3f, 9));
    e->requestReset (true);
    // Read before the new rate is set, so the check below shows that dropped frames, void resets
    // and new preparation share one publication.
    const auto generation = e->resultsGeneration.load();
    e->requestedSampleRate = 96000.0;
    EXPECT_TRUE (e->processPending());
    EXPECT_EQ (e->resultsGeneration.load(), generation + 1);

    for (const auto* side : { &e->mix, &e->reference })
    {
        // The frame size follows the rate: 4096 at 22050 Hz, 8192 at 48000 Hz and 16384 at 96000
        // Hz in these tests. The loudness block stays 0.1 s long, which is 9600 samples here.
        EXPECT_EQ (side->spectrum.size, 16384);
        EXPECT_EQ (side->spectrum.sampleRate, 96000.0);
        EXPECT_EQ (side->loudness.meter.getBlockSize(), 9600);
        EXPECT_EQ (side->spectrum.framesAnalysed, 0u);
        EXPECT_EQ (side->capture.getNumReady(), 0);
        EXPECT_FALSE (side->resetRequested.load());
    }
    const auto s = copyOf (*e);
    EXPECT_EQ (s.mix.secondsAnalysed, 0.0);
    EXPECT_FALSE (s.reference.average.valid);
    EXPECT_EQ (s.reference.loudness.historyCount, 0);

    // Nothing pending any more.
    EXPECT_FALSE (e->processPending());
}

TEST (AnalysisEngine, ResetOfOneSideOnly)
{
    auto e = engineAt (48000.0);
    e->processPending();
    pushBuffer (e->mix.capture, travone::test::makeNoise (2, 48000 * 3, 0.3f, 10));
    pushBuffer (e->reference.capture, travone::test::makeNoise (2, 48000 * 3, 0.3f, 11));
    e->processPending();
    const auto before = copyOf (*e);

    // The audio thread's request after a reference change: only the reference restarts.
    e->reference.resetRequested.exchange (true);
    EXPECT_TRUE (e->processPending());
    auto s = copyOf (*e);
    // Compared exactly: the mix received no frames, so the pass that resets the reference must
    // leave its figures untouched.
    EXPECT_EQ (s.mix.secondsAnalysed, before.mix.secondsAnalysed);
    EXPECT_EQ (s.mix.average.tonal, before.mix.average.tonal);
    EXPECT_EQ (s.mix.loudness.historyCount, before.mix.loudness.historyCount);
    EXPECT_EQ (s.reference.secondsAnalysed, 0.0);
    EXPECT_FALSE (s.reference.average.valid);

    // requestReset (false) is the same request; frames queued before it was seen count afresh.
    pushBuffer (e->reference.capture, travone::test::makeNoise (2, 48000 * 2, 0.3f, 12));
    e->requestReset (false);
    // The argument decides whether the mix is reset as well; with false its flag stays down.
    EXPECT_FALSE (e->mix.resetRequested.load());
    e->processPending();
    s = copyOf (*e);
    EXPECT_EQ (s.mix.secondsAnalysed, before.mix.secondsAnalysed);
    // The reset is applied before the queued frames are read, otherwise this would be 0. The 96000
    // frames give 22 spectrum frames, or 1.88 s, within one hop of the expected value.
    EXPECT_NEAR (s.reference.secondsAnalysed, 2.0 - 4096.0 / 48000.0, 4096.0 / 48000.0);
}

TEST (AnalysisEngine, NonFiniteSamplesAreAnalysedAsZero)
{
    auto clean = travone::test::makeNoise (2, 48000 * 3, 0.3f, 13);
    auto dirty = clean;
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), minusInf };
    for (int i = 0; i < 30; ++i)
    {
        // The last position is 1000 + 29 * 4567 = 133443, inside the 144000 samples. Channel and
        // bad value alternate by 2 and by 3, so within six steps each channel gets all three
        // values.
        const int pos = 1000 + i * 4567;
        dirty.setSample (i % 2, pos, bad[i % 3]);
        // The comparison buffer has plain zeros at the same places. If the engine replaces bad
        // samples by zero, both engines see identical input and the results can be compared for
        // equality.
        clean.setSample (i % 2, pos, 0.0f);
    }

    auto a = engineAt (48000.0), b = engineAt (48000.0);
    a->processPending();
    b->processPending();
    pushBuffer (a->mix.capture, clean);
    pushBuffer (b->mix.capture, dirty);
    a->processPending();
    b->processPending();

    const auto sa = copyOf (*a), sb = copyOf (*b);
    ASSERT_TRUE (sb.mix.average.valid);
    EXPECT_EQ (sb.mix.average.display, sa.mix.average.display);
    EXPECT_EQ (sb.mix.live.tonal, sa.mix.live.tonal);
    EXPECT_EQ (sb.mix.loudness.crestDb, sa.mix.loudness.crestDb);
    EXPECT_EQ (sb.mix.loudness.plr, sa.mix.loudness.plr);
    EXPECT_EQ (sb.mix.loudness.history, sa.mix.loudness.history);
    // Equality alone would also hold if both engines gave the same infinity.
    EXPECT_TRUE (std::isfinite (sb.mix.loudness.crestDb));
    for (const auto& band : sb.mix.average.stereo)
        EXPECT_TRUE (std::isfinite (band.sideRatio) && std::isfinite (band.correlation));
}

// prepare is called directly, without a requested rate or a pass, and still drops queued frames
// and a pending reset.
TEST (AnalysisEngine, PrepareOnTheCallersThread)
{
    AnalysisEngine e;
    pushBuffer (e.mix.capture, travone::test::makeNoise (2, 1000, 0.3f, 14));
    e.reference.resetRequested = true;
    e.prepare (22050.0);
    EXPECT_EQ (e.mix.spectrum.size, 4096);
    EXPECT_EQ (e.reference.spectrum.size, 4096);
    EXPECT_EQ (e.mix.capture.getNumReady(), 0);
    EXPECT_FALSE (e.reference.resetRequested.load());
}

//==============================================================================
TEST (AnalysisEngineThread, PublishesOnItsOwnAndStopsAtOnce)
{
    // A pause far longer than the test: only the stop's wake-up can end the thread's wait in time.
    AnalysisEngine e (60000);
    e.requestedSampleRate = 48000.0;
    e.start();
    ASSERT_TRUE (e.isThreadRunning());

    // Bounds the wait, so a thread that publishes nothing fails the test instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
    while (e.resultsGeneration.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for (std::chrono::milliseconds (1));
    // Exactly one: the first pass publishes the cleared state, and with no audio there is no
    // reason for a second.
    ASSERT_EQ (e.resultsGeneration.load(), 1u);
    std::this_thread::sleep_for (std::chrono::milliseconds (50));   // now inside its wait

    const auto t0 = std::chrono::steady_clock::now();
    e.stop();
    const auto elapsed = std::chrono::steady_clock::now() - t0;
    EXPECT_FALSE (e.isThreadRunning());
    EXPECT_LT (elapsed, std::chrono::milliseconds (1500));   // stopThread would give up after 2 s
    EXPECT_EQ (copyOf (e).generation, 1u);                    // the last publication stays

    e.stop();   // harmless when stopped
}

TEST (AnalysisEngineThread, StressProducerReaderAndAnalysisThread)
{
    // Four threads share this engine: the producer plays the audio thread, the reader an editor,
    // this one asks for resets and the engine runs its own.
    AnalysisEngine e;
    e.requestedSampleRate = 48000.0;
    e.start();

    std::atomic<bool> done { false };
    std::atomic<int> pushed { 0 };

    std::thread producer ([&] {
        const auto mixNoise = travone::test::makeNoise (2, 48000, 0.3f, 20);
        const auto refNoise = travone::test::makeNoise (2, 48000, 0.1f, 21);
        int pos = 0, blocks = 0;
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds (1500);
        while (std::chrono::steady_clock::now() < until)
        {
            const int n = 480;
            e.mix.capture.push (mixNoise.getReadPointer (0, pos), mixNoise.getReadPointer (1, pos), n);
            e.reference.capture.push (refNoise.getReadPointer (0, pos), refNoise.getReadPointer (1, pos), n);
            // Keeps pos below 47520, so pos + 480 stays inside the 48000 samples.
            pos = (pos + n) % (48000 - n);
            if (++blocks % 20 == 0)
                e.reference.resetRequested.exchange (true);   // as on a reference change
            if (blocks == 70)
                e.requestedSampleRate.exchange (44100.0);   // as a host re-preparing
            pushed += n;
            std::this_thread::sleep_for (std::chrono::milliseconds (5));   // about twice real time
        }
        done = true;
    });

    std::thread reader ([&] {
        AnalysisSnapshot copy;
        std::uint32_t last = 0;
        while (! done)
        {
            const auto generation = e.resultsGeneration.load();
            // Copies only when something newer than its own copy was published. The engine may
            // publish again before the copy is made, hence the "not less than" checks instead of
            // equality.
            if (generation != copy.generation)
            {
                e.copyResults (copy);
                EXPECT_GE (copy.generation, generation);   // never older than the generation seen
                EXPECT_GE (copy.generation, last);
                last = copy.generation;
                EXPECT_FALSE (std::isnan (copy.mix.secondsAnalysed));
                for (const float v : copy.mix.average.tonal)
                    EXPECT_FALSE (std::isnan (v));
            }
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }
    });

    // The message thread asks for resets meanwhile.
    for (int i = 0; i < 5; ++i)
    {
        std::this_thread::sleep_for (std::chrono::milliseconds (200));
        // Rounds 0, 2 and 4 reset both sides, rounds 1 and 3 the reference alone.
        e.requestReset (i % 2 == 0);
    }

    // The producer must be joined first: it sets `done`, which ends the reader's loop. The engine
    // stops last, so it is analysing for as long as the others run.
    producer.join();
    reader.join();
    e.stop();

    EXPECT_GT (pushed.load(), 0);
    EXPECT_GT (e.resultsGeneration.load(), 5u);
    // Calling this here is allowed because the engine's own thread has ended, so no two passes can
    // overlap.
    e.processPending();   // in case the thread stopped before it saw the new rate
    EXPECT_EQ (e.mix.spectrum.sampleRate, 44100.0);
    EXPECT_EQ (e.reference.spectrum.sampleRate, 44100.0);
}
