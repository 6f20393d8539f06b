/*
 * Feeds generated mixes through a complete MeridonProcessor as a host would and checks both the
 * samples that come back and the values the processor publishes. A fake play head supplies the
 * host's time and play state, and references are published straight into the processor's active
 * slot, so no file is loaded. A typical test sets parameters, prepares, publishes a reference,
 * runs some blocks, then reads the output, the loudness readings, the transport and the player
 * position. State carries over from one run to the next within a test, so the order of those calls
 * is part of what is tested.
 */
#include "engine/MeridonProcessor.h"
#include "support/FakePlayHead.h"
#include "support/RealtimeGuard.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace meridon;
using travone::test::bitIdentical;
using travone::test::makeNoise;
using travone::test::makeSine;

namespace
{
using travone::test::FakePlayHead;

// The two loudness figures are the caller's claims and are not measured from the audio. A test can
// therefore pick round numbers for the matching rules while playing any noise at all.
std::shared_ptr<ReferenceAudio> makeReference (const juce::AudioBuffer<float>& audio, double rate, float lufs, float lufsMono)
{
    auto r = std::make_shared<ReferenceAudio>();
    r->buffer.makeCopyOf (audio);
    r->sampleRate = rate;
    r->stats.integratedLufs = lufs;
    r->stats.integratedLufsMono = lufsMono;
    // Samples over rate, so 48000 samples at 48000 Hz give 1 second; a test that passes another
    // rate changes the duration too.
    r->stats.durationSeconds = audio.getNumSamples() / rate;
    r->stats.sourceSampleRate = rate;
    r->stats.sourceChannels = audio.getNumChannels();
    return r;
}

/** Peak amplitude of a stereo 1 kHz sine that reads the given loudness (EBU: -23 dBFS reads -23 LUFS). */
float sineAmplitudeFor (float lufs) { return std::pow (10.0f, lufs / 20.0f); }

// Holds one processor and one play head per test. Tests that loop over cases call SetUp again to
// get a processor with no history.
class AudioPath : public ::testing::Test
{
protected:
    // At this rate the times used below become 240 samples for 5 ms, 720 for 15 ms and 12000 for
    // 250 ms.
    static constexpr double rate = 48000.0;
    static constexpr int block = 512;

    // A repeated call replaces the processor but not the head, so time, position and play state
    // set by an earlier case stay in force.
    void SetUp() override
    {
        processor = std::make_unique<MeridonProcessor>();
        processor->setPlayHead (&head);
    }

    // The bus layout has to be in place before prepareToPlay, because the channel count is part of
    // what gets prepared. A refused mono layout fails the test and leaves this helper without
    // preparing.
    void prepare (int channels = 2)
    {
        if (channels == 1)
        {
            juce::AudioProcessor::BusesLayout mono;
            mono.inputBuses.add (juce::AudioChannelSet::mono());
            mono.outputBuses.add (juce::AudioChannelSet::mono());
            ASSERT_TRUE (processor->setBusesLayout (mono));
        }
        processor->prepareToPlay (rate, block);
    }

    // Takes the value in the parameter's own units and converts it to the 0..1 range that
    // setValueNotifyingHost expects. The id must exist, since getParameter returns null for an
    // unknown one.
    void setParam (const char* id, float raw)
    {
        auto* p = processor->parameters.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (raw));
    }

    /** A silent mix. A plain AudioBuffer holds whatever the allocator left there, which may be
        NaN: the mix side would then reach the output even while the reference plays. */
    static juce::AudioBuffer<float> silence (int channels, int samples)
    {
        juce::AudioBuffer<float> b (channels, samples);
        b.clear();
        return b;
    }

    /** Runs `seconds` of the mix through the processor in host blocks, under the real-time guard. */
    juce::AudioBuffer<float> run (const juce::AudioBuffer<float>& mix, int blockSize = block, bool bypassedCall = false)
    {
        // Processing happens in place in a per-block copy, so the caller's mix stays unchanged and
        // can be compared with the collected output afterwards.
        juce::AudioBuffer<float> out (mix.getNumChannels(), mix.getNumSamples());
        juce::MidiBuffer midi;
        for (int offset = 0; offset < mix.getNumSamples(); offset += blockSize)
        {
            // The last block may be shorter: 96000 samples in blocks of 512 make 187 full blocks
            // and one of 256.
            const int n = std::min (blockSize, mix.getNumSamples() - offset);
            juce::AudioBuffer<float> b (mix.getNumChannels(), n);
            for (int c = 0; c < mix.getNumChannels(); ++c)
                b.copyFrom (c, 0, mix, c, offset, n);
            // Only the processor call sits inside the guard; the buffer allocation and copies
            // around it belong to the test and may allocate.
            if (bypassedCall)
                EXPECT_REALTIME_SAFE (processor->processBlockBypassed (b, midi));
            else
                EXPECT_REALTIME_SAFE (processor->processBlock (b, midi));
            for (int c = 0; c < mix.getNumChannels(); ++c)
                out.copyFrom (c, offset, b, c, 0, n);
            // The head moves after the call, so the processor sees the position of the block's
            // first sample. A stopped host stays where it is.
            if (head.playing)
                head.samples += n;
        }
        return out;
    }

