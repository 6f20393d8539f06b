// Damaged reference files through a whole processor: the output never gets louder than the
// reference really is, a file shaped to hang never holds up the others, and a decode in flight
// never stops the processor from going away cleanly.

#include "engine/MeridonProcessor.h"
#include "support/ProcessorTestSupport.h"
#include "references/ReferenceTestFiles.h"
#include "references/SineMp3.h"
#include "support/LogCapture.h"
#include "support/RealtimeGuard.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <chrono>

using namespace meridon;
using namespace travone::test;

namespace
{
juce::File folderForThisTest()
{
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    return freshFolder (juce::String ("processor-hostile-") + test->name());
}

juce::MemoryBlock mp3Bytes() { return juce::MemoryBlock (sineMp3, sizeof (sineMp3)); }

// Largest output magnitude over `seconds` of silent input, checking every block's samples.
float outputPeak (MeridonProcessor& p, double seconds, bool& allFinite)
{
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> block (2, 512);
    float peak = 0.0f;
    allFinite = true;
    for (int done = 0; done < static_cast<int> (seconds * 48000.0); done += block.getNumSamples())
    {
        block.clear();
        EXPECT_REALTIME_SAFE (p.processBlock (block, midi));
        allFinite = allFinite && countNonNormal (block) == 0;
        for (int c = 0; c < 2; ++c)
            peak = std::max (peak, block.getMagnitude (c, 0, block.getNumSamples()));
    }
    return peak;
}

bool settled (const ReferenceLibrary::Entry& e)
{
    return e.state == ReferenceLibrary::ready || e.state == ReferenceLibrary::failed || e.state == ReferenceLibrary::missing;
}
} // namespace

// The half-second sine at half of full scale, damaged in ways that have made decoders produce
// samples of 1e7 and beyond: played as the only sound with Loudness Match on, the output stays
// at the sine's own level, whether the damaged file decodes in part or is refused.
TEST (ProcessorReferencesHostile, ADamagedMp3NeverPlaysLouderThanItsTrueLevel)
{
    const auto dir = folderForThisTest();
    juce::Random random (21);
    std::vector<juce::File> files;

    for (const int fill : { -1, 0xff, 0x00 })
    {
        auto bytes = mp3Bytes();
        for (size_t i = bytes.getSize() / 3; i < bytes.getSize() * 2 / 3; ++i)
            bytes[i] = static_cast<char> (fill < 0 ? random.nextInt (256) : fill);
        files.push_back (dir.getChildFile ("damaged" + juce::String (fill) + ".mp3"));
        files.back().replaceWithData (bytes.getData(), bytes.getSize());
    }

    // Random bytes behind one good frame header after another.
    juce::MemoryBlock framed (512 * 1024);
    for (size_t i = 0; i < framed.getSize(); ++i)
        framed[i] = static_cast<char> ((i % 418) < 4 ? "\xff\xfb\x90\x64"[i % 418] : random.nextInt (256));
    files.push_back (dir.getChildFile ("framed.mp3"));
    files.back().replaceWithData (framed.getData(), framed.getSize());

    constexpr float trueLevel = 0.5f;
    const float allowed = trueLevel * std::pow (10.0f, 1.0f / 20.0f);   // 1 dB for the codec's own ripple

    for (const auto& file : files)
    {
        MeridonProcessor p;
        setRaw (p, "syncMode", 0.0f);
        setRaw (p, "listenReference", 1.0f);
        setRaw (p, "loudnessMatch", 1.0f);
        p.prepareToPlay (48000.0, 512);
        p.transport.freePlaying = true;

        p.library.addFiles ({ file });
        ASSERT_TRUE (dispatchUntil ([&] { return settled (p.library.entries[0]); })) << file.getFileName();

        bool finite = false;
        const auto peak = outputPeak (p, 1.0, finite);
        EXPECT_TRUE (finite) << file.getFileName();
        EXPECT_LE (peak, allowed) << file.getFileName() << " (" << p.library.entries[0].error << ")";

        if (const auto* entry = p.library.getActiveEntry(); entry != nullptr && entry->hasStats)
        {
            EXPECT_LE (entry->stats.peak, allowed) << file.getFileName();
        }
    }
}

// Files that once made a reader loop for ever take neither loader thread from the file after them.
TEST (ProcessorReferencesHostile, FilesShapedToHangNeverHoldUpTheOthers)
{
    const auto dir = folderForThisTest();
    const auto wide1 = dir.getChildFile ("wide1.wav");
    const auto wide2 = dir.getChildFile ("wide2.wav");
    writeWavHeader (wide1, 48000, 6000, 16, 6000u * 2u * 200u);
    writeWavHeader (wide2, 48000, 9000, 24, 9000u * 3u * 200u);
    const auto good = dir.getChildFile ("good.wav");
    ASSERT_TRUE (writeWav (good, makeSine (2, 9600, 48000.0, 440.0, 0.25f), 48000.0));

    MeridonProcessor p;
    p.prepareToPlay (48000.0, 512);
    p.library.addFiles ({ wide1, wide2, good });
    ASSERT_EQ (p.library.entries.size(), 3u);

    ASSERT_TRUE (dispatchUntil ([&] { return settled (p.library.entries[2]); }, 20000)) << "the good file never loaded";
    EXPECT_EQ (p.library.entries[2].state, ReferenceLibrary::ready);
    ASSERT_TRUE (dispatchUntil ([&] { return settled (p.library.entries[0]) && settled (p.library.entries[1]); }, 20000));
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_EQ (p.library.entries[(size_t) i].state, ReferenceLibrary::failed) << i;
        EXPECT_EQ (p.library.entries[(size_t) i].error, "Unsupported or unreadable audio file") << i;
    }
}

// A long decode is measuring its audio (the phase after reading) when the processor goes: the
// destructor returns within a few seconds, the decode stopped where it was, and no thread was
// killed (which would abort the process here).
TEST (ProcessorReferencesHostile, DestroyingTheProcessorDuringADecodeReturnsPromptlyWithoutAKill)
{
    const auto dir = folderForThisTest();
    const auto longFile = dir.getChildFile ("long.wav");
    writeSilentWav (longFile, 48000, 1, 16, 1200u * 48000u);   // twenty minutes at the host rate

    LogCapture log;
    auto p = std::make_unique<MeridonProcessor>();
    p->prepareToPlay (48000.0, 512);
    p->library.addFiles ({ longFile });
    const auto ticket = p->library.entries[0].ticket;
    ASSERT_NE (ticket, nullptr);
    ASSERT_TRUE (dispatchUntil ([&] { return ticket->progress.load() >= 0.4f; }, 60000)) << "reading never ended";
    dispatchFor (200);   // into the measurement of 57.6 million samples
    ASSERT_LT (ticket->progress.load(), 1.0f) << "measured too fast to show a cancel inside it";

    const auto start = std::chrono::steady_clock::now();
    p.reset();
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();

    EXPECT_LT (seconds, 10.0);
    EXPECT_TRUE (ticket->cancelled.load());
    EXPECT_LT (ticket->progress.load(), 1.0f) << "the decode measured to its end instead of stopping";
    for (const auto& line : log.get())
        EXPECT_FALSE (line.containsIgnoreCase ("kill")) << line;
}
