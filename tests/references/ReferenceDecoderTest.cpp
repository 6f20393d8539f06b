/*
 * Decodes files written on the spot and checks the resulting audio, statistics, progress and
 * cancellation against independently known values. Apart from the cancellation test, decoding goes
 * through decodeFile, which passes a cancel flag that stays clear. A result is read as audio, an
 * error text or a cancel, and expectOneOutcome checks that exactly one of them is set. The tests
 * of measureReference and WaveformOverview::build work on buffers in memory and compare with
 * analytic levels, libebur128 or a plain loop.
 */
#include "references/ReferenceDecoder.h"

#include "engine/PolyphaseResampler.h"
#include "ReferenceTestFiles.h"

#include <ebur128.h>
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

using namespace meridon;
using namespace travone::test;

namespace
{
// Loudness expected when nothing could be measured. Infinity equals itself, so it can be compared
// exactly.
constexpr float minusInf = -std::numeric_limits<float>::infinity();

// The flag lives on this stack frame and is never set, so a result marked cancelled is a failure
// in any test that uses this helper. Tests that need to cancel call decode themselves.
ReferenceDecoder::Result decodeFile (const juce::File& file, double rate, std::atomic<float>* progress = nullptr)
{
    std::atomic<bool> cancel { false };
    return ReferenceDecoder::decode (file, rate, cancel, progress);
}

// Exactly one of the three outcomes.
void expectOneOutcome (const ReferenceDecoder::Result& r)
{
    // A sum of 0 would be a failure without a text, and 2 would be, for example, audio delivered
    // together with an error.
    const int outcomes = (r.audio != nullptr ? 1 : 0) + (r.error.isNotEmpty() ? 1 : 0) + (r.cancelled ? 1 : 0);
    EXPECT_EQ (outcomes, 1);
}

struct EburResult
{
    double integrated = 0.0, range = 0.0;
};

// The independent BS.1770 / Tech 3342 measure of the same samples.
EburResult measureWithLibebur128 (const juce::AudioBuffer<float>& buffer, double rate, int channels)
{
    // Both modes must be requested here, or the global loudness and range queries below have no
    // data to answer from.
    auto* st = ebur128_init (static_cast<unsigned> (channels), static_cast<unsigned long> (rate),
                             EBUR128_MODE_I | EBUR128_MODE_LRA);
    std::vector<float> interleaved (static_cast<size_t> (buffer.getNumSamples() * channels));
    // libebur128 takes interleaved frames. The channel index is clamped to the last one in the
    // buffer, so a mono buffer measured with channels = 2 would feed its single channel twice.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int c = 0; c < channels; ++c)
            interleaved[static_cast<size_t> (i * channels + c)] = buffer.getSample (std::min (c, buffer.getNumChannels() - 1), i);
    // The count is in frames, not in single values: 100 stereo frames are 200 floats but are
    // passed as 100.
    ebur128_add_frames_float (st, interleaved.data(), static_cast<size_t> (buffer.getNumSamples()));
    EburResult r;
    ebur128_loudness_global (st, &r.integrated);
    ebur128_loudness_range (st, &r.range);
    ebur128_destroy (&st);
    return r;
}

// Amplitude of a sine of known frequency over a range, by projection (independent of delay).
double sineAmplitude (const float* x, int first, int count, double frequency, double rate)
{
    // For a sine of amplitude a and phase p, s comes to about a * count / 2 * cos (p) and c to a *
    // count / 2 * sin (p). The root of the summed squares drops p, and 2 / count restores a. The
    // range should span many periods, since a partial one adds a small error.
    double s = 0.0, c = 0.0;
    for (int i = first; i < first + count; ++i)
    {
        const auto w = 2.0 * juce::MathConstants<double>::pi * frequency * i / rate;
        s += x[i] * std::sin (w);
        c += x[i] * std::cos (w);
    }
    return 2.0 * std::sqrt (s * s + c * c) / count;
}

} // namespace

//==============================================================================
struct FormatCase
{
    // Also used in the folder name and as the test's name suffix, so it must be unique and made
    // only of characters googletest accepts.
    const char* name;
    const char* fileName;
    // Writes the signal to the file at the given rate and returns false on failure, which stops
    // the test before decoding.
    std::function<bool (const juce::File&, const juce::AudioBuffer<float>&, double)> write;
    double sampleTolerance;   // largest sample error against the written signal; < 0: lossy, not compared
};

// googletest finds this by argument lookup and prints the case's name instead of the raw bytes of
// the struct.
void PrintTo (const FormatCase& c, std::ostream* os) { *os << c.name; }