    // Declared before the processor and so destroyed after it, because the processor keeps a
    // pointer to this head.
    FakePlayHead head;
    std::unique_ptr<MeridonProcessor> processor;
};
} // namespace

// Matching only ever attenuates in these cases: the louder side comes down by the difference and
// the other stays at 0 dB. A mix at -14 against a reference at -9 puts -5 dB on the reference; -8
// against -46 differs by 38 dB, which the cap cuts to 30 on the mix.
TEST_F (AudioPath, LoudnessMatchTurnsTheLouderSideDown)
{
    struct Case { float mix, reference; float mixDb, referenceDb; };
    const Case cases[] {
        { -14.0f, -9.0f, 0.0f, -5.0f },
        { -8.0f, -46.0f, -30.0f, 0.0f },  // capped at 30 dB
        { -20.0f, -20.0f, 0.0f, 0.0f },
        { -20.0f, -80.0f, 0.0f, 0.0f },   // below -70: no usable loudness
    };
    for (const auto& c : cases)
    {
        // A new processor for each case, otherwise the integrated loudness of the previous mix
        // would flow into this one.
        SetUp();
        setParam ("syncMode", 0.0f);
        prepare();
        // The mono figure lies 3 dB lower, so a stereo layout that picked the wrong one would show
        // up in the gains.
        processor->activeSlot.publish (makeReference (makeNoise (2, 48000, 0.1f, 3), rate, c.reference, c.reference - 3.0f));
        // Two seconds leave room for the first integrated reading and for the 250 ms gain ramp to
        // finish before the gains are read.
        run (makeSine (2, 48000 * 2, rate, 1000.0, sineAmplitudeFor (c.mix)));
        SCOPED_TRACE (c.mix);
        EXPECT_NEAR (processor->readings.mixIntegratedLufs.load(), c.mix, 0.1f);
        EXPECT_NEAR (processor->readings.mixGainDb.load(), c.mixDb, 0.15f);
        EXPECT_NEAR (processor->readings.referenceGainDb.load(), c.referenceDb, 0.15f);
        EXPECT_FLOAT_EQ (processor->readings.referenceIntegratedLufs.load(), c.reference);
        EXPECT_TRUE (processor->readings.referenceReady.load());
    }
}

TEST_F (AudioPath, NothingIsMatchedBeforeFourHundredMillisecondsOfMix)
{
    setParam ("syncMode", 0.0f);
    prepare();
    processor->activeSlot.publish (makeReference (makeNoise (2, 48000, 0.1f, 3), rate, -9.0f, -12.0f));
    // 0.35 s is 16800 samples, short of the 19200 that one 400 ms loudness window needs. The
    // integrated value must still be minus infinity, and both gains must rest at 0 dB although the
    // reference has a valid loudness.
    run (makeSine (2, (int) (0.35 * rate), rate, 1000.0, sineAmplitudeFor (-14.0f)));
    EXPECT_EQ (processor->readings.mixIntegratedLufs.load(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ (processor->readings.referenceGainDb.load(), 0.0f);
    EXPECT_EQ (processor->readings.mixGainDb.load(), 0.0f);
}

TEST_F (AudioPath, MatchingRampsLinearlyInDecibelsOverAQuarterSecond)
{
    setParam ("syncMode", 0.0f);
    prepare();
    processor->activeSlot.publish (makeReference (makeNoise (2, 48000, 0.1f, 3), rate, -2.0f, -5.0f));
    const auto mix = makeSine (2, (int) rate * 3, rate, 1000.0, sineAmplitudeFor (-14.0f));
    // Feed up to the moment the mix meter has its first integrated value, then watch the ramp.
    std::vector<float> dbs;
    juce::MidiBuffer midi;
    // Blocks of 480 samples are 10 ms each, so 25 of them span the ramp. The loop calls the
    // processor directly because the gain has to be read after every block.
    for (int offset = 0; offset + 480 <= mix.getNumSamples(); offset += 480)
    {
        juce::AudioBuffer<float> b (2, 480);
        b.copyFrom (0, 0, mix, 0, offset, 480);
        b.copyFrom (1, 0, mix, 1, offset, 480);
        processor->processBlock (b, midi);
        dbs.push_back (processor->readings.referenceGainDb.load());
    }
    // Finds the first block with any attenuation. Stepping back one is in range because the gain
    // stays at 0 dB for the first 400 ms, which is many blocks.
    const auto first = std::find_if (dbs.begin(), dbs.end(), [] (float d) { return d < 0.0f; });
    ASSERT_NE (first, dbs.end());
    const auto start = (size_t) (first - dbs.begin()) - 1; // the block before the ramp began
    // A 250 ms ramp in 10 ms blocks moves 1/25 of the distance in decibels per block (a ramp
    // linear in gain would move about half as far in its first block). The mix meter's reading
    // settles a little with every block and each new target restarts the ramp, so only the first
    // step is exactly linear; the gain then converges onto the target.
    const float target = processor->readings.mixIntegratedLufs.load() - (-2.0f);
    EXPECT_NEAR (target, -12.0f, 0.1f);
    // The first step should be -12 / 25 = -0.48 dB. A ramp linear in gain would go from 1 towards
    // 0.251 and reach only about -0.26 dB here, well outside the tolerance.
    EXPECT_NEAR (dbs[start + 1], target / 25.0f, 0.02f);
    for (size_t k = 2; k < 60; ++k)
        EXPECT_LE (dbs[start + k], dbs[start + k - 1] + 1e-4f) << "monotonic, no overshoot";
    // 200 blocks are two seconds after the start, and the 300 blocks fed in all keep this index
    // inside the vector.
    EXPECT_NEAR (dbs[start + 200], target, 0.03f);
}

TEST_F (AudioPath, LoopLoudnessInFreeModeWholeFileInSync)
{
    setParam ("syncMode", 0.0f);
    prepare();
    processor->activeSlot.publish (makeReference (makeNoise (2, 96000, 0.1f, 3), rate, -9.0f, -12.0f));
    // Start and end travel in one packed value. The loop's loudness is set separately, to figures
    // unlike the whole file's, so the reading shows which one was used.
    processor->transport.loopRegion = ReferenceTransport::packLoop (1000, 40000);
    processor->transport.loopLufs = -17.0f;
    processor->transport.loopLufsMono = -20.0f;
    run (makeNoise (2, block * 4, 0.1f, 5));
    EXPECT_FLOAT_EQ (processor->readings.referenceIntegratedLufs.load(), -17.0f);
    EXPECT_TRUE (processor->readings.matchUsesLoop.load());

    // A loop whose end is not after its start is no loop.
    processor->transport.loopRegion = ReferenceTransport::packLoop (40000, 1000);
    run (makeNoise (2, block, 0.1f, 5));
    EXPECT_FLOAT_EQ (processor->readings.referenceIntegratedLufs.load(), -9.0f);
    EXPECT_FALSE (processor->readings.matchUsesLoop.load());

    processor->transport.loopRegion = ReferenceTransport::packLoop (1000, 40000);
    setParam ("syncMode", 1.0f);
    // Sync without a usable host position plays by the Free rules, so the head is set to report
    // one in samples.
    head.time = FakePlayHead::Time::samples;
    run (makeNoise (2, block, 0.1f, 5));
    EXPECT_FLOAT_EQ (processor->readings.referenceIntegratedLufs.load(), -9.0f);
    EXPECT_FALSE (processor->readings.matchUsesLoop.load());
}

TEST_F (AudioPath, MonoLayoutUsesTheFoldDown)
{
    setParam ("syncMode", 0.0f);
    setParam ("listenReference", 1.0f);
    prepare (1);
    // Unequal channels tell the fold-down from a single channel: (0.5 + 0.1) / 2 = 0.3, while left
    // alone would give 0.5.
    juce::AudioBuffer<float> ref (2, 4800);
    for (int i = 0; i < 4800; ++i)
    {
        ref.setSample (0, i, 0.5f);
        ref.setSample (1, i, 0.1f);
    }
    processor->activeSlot.publish (makeReference (ref, rate, -9.0f, -12.0f));
    setParam ("loudnessMatch", 0.0f);
    // With a silent mix the output is the reference alone, and 4096 samples stay within its 4800,
    // so its end plays no part.
    const auto out = run (silence (1, 4096));
    EXPECT_FLOAT_EQ (processor->readings.referenceIntegratedLufs.load(), -12.0f);
    // Past the 5 ms fade-in and the 15 ms switch the output is the fold-down (L + R) / 2.
    EXPECT_NEAR (out.getSample (0, 2000), 0.3f, 1e-6f);
}

TEST_F (AudioPath, SyncFollowsTheHostPositionPlusOffset)
{
    prepare();
    setParam ("loudnessMatch", 0.0f);
    processor->activeSlot.publish (makeReference (makeNoise (2, 480000, 0.2f, 9), rate, -20.0f, -23.0f));
    processor->transport.syncOffsetSamples = 12345;
    head.playing = true;
    head.samples = 100000;
    run (silence (2, block));
    // The player's position is where the next block starts: 100000 + 12345 + 512 = 112857.
    EXPECT_EQ (processor->getPlayer().position, 100000 + 12345 + block);

    // Playing on without a jump: the player moved with the host, no seek.
    run (silence (2, block * 2));
    EXPECT_EQ (processor->getPlayer().position, 100000 + 12345 + 3 * block);
    // A seek would start a fade, so a remaining count of 0 together with the right position shows
    // continuous playback.
    EXPECT_EQ (processor->getPlayer().fadeRemaining, 0);

    // A seek request in Sync is consumed and ignored.
    processor->transport.seekRequest = 5;
    // The host decides the position in Sync. The request still has to be cleared, or it would take
    // effect later on a switch to Free.
    run (silence (2, block));
    EXPECT_EQ (processor->transport.seekRequest.load(), ReferenceTransport::noSeek);
    EXPECT_EQ (processor->getPlayer().position, 100000 + 12345 + 4 * block);

    // The host jumps: the player follows.
    head.samples = 7;
    run (silence (2, block));
    EXPECT_EQ (processor->getPlayer().position, 7 + 12345 + block);
    EXPECT_TRUE (processor->transport.hostPlaying.load());
    EXPECT_TRUE (processor->transport.hostPositionValid.load());
}

TEST_F (AudioPath, SyncWithTheHostStoppedFadesOutAndHolds)
{
    setParam ("listenReference", 1.0f);
    setParam ("loudnessMatch", 0.0f);
    prepare();
    processor->activeSlot.publish (makeReference (makeSine (2, 480000, rate, 200.0, 0.5f), rate, -20.0f, -23.0f));
    head.playing = true;
    // 4096 samples carry the output past the fade-in and the 720-sample switch, so the reference
    // is fully audible when the host stops.
    run (silence (2, block * 8));
    head.playing = false;
    const auto before = processor->getPlayer().position;
    const auto out = run (silence (2, block * 2));
    // 5 ms at 48 kHz is 240 samples: silent from there on, and the position holds.
    for (int i = 240; i < out.getNumSamples(); ++i)
        ASSERT_EQ (out.getSample (0, i), 0.0f) << i;
    // Sample 10 lies inside the 240-sample fade and must still sound; a hard cut at the stop would
    // make it zero.
    EXPECT_GT (std::abs (out.getSample (0, 10)), 0.0f);
    // The player may run on while it fades out, but by no more than one block; after that the
    // position must not change.
    EXPECT_LE (processor->getPlayer().position, before + block);
    const auto held = processor->getPlayer().position;
    run (silence (2, block * 2));
    EXPECT_EQ (processor->getPlayer().position, held);
}

TEST_F (AudioPath, StandalonePlayHeadNeverPlaysSoTheReferenceStaysSilent)
{
    setParam ("listenReference", 1.0f);
    prepare();
    processor->activeSlot.publish (makeReference (makeSine (2, 96000, rate, 200.0, 0.5f), rate, -20.0f, -23.0f));
    head.playing = false;
    head.samples = 0;
    // The mix is loud noise here, so zeros can only mean that it was really faded out. Checking
    // starts at 1440 samples, twice the length of the switch.
    const auto out = run (makeNoise (2, block * 8, 0.3f, 2));
    for (int i = 1440; i < out.getNumSamples(); ++i)
        ASSERT_EQ (out.getSample (0, i), 0.0f) << "reference heard (silent), mix faded out";
}

TEST_F (AudioPath, WithoutAHostPositionSyncFollowsTheFreeRules)
{
    // Covers a host that offers no play head information and one whose only time is NaN; both must
    // count as having no position.
    for (auto time : { FakePlayHead::Time::none, FakePlayHead::Time::seconds })
    {
        SetUp();
        head.time = time;
        head.present = time != FakePlayHead::Time::none;
        head.seconds = std::numeric_limits<double>::quiet_NaN(); // not a usable time either
        prepare();
        processor->activeSlot.publish (makeReference (makeNoise (2, 96000, 0.2f, 9), rate, -20.0f, -23.0f));
        // A seek is obeyed under the Free rules and ignored in Sync, so landing on 30000 + 512
        // tells which rules applied.
        processor->transport.seekRequest = 30000;
        run (silence (2, block));
        EXPECT_FALSE (processor->transport.hostPositionValid.load());
        EXPECT_EQ (processor->getPlayer().position, 30000 + block);
    }
}

TEST_F (AudioPath, HostTimeInSecondsAndExtremeValues)
{
    prepare();
    processor->activeSlot.publish (makeReference (makeNoise (2, 96000, 0.2f, 9), rate, -20.0f, -23.0f));
    head.time = FakePlayHead::Time::seconds;
    head.playing = true;
    // 1.5 s at 48 kHz is sample 72000.
    head.seconds = 1.5;
    run (silence (2, block));
    EXPECT_EQ (processor->getPlayer().position, 72000 + block);

    // A position and offset near the limits saturate instead of wrapping around.
    head.time = FakePlayHead::Time::samples;
    // Adding 1000 to a position 10 below the 64-bit maximum would wrap to a negative number, which
    // is why the check below only asks for a positive position.
    head.samples = std::numeric_limits<std::int64_t>::max() - 10;
    processor->transport.syncOffsetSamples = 1000;
    run (silence (2, block));
    EXPECT_GT (processor->getPlayer().position, 0);
    // 1e300 seconds is finite but far beyond any 64-bit sample count, so it must be reported as no
    // valid position.
    head.seconds = 1e300;
    head.time = FakePlayHead::Time::seconds;
    run (silence (2, block));
    EXPECT_FALSE (processor->transport.hostPositionValid.load());
}

TEST_F (AudioPath, FreePlaybackLoopsPausesAndSeeks)
{
    setParam ("syncMode", 0.0f);
    prepare();
    processor->activeSlot.publish (makeReference (makeNoise (2, 96000, 0.2f, 9), rate, -20.0f, -23.0f));
    // The loop is 2000 samples long and ten blocks play 5120, so playback has to wrap more than
    // once. The end is exclusive: 3000 itself must not be reached.
    processor->transport.loopRegion = ReferenceTransport::packLoop (1000, 3000);
    run (silence (2, block * 10));
    const auto p = processor->getPlayer().position;
    EXPECT_GE (p, 1000);
    EXPECT_LT (p, 3000);

    // Zero clears the loop, so the seek target outside the old region stands.
    processor->transport.loopRegion = 0;
    processor->transport.seekRequest = 50000;
    run (silence (2, block));
    EXPECT_EQ (processor->getPlayer().position, 50000 + block);
    EXPECT_EQ (processor->transport.playPosition.load(), 50000 + block);

    processor->transport.freePlaying = false;
    // The first two blocks give the fade-out time to end; only then is the position compared over
    // two more.
    run (silence (2, block * 2));
    const auto paused = processor->getPlayer().position;
    run (silence (2, block * 2));
    EXPECT_EQ (processor->getPlayer().position, paused);
}

TEST_F (AudioPath, ListeningCrossfadesToTheReference)
{
    setParam ("syncMode", 0.0f);
    setParam ("loudnessMatch", 0.0f);
    prepare();
    juce::AudioBuffer<float> ref (2, 96000);
    // A silent reference adds nothing to the sum, so the output during the switch is the mix times
    // its own falling gain.
    ref.clear();
    processor->activeSlot.publish (makeReference (ref, rate, -20.0f, -23.0f));
    run (makeNoise (2, block, 0.3f, 1));
    setParam ("listenReference", 1.0f);
    const auto mix = makeNoise (2, 2048, 0.3f, 4);
    // One block of 2048 puts the start of the switch at sample 0. Index 360 is step 361 of 720, so
    // the mix gain there is cos(pi/2 * 361/720), about 0.706.
    const auto out = run (mix, 2048);
    // 720 samples of equal-power switch, then the (silent) reference alone.
    EXPECT_NEAR (out.getSample (0, 360), mix.getSample (0, 360) * std::cos (juce::MathConstants<double>::pi / 4.0 * 361.0 / 360.0), 1e-5);
    for (int i = 720; i < 2048; ++i)
        ASSERT_EQ (out.getSample (1, i), 0.0f);
}

// Bypass (the parameter or the host's bypassed call) and offline rendering, engaged before the
// prepare or while a soloed band plays, in both filter modes, with the timer running: once
// settled, the output is the plain mix, delayed by the reported latency in linear phase.
TEST_F (AudioPath, BypassAndOfflineHoldThePlainMix)
{
    enum How { bypassParam, bypassedCall, offline };
    struct Case { int mode; How how; bool atPrepare; };
    std::vector<Case> cases;
    for (const int mode : { 0, 1 })
        for (const auto how : { bypassParam, bypassedCall, offline })
            for (const bool atPrepare : { true, false })
                cases.push_back ({ mode, how, atPrepare });

    // Both lengths are rounded down to whole blocks: 168000 becomes 328 * 512 = 167936 and 24000
    // becomes 46 * 512 = 23552. The test for the engaging block compares offsets for equality and
    // would miss one that is not a multiple.
    const auto mix = makeNoise (2, (int) (3.5 * rate) / block * block, 0.3f, 8);
    const int engageAt = (int) (0.5 * rate) / block * block;
    for (const auto& c : cases)
    {
        SCOPED_TRACE ("mode " + std::to_string (c.mode) + ", how " + std::to_string ((int) c.how)
                      + (c.atPrepare ? ", at prepare" : ", while playing"));
        SetUp();
        setParam ("syncMode", 0.0f);
        setParam ("listenReference", 1.0f);
        setParam ("bandSolo", 2.0f);
        setParam ("crossoverMode", (float) c.mode);
        // The host's bypassed call has no switch to set here; it is chosen block by block in the
        // loop below.
        const auto engage = [&] {
            if (c.how == bypassParam)
                setParam ("bypass", 1.0f);
            if (c.how == offline)
                processor->setNonRealtime (true);
        };
        if (c.atPrepare)
            engage();
        prepare();
        processor->activeSlot.publish (makeReference (makeNoise (2, 96000, 0.5f, 2), rate, -9.0f, -12.0f));

        juce::AudioBuffer<float> out (2, mix.getNumSamples());
        juce::MidiBuffer midi;
        for (int offset = 0, n = 0; offset < mix.getNumSamples(); offset += block, ++n)
        {
            if (offset == engageAt && ! c.atPrepare)
                engage();
            const bool bypassedNow = c.how == bypassedCall && (c.atPrepare || offset >= engageAt);
            juce::AudioBuffer<float> b (2, block);
            for (int ch = 0; ch < 2; ++ch)
                b.copyFrom (ch, 0, mix, ch, offset, block);
            if (bypassedNow)
                EXPECT_REALTIME_SAFE (processor->processBlockBypassed (b, midi));
            else
                EXPECT_REALTIME_SAFE (processor->processBlock (b, midi));
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, offset, b, ch, 0, block);
            // The 50 ms timer chooses the kernel; give it (and the kernel's loader) real time.
            if (n % 4 == 3)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }

        const int latency = processor->getLatencySamples();
        EXPECT_EQ (latency, c.mode == 1 ? processor->getBandFilter().firLength / 2 : 0);
        // Only this case has no filter delay and no transition, so it can be compared exactly from
        // the first sample. The others are compared over the last half second, after their fades,
        // against the mix shifted by the latency.
        if (c.mode == 0 && c.how == offline && c.atPrepare)
        {
            EXPECT_TRUE (bitIdentical (mix, out)) << "a bounce holds the mix bit for bit";
        }
        else
        {
            // Nothing is heard of the reference or the solo band once things have settled.
            const float tolerance = c.mode == 1 ? 1e-5f : 1e-6f;
            for (int ch = 0; ch < 2; ++ch)
                for (int i = mix.getNumSamples() - (int) rate / 2; i < mix.getNumSamples(); ++i)
                    ASSERT_NEAR (out.getSample (ch, i), mix.getSample (ch, i - latency), tolerance) << i;
        }
        // The reference claims -9 LUFS, so a gain of 0 dB shows that matching is released and not
        // merely inaudible.
        EXPECT_FLOAT_EQ (processor->readings.referenceGainDb.load(), 0.0f);
        EXPECT_GT (processor->readings.mixIntegratedLufs.load(), -70.0f) << "meters keep running";
    }
}

// A filter-mode change during an offline render, without a new prepare: the audio follows the
// reported latency both ways, and the switch back fades in offline, not later in playback.
TEST_F (AudioPath, OfflineModeSwitchesKeepTheLatencyTrue)
{
    processor->setNonRealtime (true);
    prepare();
    const auto mix = makeNoise (2, (int) (6.0 * rate), 0.3f, 11);
    juce::AudioBuffer<float> out (2, mix.getNumSamples());
    juce::MidiBuffer midi;
    // Renders part of one continuous stream. Both ends must be multiples of the block, and
    // successive calls must join up, since processor state and the output buffer carry on between
    // them.
    const auto render = [&] (int from, int to) {
        for (int offset = from, n = 0; offset < to; offset += block, ++n)
        {
            juce::AudioBuffer<float> b (2, block);
            for (int ch = 0; ch < 2; ++ch)
                b.copyFrom (ch, 0, mix, ch, offset, block);
            EXPECT_REALTIME_SAFE (processor->processBlock (b, midi));
            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, offset, b, ch, 0, block);
            // Timer callbacks run on the message thread, so without this the mode change would not
            // be acted on during the render.
            if (n % 4 == 3)
                juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
        }
    };
    // Compares each output sample with the mix a latency earlier, so from must be at least the
    // latency. A tolerance of 0 demands exact equality.
    const auto expectDelayedBy = [&] (int latency, int from, int to, float tolerance) {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = from; i < to; ++i)
                ASSERT_NEAR (out.getSample (ch, i), mix.getSample (ch, i - latency), tolerance) << i;
    };

    // 48000 rounds down to 93 blocks, 47616 samples; six of these fit into the 288000 samples of
    // the mix.
    const int second = (int) rate / block * block;
    render (0, second);
    expectDelayedBy (0, 0, second, 0.0f);

    setParam ("crossoverMode", 1.0f);
    // Two seconds are rendered but only the second one is checked, leaving the first for the
    // kernel to load and the switch to complete. The way back below does the same.
    render (second, 3 * second);
    const int latency = processor->getLatencySamples();
    ASSERT_EQ (latency, processor->getBandFilter().firLength / 2);
    expectDelayedBy (latency, 2 * second, 3 * second, 1e-5f);

    setParam ("crossoverMode", 0.0f);
    render (3 * second, 5 * second);
    EXPECT_EQ (processor->getLatencySamples(), 0);
    expectDelayedBy (0, 4 * second, 5 * second, 0.0f);

    // Playback afterwards starts on the plain mix, with no fade left over from the render.
    processor->setNonRealtime (false);
    // Checked from its very first sample, unlike the earlier switches, so any fade carried into
    // playback fails at once.
    render (5 * second, 6 * second);
    expectDelayedBy (0, 5 * second, 6 * second, 0.0f);
}