class DecoderFormats : public ::testing::TestWithParam<FormatCase>
{
};

TEST_P (DecoderFormats, DecodesEveryAcceptedFormatAtItsOwnRate)
{
    const auto& c = GetParam();
    constexpr double rate = 44100.0;
    constexpr int length = 22050;
    const auto signal = makeSine (2, length, rate, 1000.0, 0.5f);
    // A folder for each case keeps rows apart that share a file name, such as the three that write
    // a.wav.
    const auto file = freshFolder (juce::String ("formats_") + c.name).getChildFile (c.fileName);
#if JUCE_WINDOWS
    // The aifc and mp3 fixtures come from Debian's sox and lame, which the Windows test run lacks.
    if (juce::String (c.name) == "aifc" || juce::String (c.name) == "mp3")
        GTEST_SKIP() << "fixture tool not available on this platform";
#endif
    ASSERT_TRUE (c.write (file, signal, rate)) << "could not write " << c.fileName;

    std::atomic<float> progress { 0.0f };
    // The target rate equals the file's rate, so no resampling blurs the sample by sample
    // comparison below.
    const auto r = decodeFile (file, rate, &progress);
    expectOneOutcome (r);
    ASSERT_NE (r.audio, nullptr) << r.error;

    const auto& audio = *r.audio;
    EXPECT_EQ (audio.buffer.getNumChannels(), 2);
    EXPECT_DOUBLE_EQ (audio.sampleRate, rate);
    EXPECT_DOUBLE_EQ (audio.stats.sourceSampleRate, rate);
    EXPECT_EQ (audio.stats.sourceChannels, 2);
    EXPECT_FLOAT_EQ (progress.load(), 1.0f);
    ASSERT_NE (audio.overview, nullptr);
    EXPECT_EQ (audio.overview->numSamples, audio.buffer.getNumSamples());

    if (c.sampleTolerance >= 0.0)
    {
        // Must stop the test on a mismatch, because the loop below reads length samples from the
        // decoded buffer.
        ASSERT_EQ (audio.buffer.getNumSamples(), length);
        double worst = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                worst = std::max (worst, (double) std::abs (audio.buffer.getSample (ch, i) - signal.getSample (ch, i)));
        EXPECT_LE (worst, c.sampleTolerance);
        // The extra 1e-7 leaves room for float rounding where the tolerance is 0, as in the wav32f
        // row.
        EXPECT_NEAR (audio.stats.peak, std::max (signal.getMagnitude (0, 0, length), signal.getMagnitude (1, 0, length)),
                     c.sampleTolerance + 1e-7);
    }
    else
    {
        // The MP3 decoder adds encoder padding; the signal itself must still be there.
        EXPECT_NEAR (audio.buffer.getNumSamples(), length, 4096);
        // Measures samples 4096 to 12287. That skips the padding at the start and stays inside the
        // shortest length accepted above, 22050 - 4096 = 17954.
        EXPECT_NEAR (sineAmplitude (audio.buffer.getReadPointer (0), 4096, 8192, 1000.0, rate), 0.5, 0.05);
    }
}

namespace
{
// Writes a 16-bit WAV beside the target first and converts it with the tool, which runs only if
// the WAV was written. The "_src" in its name keeps source and output apart.
bool writeWithSox (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate)
{
    const auto wav = file.getSiblingFile (file.getFileNameWithoutExtension() + "_src.wav");
    return writeWav (wav, buffer, rate, 16)
        && runTool ({ "sox", wav.getFullPathName(), "-t", "aifc", "-e", "signed-integer", "-b", "16", file.getFullPathName() });
}

// Takes the same route through an intermediate WAV, encoded at a constant 192 kbit/s.
bool writeWithLame (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate)
{
    const auto wav = file.getSiblingFile (file.getFileNameWithoutExtension() + "_src.wav");
    return writeWav (wav, buffer, rate, 16)
        && runTool ({ "lame", "--quiet", "-b", "192", wav.getFullPathName(), file.getFullPathName() });
}

// One quantisation step of 16-bit audio at full scale 1.0, about 3.05e-5, is the largest error a
// lossless 16-bit round trip may show.
constexpr double lsb16 = 1.0 / 32768.0;
// The same step for 24 bits, 1 / 2^23 or about 1.19e-7.
constexpr double lsb24 = 1.0 / 8388608.0;
} // namespace