TEST_F (AudioPath, OfflineLinearPhaseIsTheDelayedMix)
{
    setParam ("crossoverMode", 1.0f);
    setParam ("bandSolo", 3.0f);
    processor->setNonRealtime (true);
    prepare();
    const int latency = processor->getLatencySamples();
    EXPECT_EQ (latency, processor->getBandFilter().firLength / 2);
    // The extra 8192 samples are what comes out after the delay; the comparison skips the first
    // 600 of them and covers 7592.
    const auto mix = makeNoise (2, latency + 8192, 0.3f, 8);
    const auto out = run (mix);
    for (int i = latency + 600; i < mix.getNumSamples(); ++i)
        ASSERT_NEAR (out.getSample (0, i), mix.getSample (0, i - latency), 1e-5f) << i;
}

TEST_F (AudioPath, ChunkingDoesNotChangeTheResult)
{
    // Gain targets are set once per host block, so matching is off: what is left must not depend
    // on how a block longer than a chunk was cut.
    setParam ("syncMode", 0.0f);
    setParam ("listenReference", 1.0f);
    setParam ("loudnessMatch", 0.0f);
    prepare();
    processor->activeSlot.publish (makeReference (makeNoise (2, 96000, 0.5f, 2), rate, -9.0f, -12.0f));
    const auto mix = makeNoise (2, 1000 * 40, 0.3f, 8);
    const auto whole = run (mix, 1000); // longer than chunkSize 512: chunks of 512 and 488

    // The second pass needs a processor with the same empty history, so parameters, prepare and
    // reference are all repeated with identical arguments.
    SetUp();
    setParam ("syncMode", 0.0f);
    setParam ("listenReference", 1.0f);
    setParam ("loudnessMatch", 0.0f);
    prepare();
    processor->activeSlot.publish (makeReference (makeNoise (2, 96000, 0.5f, 2), rate, -9.0f, -12.0f));
    juce::AudioBuffer<float> pieces (2, mix.getNumSamples());
    juce::MidiBuffer midi;
    for (int offset = 0; offset < mix.getNumSamples(); offset += 1000)
        for (int part : { 512, 488 })
        {
            // Cuts each 1000-sample stretch where the processor would: 0 to 511, then 512 to 999.
            // Exact equality then means that ramps and player state carry over a cut without a
            // trace.
            const int start = offset + (part == 512 ? 0 : 512);
            juce::AudioBuffer<float> b (2, part);
            b.copyFrom (0, 0, mix, 0, start, part);
            b.copyFrom (1, 0, mix, 1, start, part);
            processor->processBlock (b, midi);
            pieces.copyFrom (0, start, b, 0, 0, part);
            pieces.copyFrom (1, start, b, 1, 0, part);
        }
    EXPECT_TRUE (bitIdentical (whole, pieces));
}

TEST_F (AudioPath, AReferenceAtAnotherRateIsNotPlayedMeteredOrMatched)
{
    setParam ("syncMode", 0.0f);
    setParam ("listenReference", 1.0f);
    prepare();
    // The reference claims 44100 Hz while the processor runs at 48000. Although listening is
    // switched to it, the mix must pass through bit for bit.
    processor->activeSlot.publish (makeReference (makeNoise (2, 96000, 0.5f, 2), 44100.0, -9.0f, -12.0f));
    const auto mix = makeNoise (2, 48000, 0.3f, 8);
    const auto out = run (mix);
    EXPECT_TRUE (bitIdentical (mix, out));
    EXPECT_FALSE (processor->readings.referenceReady.load());
    EXPECT_EQ (processor->readings.referenceShortTermLufs.load(), -std::numeric_limits<float>::infinity());
    EXPECT_EQ (processor->readings.referenceGainDb.load(), 0.0f);
}

TEST_F (AudioPath, AReferenceChangeRestartsThePlayerAndResetsTheMeter)
{
    setParam ("syncMode", 0.0f);
    prepare();
    processor->activeSlot.publish (makeReference (makeNoise (2, 480000, 0.5f, 2), rate, -9.0f, -12.0f));
    run (silence (2, (int) rate));
    EXPECT_GT (processor->getReferenceMeter().integratedLufs, -70.0);
    processor->activeSlot.publish (makeReference (makeNoise (2, 480000, 0.5f, 3), rate, -9.0f, -12.0f));
    run (silence (2, block));
    // The old player stood at 48000, so carrying on would give 48512; a restart from 0 gives 512.
    EXPECT_EQ (processor->getPlayer().position, block);
    // One block is far too short for a 400 ms window, so the new reference cannot have a reading
    // yet and any finite value would be left over from the old one.
    EXPECT_EQ (processor->getReferenceMeter().integratedLufs, -std::numeric_limits<float>::infinity());
}

TEST_F (AudioPath, MixMeterResetRequest)
{
    prepare();
    run (makeSine (2, 48000, rate, 1000.0, 0.1f));
    EXPECT_GT (processor->readings.mixIntegratedLufs.load(), -70.0f);
    // The request is served by the next processed block, which also clears the flag. That block's
    // 512 samples are too few for a new integrated value, so the reading must fall back to minus
    // infinity.
    processor->readings.resetMixRequest = true;
    run (makeSine (2, block, rate, 1000.0, 0.1f));
    EXPECT_FALSE (processor->readings.resetMixRequest.load());
    EXPECT_EQ (processor->readings.mixIntegratedLufs.load(), -std::numeric_limits<float>::infinity());
}

TEST_F (AudioPath, TheFastPathLeavesTheMixBitExact)
{
    // No reference is published and no parameter is touched, so nothing may alter the samples, not
    // even by rounding.
    prepare();
    const auto mix = makeNoise (2, 48000, 0.9f, 8);
    EXPECT_TRUE (bitIdentical (mix, run (mix)));
}