// Integer formats may differ from the signal by one step of their bit depth, 32-bit float must
// match exactly, and -1.0 sends the MP3 row to the amplitude check.
INSTANTIATE_TEST_SUITE_P (AllFormats, DecoderFormats, ::testing::Values (
    FormatCase { "wav16", "a.wav", [] (auto& f, auto& b, double r) { return writeWav (f, b, r, 16); }, lsb16 },
    FormatCase { "wav24", "a.wav", [] (auto& f, auto& b, double r) { return writeWav (f, b, r, 24); }, lsb24 },
    FormatCase { "wav32f", "a.wav", [] (auto& f, auto& b, double r) { return writeWav (f, b, r, 32); }, 0.0 },
    FormatCase { "wave", "a.wave", [] (auto& f, auto& b, double r) { return writeWav (f, b, r, 16); }, lsb16 },
    FormatCase { "upperCase", "A.WAV", [] (auto& f, auto& b, double r) { return writeWav (f, b, r, 16); }, lsb16 },
    FormatCase { "aiff16", "a.aiff", [] (auto& f, auto& b, double r) { return writeAiff (f, b, r, 16); }, lsb16 },
    FormatCase { "aif24", "a.aif", [] (auto& f, auto& b, double r) { return writeAiff (f, b, r, 24); }, lsb24 },
    FormatCase { "aifc", "a.aifc", writeWithSox, lsb16 },
    FormatCase { "flac16", "a.flac", [] (auto& f, auto& b, double r) { return writeFlac (f, b, r, 16); }, lsb16 },
    FormatCase { "flac24", "a.flac", [] (auto& f, auto& b, double r) { return writeFlac (f, b, r, 24); }, lsb24 },
    FormatCase { "mp3", "a.mp3", writeWithLame, -1.0 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

//==============================================================================
TEST (ReferenceDecoder, AcceptsTheListedExtensionsInAnyCase)
{
    // These files are never created here, so the answer has to come from the name alone.
    for (auto* name : { "a.wav", "a.WAVE", "a.aif", "a.Aiff", "a.aifc", "a.flac", "a.MP3" })
        EXPECT_TRUE (ReferenceDecoder::isSupported (juce::File ("/tmp").getChildFile (name))) << name;

    // Only the last extension counts, so a.wav.txt is refused, and a bare "wav" has no extension
    // at all.
    for (auto* name : { "a.ogg", "a.wav.txt", "a", "wav", "a.bwf", "a.m4a" })
        EXPECT_FALSE (ReferenceDecoder::isSupported (juce::File ("/tmp").getChildFile (name))) << name;

    EXPECT_EQ (ReferenceDecoder::getWildcardFilter(), "*.wav;*.wave;*.aif;*.aiff;*.aifc;*.flac;*.mp3");
}

TEST (ReferenceDecoder, FailsWithTheTextOfTheFirstFailingCheck)
{
    const auto dir = freshFolder ("failures");

    // The name would pass as a WAV, but a directory has to be reported as not found.
    const auto folder = dir.getChildFile ("folder.wav");
    folder.createDirectory();

    const auto fifo = dir.getChildFile ("pipe.wav");
    ASSERT_TRUE (makeNonRegularFile (fifo));

    const auto text = dir.getChildFile ("text.wav");
    text.replaceWithText ("this is not audio at all");

    // The content is a valid WAV, so the .txt name alone has to cause the refusal.
    const auto txt = dir.getChildFile ("fine.txt");
    writeWav (txt, makeSine (1, 100, 8000.0, 440.0, 0.5f), 8000.0);

    const auto empty = dir.getChildFile ("empty.flac");
    empty.create();

    // A well-formed file of length zero gets a text of its own, unlike the zero-byte file above,
    // which has no header to read.
    const auto noSamples = dir.getChildFile ("nosamples.wav");
    writeWav (noSamples, juce::AudioBuffer<float> (2, 0), 44100.0);

    // 30 minutes of silence at 8 kHz mono, and one sample more.
    const auto exactly30 = dir.getChildFile ("exactly30.wav");
    // 1800 * 8000 = 14,400,000 samples is exactly the limit and must be accepted; the file after
    // it, at 14,400,001, must not.
    writeSilentWav (exactly30, 8000, 1, 16, 1800u * 8000u);
    const auto oneMore = dir.getChildFile ("onemore.wav");
    writeSilentWav (oneMore, 8000, 1, 16, 1800u * 8000u + 1u);

    // More samples than a buffer can index, yet under 30 minutes (a 4 GiB file of holes).
    const auto huge = dir.getChildFile ("huge.wav");
    // 0xfffff000 bytes of 8-bit mono are 4,294,963,200 samples, beyond the int maximum of
    // 2,147,483,647. At 3 MHz they last about 1432 s, or 24 minutes, so the length limit cannot be
    // what refuses the file.
    writeWavHeader (huge, 3000000, 1, 8, 0xfffff000u);

    struct Case
    {
        juce::File file;
        const char* expected;
    };

    const Case cases[] = {
        { juce::File(), "File not found" },
        { dir.getChildFile ("absent.wav"), "File not found" },
        { folder, "File not found" },
        { fifo, "File not found" },
        { text, "Unsupported or unreadable audio file" },
        { txt, "Unsupported or unreadable audio file" },
        { empty, "Unsupported or unreadable audio file" },
        { noSamples, "File contains no audio" },
        { oneMore, "File is longer than 30 minutes" },
        { huge, "Unsupported or unreadable audio file" },
    };

    for (const auto& c : cases)
    {
        const auto r = decodeFile (c.file, 8000.0);
        expectOneOutcome (r);
        EXPECT_EQ (r.error, juce::String (c.expected)) << c.file.getFullPathName();
    }

    // The target is the file's own rate, so the sample count must come through unchanged.
    const auto accepted = decodeFile (exactly30, 8000.0);
    ASSERT_NE (accepted.audio, nullptr) << accepted.error;
    EXPECT_EQ (accepted.audio->buffer.getNumSamples(), 1800 * 8000);
    EXPECT_DOUBLE_EQ (accepted.audio->stats.durationSeconds, 1800.0);
}

TEST (ReferenceDecoder, DamagedFilesNeverCrashAndNeverYieldNonFiniteSamples)
{
    const auto dir = freshFolder ("damaged");
    const auto signal = makeNoise (2, 48000, 0.5f, 7);
    // The fixed seed gives the same damaged bytes in every run, so a failure can be repeated.
    juce::Random random (99);

    std::vector<juce::File> files;
    for (auto* ext : { "wav", "aiff", "flac", "mp3", "aifc", "wave" })
    {
        juce::MemoryBlock bytes (4096);
        for (size_t i = 0; i < bytes.getSize(); ++i)
            bytes[i] = static_cast<char> (random.nextInt (256));
        auto f = dir.getChildFile (juce::String ("random.") + ext);
        f.replaceWithData (bytes.getData(), bytes.getSize());
        files.push_back (f);
    }

    // Valid files cut short or with a damaged body.
    const auto wav = dir.getChildFile ("full.wav");
    const auto flac = dir.getChildFile ("full.flac");
    const auto aiff = dir.getChildFile ("full.aiff");
    ASSERT_TRUE (writeWav (wav, signal, 48000.0, 24));
    ASSERT_TRUE (writeFlac (flac, signal, 48000.0, 16));
    ASSERT_TRUE (writeAiff (aiff, signal, 48000.0, 16));

    for (const auto& source : { wav, flac, aiff })
    {
        juce::MemoryBlock bytes;
        source.loadFileAsData (bytes);
        // 12 bytes end right after the form type of a WAV or AIFF file, 60 bytes keep little more
        // than headers, and a third of the file ends in the middle of the audio.
        for (const size_t keep : { size_t (12), size_t (60), bytes.getSize() / 3 })
        {
            auto f = dir.getChildFile ("cut" + juce::String ((int) keep) + "_" + source.getFileName());
            f.replaceWithData (bytes.getData(), keep);
            files.push_back (f);
        }

        auto scrambled = bytes;
        // Bytes 200, 207, 214 and so on are replaced. The start stays intact, so a reader can get
        // past the leading header and meet the damage in the audio data.
        for (size_t i = 200; i < scrambled.getSize(); i += 7)
            scrambled[i] = static_cast<char> (random.nextInt (256));
        auto f = dir.getChildFile ("scrambled_" + source.getFileName());
        f.replaceWithData (scrambled.getData(), scrambled.getSize());
        files.push_back (f);
    }

    // Damaged files may end in any of these texts; the test does not fix which one belongs to
    // which damage.
    const juce::StringArray known { "Unsupported or unreadable audio file", "File contains no audio",
                                    "File is longer than 30 minutes", "Could not load file" };

    for (const auto& f : files)
    {
        // The valid sources were written at 48000 Hz, so the first rate needs no resampling and
        // the second sends whatever was decoded through the resampler.
        for (const double rate : { 48000.0, 44100.0 })
        {
            const auto r = decodeFile (f, rate);
            expectOneOutcome (r);
            if (r.audio != nullptr)
                EXPECT_EQ (countNonNormal (r.audio->buffer), 0) << f.getFileName();
            else
                EXPECT_TRUE (known.contains (r.error)) << f.getFileName() << ": " << r.error;
        }
    }
}

TEST (ReferenceDecoder, NonFiniteSamplesInAFileBecomeZero)
{
    auto signal = makeSine (2, 48000, 48000.0, 500.0, 0.5f);
    const float bad[] = { std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity() };
    // Puts NaN at sample 100 of channel 0, +infinity at 1100 of channel 1 and -infinity at 2100 of
    // channel 0.
    for (int i = 0; i < 3; ++i)
        signal.setSample (i % 2, 100 + i * 1000, bad[i]);

    const auto file = freshFolder ("nonfinite").getChildFile ("nan.wav");
    // The samples have to be stored as floats, since integer formats have no way to carry NaN or
    // infinity.
    ASSERT_TRUE (writeWav (file, signal, 48000.0, 32));

    const auto r = decodeFile (file, 48000.0);
    ASSERT_NE (r.audio, nullptr) << r.error;
    EXPECT_EQ (countNonNormal (r.audio->buffer), 0);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ (r.audio->buffer.getSample (i % 2, 100 + i * 1000), 0.0f);
    // An infinity that reached the statistics would show as an infinite peak, and a NaN would
    // spread into the loudness. Both checks therefore show that measuring used the replaced
    // samples.
    EXPECT_NEAR (r.audio->stats.peak, 0.5f, 1e-6f);
    EXPECT_TRUE (std::isfinite (r.audio->stats.integratedLufs));
}

//==============================================================================
TEST (ReferenceDecoder, ResamplesToTheTargetRateUnlessTheRatesMatch)
{
    constexpr double fileRate = 44100.0;
    const auto signal = makeSine (2, 44100, fileRate, 997.0, 0.5f);
    const auto file = freshFolder ("resample").getChildFile ("a.flac");
    ASSERT_TRUE (writeFlac (file, signal, fileRate, 24));

    const auto r = decodeFile (file, 48000.0);
    ASSERT_NE (r.audio, nullptr) << r.error;
    const auto& audio = *r.audio;
    EXPECT_DOUBLE_EQ (audio.sampleRate, 48000.0);
    EXPECT_DOUBLE_EQ (audio.stats.sourceSampleRate, fileRate);
    // One second in gives nominally one second out, 44100 * 48000 / 44100 = 48000 samples.
    EXPECT_EQ (audio.buffer.getNumSamples(), resampledLength (44100, fileRate, 48000.0));
    EXPECT_NEAR (audio.stats.durationSeconds, audio.buffer.getNumSamples() / 48000.0, 1e-12);
    EXPECT_EQ (audio.overview->sampleRate, 48000.0);
    // Samples 4800 to 43199 are measured, which leaves out about 0.1 s at each end where the
    // resampling filter runs into the edge of the signal.
    for (int ch = 0; ch < 2; ++ch)
        EXPECT_NEAR (sineAmplitude (audio.buffer.getReadPointer (ch), 4800, 38400, 997.0, 48000.0), 0.5, 1e-3);

    // Within 1e-6 Hz the file is taken as it is, at the requested rate.
    const auto nearly = fileRate + 5e-7;
    // The offset is half the tolerance, yet far above the resolution of a double at this size. The
    // exact comparison below can therefore tell the requested rate from the file's own.
    const auto same = decodeFile (file, nearly);
    ASSERT_NE (same.audio, nullptr);
    EXPECT_EQ (same.audio->buffer.getNumSamples(), 44100);
    EXPECT_EQ (same.audio->sampleRate, nearly);
}

TEST (ReferenceDecoder, ReadsTheFirstTwoOfManyChannelsAndOneOfMono)
{
    const auto dir = freshFolder ("channels");
    juce::AudioBuffer<float> six (6, 4800);
    // Each channel holds its own constant, 0.1 up to 0.6, so a wrong channel or a mix of several
    // would show in a single sample.
    for (int ch = 0; ch < 6; ++ch)
        juce::FloatVectorOperations::fill (six.getWritePointer (ch), 0.1f * (ch + 1), 4800);
    ASSERT_TRUE (writeWav (dir.getChildFile ("six.wav"), six, 48000.0, 32));
    ASSERT_TRUE (writeWav (dir.getChildFile ("mono.wav"), makeSine (1, 96000, 48000.0, 997.0, 0.5f), 48000.0, 32));

    const auto r6 = decodeFile (dir.getChildFile ("six.wav"), 48000.0);
    ASSERT_NE (r6.audio, nullptr) << r6.error;
    EXPECT_EQ (r6.audio->buffer.getNumChannels(), 2);
    EXPECT_EQ (r6.audio->stats.sourceChannels, 6);
    EXPECT_FLOAT_EQ (r6.audio->buffer.getSample (0, 10), 0.1f);
    EXPECT_FLOAT_EQ (r6.audio->buffer.getSample (1, 10), 0.2f);
    // The peak is 0.2 and not 0.6 because the statistics cover only the two channels kept,
    // although sourceChannels still reports 6.
    EXPECT_FLOAT_EQ (r6.audio->stats.peak, 0.2f);

    // One channel measured as both channels reads 3.01 LU above its single-channel fold-down.
    const auto r1 = decodeFile (dir.getChildFile ("mono.wav"), 48000.0);
    ASSERT_NE (r1.audio, nullptr);
    EXPECT_EQ (r1.audio->buffer.getNumChannels(), 1);
    EXPECT_EQ (r1.audio->stats.sourceChannels, 1);
    // Counting the same power twice adds 10 log10 (2) = 3.0103.
    EXPECT_NEAR (r1.audio->stats.integratedLufs - r1.audio->stats.integratedLufsMono, 3.0103, 0.01);
}

//==============================================================================
TEST (ReferenceDecoder, ProgressRisesThroughReadingAndResamplingToOne)
{
    const auto file = freshFolder ("progress").getChildFile ("long.wav");
    // 960,000 samples become 5,760,000 at 48 kHz, which makes the work long enough for the watcher
    // to catch values in between.
    writeSilentWav (file, 8000, 1, 16, 120u * 8000u);

    std::atomic<float> progress { 0.0f };
    std::atomic<bool> done { false };
    std::vector<float> seen;
    // Polls progress and records only changes. The vector needs no lock because this thread alone
    // touches it until the join.
    std::thread watcher ([&]
    {
        // Starts below any real progress, so an initial 0 is recorded as a change.
        float last = -1.0f;
        while (! done.load())
        {
            const auto p = progress.load();
            if (p != last)
                seen.push_back (last = p);
        }
    });

    const auto r = decodeFile (file, 48000.0, &progress);
    done = true;
    // Has to come before the first ASSERT: one that fails leaves the test, and destroying a thread
    // that is still joinable ends the whole program.
    watcher.join();

    ASSERT_NE (r.audio, nullptr) << r.error;
    EXPECT_EQ (progress.load(), 1.0f);
    ASSERT_FALSE (seen.empty());
    EXPECT_TRUE (std::is_sorted (seen.begin(), seen.end()));
    // Work in stages reports up to 0.85, and the only value allowed beyond it is the final 1. The
    // 1e-6 absorbs float rounding.
    for (auto p : seen)
        EXPECT_TRUE ((p >= 0.0f && p <= 0.85f + 1e-6f) || p == 1.0f) << p;
    // Values between 0.4 and 0.85 belong to resampling, so at least one has to be seen there to
    // show that this stage reports as it goes.
    EXPECT_TRUE (std::any_of (seen.begin(), seen.end(), [] (float p) { return p > 0.4f && p < 0.85f; }))
        << "no resampling progress observed";
}

TEST (ReferenceDecoder, CancellationStopsEachStageWithoutAText)
{
    const auto dir = freshFolder ("cancel");
    const auto file = dir.getChildFile ("long.wav");
    writeSilentWav (file, 8000, 1, 16, 1800u * 8000u);
    const auto shorter = dir.getChildFile ("shorter.wav");
    // 2,400,000 samples become 14,400,000 at 48 kHz, so resampling lasts long enough to be
    // interrupted.
    writeSilentWav (shorter, 8000, 1, 16, 300u * 8000u);

    // Set before the call: ends before the first read, after the early checks.
    {
        std::atomic<bool> cancel { true };
        std::atomic<float> progress { 0.0f };
        const auto r = ReferenceDecoder::decode (file, 8000.0, cancel, &progress);
        expectOneOutcome (r);
        EXPECT_TRUE (r.cancelled);
        EXPECT_EQ (progress.load(), 0.0f);

        // The flag is still set, yet the missing file wins: the file checks come before the first
        // look at the flag.
        const auto failed = ReferenceDecoder::decode (dir.getChildFile ("absent.wav"), 8000.0, cancel, &progress);
        EXPECT_EQ (failed.error, "File not found");
    }

    struct Stage
    {
        const char* name;
        juce::File file;
        double rate;
        float cancelAbove;   // the watcher cancels once progress passes this
        float lowest, highest;   // where progress must have stopped
    };

    // The first row asks for the file's own rate, so only reading can be interrupted. The second
    // waits for 0.45, beyond the 0.4 where reading ends, so the cancel falls within resampling.
    const Stage stages[] = {
        { "reading", file, 8000.0, 0.0f, 0.0f, 0.4f },
        { "resampling", shorter, 48000.0, 0.45f, 0.45f, 0.85f },
    };

    for (const auto& stage : stages)
    {
        std::atomic<bool> cancel { false }, done { false };
        std::atomic<float> progress { 0.0f };
        std::thread watcher ([&]
        {
            // Checking done lets the watcher end even if progress never passes the threshold;
            // otherwise the join below would wait forever.
            while (! done.load())
                if (progress.load() > stage.cancelAbove)
                {
                    cancel = true;
                    return;
                }
        });

        const auto r = ReferenceDecoder::decode (stage.file, stage.rate, cancel, &progress);
        done = true;
        watcher.join();

        expectOneOutcome (r);
        EXPECT_TRUE (r.cancelled) << stage.name;
        // The cancel is raised only after progress has passed cancelAbove, which equals lowest in
        // both rows. Staying below highest then shows that the stage stopped before its end.
        EXPECT_GT (progress.load(), stage.lowest) << stage.name;
        EXPECT_LT (progress.load(), stage.highest) << stage.name;
    }
}

//==============================================================================
TEST (MeasureReference, MatchesAnalyticLoudnessAndLibebur128)
{
    constexpr double rate = 48000.0;

    // A 997 Hz sine at amplitude 0.5 on both channels reads 20 log10 (0.5) = -6.02 LUFS.
    const auto sine = makeSine (2, 20 * 48000, rate, 997.0, 0.5f);
    const auto s = measureReference (sine, rate);
    EXPECT_NEAR (s.integratedLufs, -6.0206, 0.05);
    // Averaging two equal channels gives the same signal, but it is counted once instead of twice,
    // hence 3.01 dB less.
    EXPECT_NEAR (s.integratedLufsMono, -6.0206 - 3.0103, 0.05);
    EXPECT_NEAR (s.integratedLufs, measureWithLibebur128 (sine, rate, 2).integrated, 0.02);
    EXPECT_FLOAT_EQ (s.peak, sine.getMagnitude (0, sine.getNumSamples()));
    EXPECT_DOUBLE_EQ (s.durationSeconds, 20.0);
    EXPECT_EQ (s.sourceChannels, 2);
    // A bare buffer has no source file, so the field stays 0; in decoded audio it holds the file's
    // rate.
    EXPECT_EQ (s.sourceSampleRate, 0.0);

    // Noise in steps of level: loudness and range against the independent meter.
    juce::AudioBuffer<float> steps (2, 60 * 44100);
    const auto noise = makeNoise (2, steps.getNumSamples(), 0.5f, 3);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < steps.getNumSamples(); ++i)
        {
            // The level drops 4 dB every 5 s and starts over after four steps: 0, -4, -8 and -12
            // dB, the last a gain of about 0.251. The 60 s hold three such cycles.
            const auto gain = std::pow (10.0f, -0.05f * 4.0f * static_cast<float> ((i / (5 * 44100)) % 4));
            steps.setSample (ch, i, noise.getSample (ch, i) * gain);
        }
    const auto n = measureReference (steps, 44100.0);
    const auto ref = measureWithLibebur128 (steps, 44100.0, 2);
    EXPECT_NEAR (n.integratedLufs, ref.integrated, 0.05);
    EXPECT_NEAR (n.loudnessRange, ref.range, 0.2);
    // Makes sure the steps really produce a range, since two meters that both read about 0 would
    // also agree.
    EXPECT_GT (n.loudnessRange, 5.0f);

    // Mono fold-down against the independent meter on the folded samples.
    juce::AudioBuffer<float> folded (1, steps.getNumSamples());
    // The average of left and right, measured as one channel, is the definition the mono figure is
    // held to.
    for (int i = 0; i < steps.getNumSamples(); ++i)
        folded.setSample (0, i, (steps.getSample (0, i) + steps.getSample (1, i)) * 0.5f);
    EXPECT_NEAR (n.integratedLufsMono, measureWithLibebur128 (folded, 44100.0, 1).integrated, 0.05);
}

TEST (MeasureReference, ShortOrEmptyAudioKeepsTheUnmeasuredValues)
{
    struct Case
    {
        int channels, samples;
        bool gated;       // long enough for one 400 ms gating block
    };

    // At 48 kHz a 400 ms block is 19200 samples, so 19199 falls one short and stays unmeasured,
    // while 48000 samples suffice. The row with no channels checks that such a buffer is accepted
    // too.
    for (const auto& c : { Case { 2, 0, false }, Case { 0, 0, false }, Case { 2, 19199, false }, Case { 1, 48000, true } })
    {
        const auto buffer = makeSine (c.channels, c.samples, 48000.0, 1000.0, 0.5f);
        const auto s = measureReference (buffer, 48000.0);
        EXPECT_EQ (std::isfinite (s.integratedLufs), c.gated) << c.samples;
        EXPECT_EQ (std::isfinite (s.integratedLufsMono), c.gated) << c.samples;
        if (! c.gated)
        {
            EXPECT_EQ (s.integratedLufs, minusInf);
        }
        EXPECT_EQ (s.loudnessRange, 0.0f) << "shorter than 30 meter blocks";
        EXPECT_EQ (s.sourceChannels, c.channels);
    }

    juce::AudioBuffer<float> cleared (2, 1000);
    cleared.clear();
    EXPECT_EQ (measureReference (cleared, 48000.0).peak, 0.0f);
}

//==============================================================================
TEST (WaveformOverview, BinsHoldPeakAndRmsOfEveryChannel)
{
    // The lengths sit around the bin size of 256. For example, 257 gives (257 + 255) / 256 = 2
    // bins, the second holding one sample, and 0 gives none.
    for (const int length : { 0, 1, 255, 256, 257, 300, 1024 })
    {
        for (const int channels : { 1, 2 })
        {
            const auto buffer = makeNoise (channels, length, 0.9f, static_cast<std::uint32_t> (length + channels));
            const auto o = WaveformOverview::build (buffer, 44100.0);
            const auto bins = static_cast<size_t> ((length + 255) / 256);
            ASSERT_EQ (o.peak.size(), bins);
            ASSERT_EQ (o.rms.size(), bins);
            EXPECT_EQ (o.numSamples, length);
            EXPECT_EQ (o.sampleRate, 44100.0);

            for (size_t b = 0; b < bins; ++b)
            {
                const int first = static_cast<int> (b) * 256;
                // The last bin may be partial: at length 300 it starts at 256 and holds 44
                // samples.
                const int count = std::min (256, length - first);
                float peak = 0.0f;
                double sum = 0.0;
                for (int ch = 0; ch < channels; ++ch)
                    for (int i = first; i < first + count; ++i)
                    {
                        peak = std::max (peak, std::abs (buffer.getSample (ch, i)));
                        sum += (double) buffer.getSample (ch, i) * buffer.getSample (ch, i);
                    }
                // The peak is one of the input samples, so it must match exactly; the RMS depends
                // on the order and precision of summing and gets a tolerance.
                EXPECT_EQ (o.peak[b], peak);
                EXPECT_NEAR (o.rms[b], std::sqrt (sum / (count * channels)), 1e-6);
            }
        }
    }

    // A full-scale square wave: RMS equals the peak; a channel-less buffer divides by one.
    juce::AudioBuffer<float> square (2, 300);
    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < 300; ++i)
            square.setSample (ch, i, (i % 2) ? 1.0f : -1.0f);
    const auto o = WaveformOverview::build (square, 48000.0);
    // Bin 1 holds only 44 of 256 samples. Dividing by the full bin size would give sqrt (44 /
    // 256), about 0.41, instead of 1.
    EXPECT_FLOAT_EQ (o.rms[1], 1.0f);
    EXPECT_FLOAT_EQ (o.peak[1], 1.0f);

    // The number of bins follows from the sample count even without channels, and the RMS must be
    // 0 and not the NaN of 0 / 0.
    const auto none = WaveformOverview::build (juce::AudioBuffer<float> (0, 300), 48000.0);
    ASSERT_EQ (none.rms.size(), 2u);
    EXPECT_EQ (none.rms[1], 0.0f);
}

// A rate the resampler refuses is a failure with a text, never a silent "cancelled".
TEST (ReferenceDecoder, ARateTheResamplerRefusesIsAFailureNotACancel)
{
    const auto dir = freshFolder ("decoder-refused-rate");
    const auto file = dir.getChildFile ("slow.wav");
    // One second of noise in a valid WAV at 400 Hz. Reaching 48000 Hz would take a ratio of 120.
    ASSERT_TRUE (writeWav (file, makeNoise (1, 400, 0.2f, 3), 400.0));
    const auto r = decodeFile (file, 48000.0);
    expectOneOutcome (r);
    // decodeFile never sets its cancel flag, so a result marked cancelled would hide the real
    // reason from the caller.
    EXPECT_FALSE (r.cancelled);
    EXPECT_EQ (r.error, "Unsupported or unreadable audio file");
}
