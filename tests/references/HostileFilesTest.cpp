// Damaged and hostile reference files, written by the tests themselves: whatever a file claims,
// its decode ends in time, within bounded memory, with the file's true duration or a clear error.

#include "references/ReferenceDecoder.h"

#include "ReferenceTestFiles.h"
#include "SineMp3.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

#if JUCE_WINDOWS
 #ifndef PSAPI_VERSION
  #define PSAPI_VERSION 2
 #endif
 #include <windows.h>
 #include <psapi.h>
#else
 #include <sys/resource.h>
#endif

using namespace meridon;
using namespace travone::test;

namespace
{
constexpr double fileRate = 48000.0;

std::int64_t peakResidentBytes()
{
#if JUCE_WINDOWS
    PROCESS_MEMORY_COUNTERS counters {};
    counters.cb = sizeof (counters);
    return GetProcessMemoryInfo (GetCurrentProcess(), &counters, sizeof (counters)) ? static_cast<std::int64_t> (counters.PeakWorkingSetSize) : 0;
#else
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    return static_cast<std::int64_t> (usage.ru_maxrss) * 1024;
#endif
}

// Decodes on a thread of its own and waits at most timeLimit; a decode that does not end even
// once cancelled ends the test program, since a hung thread cannot be taken back.
ReferenceDecoder::Result decodeWithin (const juce::File& file, double rate, std::chrono::seconds timeLimit, bool& inTime)
{
    auto cancel = std::make_shared<std::atomic<bool>> (false);
    auto future = std::async (std::launch::async, [file, rate, cancel] { return ReferenceDecoder::decode (file, rate, *cancel, nullptr); });

    inTime = future.wait_for (timeLimit) == std::future_status::ready;
    if (! inTime)
    {
        cancel->store (true);
        if (future.wait_for (std::chrono::seconds (20)) != std::future_status::ready)
        {
            std::fprintf (stderr, "decode of %s hangs even when cancelled\n", file.getFullPathName().toRawUTF8());
            std::fflush (stderr);
            std::_Exit (1);
        }
    }
    return future.get();
}

juce::MemoryBlock bytesOf (const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData (block);
    return block;
}

juce::MemoryBlock randomBytes (size_t size, juce::int64 seed)
{
    juce::Random random (seed);
    juce::MemoryBlock block (size);
    for (size_t i = 0; i < size; ++i)
        block[i] = static_cast<char> (random.nextInt (256));
    return block;
}

juce::File put (const juce::File& file, const void* data, size_t size)
{
    file.replaceWithData (data, size);
    return file;
}

juce::File put (const juce::File& file, const juce::MemoryBlock& block) { return put (file, block.getData(), block.getSize()); }

// Offset of the first byte after a four-letter chunk id and its size field (and, for "SSND",
// its offset and block size fields).
size_t dataStartAfter (const juce::MemoryBlock& bytes, const char* id)
{
    const auto* begin = static_cast<const char*> (bytes.getData());
    for (size_t i = 0; i + 8 <= bytes.getSize(); ++i)
        if (std::memcmp (begin + i, id, 4) == 0)
            return i + 8 + (std::strcmp (id, "SSND") == 0 ? 8 : 0);
    return bytes.getSize();
}

// Length of a FLAC file's "fLaC" marker and metadata blocks: where its first audio frame starts.
size_t flacMetadataEnd (const juce::MemoryBlock& bytes)
{
    const auto* b = static_cast<const std::uint8_t*> (bytes.getData());
    size_t offset = 4;
    for (;;)
    {
        const bool last = (b[offset] & 0x80) != 0;
        offset += 4 + ((size_t) b[offset + 1] << 16 | (size_t) b[offset + 2] << 8 | b[offset + 3]);
        if (last || offset >= bytes.getSize())
            return offset;
    }
}

// Sets the 36-bit total sample count in a FLAC file's STREAMINFO block.
void setFlacTotalSamples (juce::MemoryBlock& bytes, std::uint64_t total)
{
    auto* b = static_cast<std::uint8_t*> (bytes.getData());
    b[21] = static_cast<std::uint8_t> ((b[21] & 0xf0) | ((total >> 32) & 0x0f));
    for (int i = 0; i < 4; ++i)
        b[22 + i] = static_cast<std::uint8_t> (total >> (24 - 8 * i));
}

// An AIFF header with a COMM chunk for `channels` and `frames` and an SSND chunk of dataBytes.
void writeAiffHeader (const juce::File& file, int channels, std::uint32_t frames, int bits, std::uint32_t dataBytes)
{
    juce::MemoryOutputStream out;
    out.write ("FORM", 4);
    out.writeIntBigEndian (static_cast<int> (4 + 26 + 16 + dataBytes));
    out.write ("AIFFCOMM", 8);
    out.writeIntBigEndian (18);
    out.writeShortBigEndian (static_cast<short> (channels));
    out.writeIntBigEndian (static_cast<int> (frames));
    out.writeShortBigEndian (static_cast<short> (bits));
    const std::uint8_t rate48k[10] = { 0x40, 0x0e, 0xbb, 0x80, 0, 0, 0, 0, 0, 0 }; // 48000 as an 80-bit float
    out.write (rate48k, 10);
    out.write ("SSND", 4);
    out.writeIntBigEndian (static_cast<int> (8 + dataBytes));
    out.writeIntBigEndian (0);
    out.writeIntBigEndian (0);
    juce::MemoryBlock zeros (dataBytes, true);
    out.write (zeros.getData(), zeros.getSize());
    file.replaceWithData (out.getData(), out.getDataSize());
}

constexpr const char* unreadable = "Unsupported or unreadable audio file";
constexpr const char* noAudio = "File contains no audio";

struct HostileFile
{
    const char* name;
    std::function<juce::File (const juce::File& dir)> make;
    const char* error;                 // the exact text, or null: ready
    double minSeconds, maxSeconds;     // the true duration when ready
    const char* pcmDataChunk = nullptr; // when set: the true duration is what the made file holds after this chunk
};

void PrintTo (const HostileFile& c, std::ostream* os) { *os << c.name; }

// Sources shared by the rows, written once per test program into a folder of the test that first
// needs them (ctest runs every row as a process of its own, in parallel).
struct Sources
{
    juce::File dir, wav, aiff, flacNoise, mp3;

    static const Sources& get()
    {
        static const Sources s = []
        {
            Sources r;
            r.dir = freshFolder (juce::String ("hostile_sources_")
                                 + juce::String (::testing::UnitTest::GetInstance()->current_test_info()->name()).retainCharacters ("abcdefghijklmnopqrstuvwxyz0123456789_"));
            const auto sine = makeSine (2, 96000, fileRate, 997.0, 0.5f);
            r.wav = r.dir.getChildFile ("sine.wav");
            r.aiff = r.dir.getChildFile ("sine.aiff");
            r.flacNoise = r.dir.getChildFile ("noise.flac");
            EXPECT_TRUE (writeWav (r.wav, sine, fileRate, 16));
            EXPECT_TRUE (writeAiff (r.aiff, sine, fileRate, 16));
            EXPECT_TRUE (writeFlac (r.flacNoise, makeNoise (2, 480000, 0.5f, 3), fileRate, 16));
            r.mp3 = put (r.dir.getChildFile ("sine.mp3"), sineMp3, sizeof (sineMp3));
            return r;
        }();
        return s;
    }
};

// The first `fraction` of a file's bytes.
juce::File cut (const juce::File& source, const juce::File& to, double fraction)
{
    const auto bytes = bytesOf (source);
    return put (to, bytes.getData(), static_cast<size_t> (static_cast<double> (bytes.getSize()) * fraction));
}

// The 16-bit stereo frames that a cut WAV or AIFF file holds, in seconds.
double secondsHeld (const juce::File& file, const char* dataChunk)
{
    const auto bytes = bytesOf (file);
    return static_cast<double> ((bytes.getSize() - dataStartAfter (bytes, dataChunk)) / 4) / fileRate;
}

const HostileFile hostileFiles[] = {
    { "wav declaring 5000 channels", [] (const juce::File& d)
      {
          auto f = d.getChildFile ("channels.wav");
          writeWavHeader (f, 48000, 5000, 16, 5000u * 2u * 100u);
          return f;
      }, unreadable, 0, 0 },
    { "aiff declaring 5000 channels", [] (const juce::File& d)
      {
          auto f = d.getChildFile ("channels.aiff");
          writeAiffHeader (f, 5000, 100, 16, 5000u * 2u * 100u);
          return f;
      }, unreadable, 0, 0 },
    { "wav cut to 1 %", [] (const juce::File& d) { return cut (Sources::get().wav, d.getChildFile ("cut.wav"), 0.01); },
      nullptr, 0, 0, "data" },
    { "aiff cut to 1 %", [] (const juce::File& d) { return cut (Sources::get().aiff, d.getChildFile ("cut.aiff"), 0.01); },
      nullptr, 0, 0, "SSND" },
    // 10 s of noise: 1 % holds about 0.1 s, less the frame the cut runs through.
    { "flac cut to 1 %", [] (const juce::File& d) { return cut (Sources::get().flacNoise, d.getChildFile ("cut.flac"), 0.01); },
      nullptr, 0.01, 0.1 },
    { "flac holding only its header", [] (const juce::File& d)
      {
          const auto bytes = bytesOf (Sources::get().flacNoise);
          return put (d.getChildFile ("header.flac"), bytes.getData(), flacMetadataEnd (bytes));
      }, noAudio, 0, 0 },
    { "flac whose header claims 30 minutes", [] (const juce::File& d)
      {
          auto bytes = bytesOf (Sources::get().flacNoise);
          setFlacTotalSamples (bytes, 1800u * 48000u);
          return put (d.getChildFile ("claims.flac"), bytes);
      }, nullptr, 10.0, 10.0 },
    { "wav header claiming 30 minutes at 192 kHz, 44 bytes long", [] (const juce::File& d)
      {
          auto f = d.getChildFile ("claims30.wav");
          writeWavHeader (f, 192000, 1, 16, 1800u * 192000u * 2u, 44);
          return f;
      }, noAudio, 0, 0 },
    { "wav header claiming 30 minutes at 192 kHz over 1 s of audio", [] (const juce::File& d)
      {
          auto f = d.getChildFile ("claims30data.wav");
          writeWavHeader (f, 192000, 1, 16, 1800u * 192000u * 2u, 44 + 192000 * 2);
          return f;
      }, nullptr, 1.0, 1.0 },
    { "streaming wav (data size 0xffffffff) holding 3 s", [] (const juce::File& d)
      {
          auto f = d.getChildFile ("streaming.wav");
          writeWavHeader (f, 48000, 2, 16, 0xffffffffu, 44 + 3 * 48000 * 4);
          return f;
      }, nullptr, 3.0, 3.0 },
    { "mp3 intact", [] (const juce::File&) { return Sources::get().mp3; }, nullptr, 0.5, 0.56 },
    // The framework's reader decodes the damaged frames to something and stops early; the
    // fallback keeps the frames before the damage.
    { "mp3 with its body overwritten", [] (const juce::File& d)
      {
          auto bytes = bytesOf (Sources::get().mp3);
          const auto noise = randomBytes (bytes.getSize(), 11);
          for (size_t i = bytes.getSize() / 3; i < bytes.getSize() * 2 / 3; ++i)
              bytes[i] = noise[i];
          return put (d.getChildFile ("overwritten.mp3"), bytes);
      }, nullptr, 0.15, 0.2 },   // what precedes the damage, at the true level
    // The framework's reader gives up looking for a first frame after 32 KiB; the fallback reads it.
    { "mp3 after 40 KiB of padding", [] (const juce::File& d)
      {
          juce::MemoryBlock bytes (40 * 1024, true);
          bytes.append (sineMp3, sizeof (sineMp3));
          return put (d.getChildFile ("padded.mp3"), bytes);
      }, nullptr, 0.5, 0.5 },
    { "random bytes carrying mp3 frame headers", [] (const juce::File& d)
      {
          auto bytes = randomBytes (2 * 1024 * 1024, 12);
          for (size_t i = 0; i + 4 <= bytes.getSize(); i += 418)
          {
              const char header[] = { '\xff', '\xfb', '\x90', '\x64' };
              std::memcpy (static_cast<char*> (bytes.getData()) + i, header, 4);
          }
          return put (d.getChildFile ("framed.mp3"), bytes);
      }, unreadable, 0, 0 },
    { "random bytes named .mp3", [] (const juce::File& d) { return put (d.getChildFile ("random.mp3"), randomBytes (3 * 1024 * 1024, 13)); },
      unreadable, 0, 0 },
    { "random bytes named .wav", [] (const juce::File& d) { return put (d.getChildFile ("random.wav"), randomBytes (65536, 14)); },
      unreadable, 0, 0 },
    { "random bytes named .wave", [] (const juce::File& d) { return put (d.getChildFile ("random.wave"), randomBytes (65536, 15)); },
      unreadable, 0, 0 },
    { "random bytes named .aif", [] (const juce::File& d) { return put (d.getChildFile ("random.aif"), randomBytes (65536, 16)); },
      unreadable, 0, 0 },
    { "random bytes named .aiff", [] (const juce::File& d) { return put (d.getChildFile ("random.aiff"), randomBytes (65536, 17)); },
      unreadable, 0, 0 },
    { "random bytes named .aifc", [] (const juce::File& d) { return put (d.getChildFile ("random.aifc"), randomBytes (65536, 18)); },
      unreadable, 0, 0 },
    { "random bytes named .flac", [] (const juce::File& d) { return put (d.getChildFile ("random.flac"), randomBytes (65536, 19)); },
      unreadable, 0, 0 },
};

class HostileFiles : public ::testing::TestWithParam<HostileFile>
{
};

TEST_P (HostileFiles, EndInTimeWithinBoundedMemoryAndSayWhatTheyHold)
{
    const auto& row = GetParam();
    const auto dir = freshFolder ("hostile_" + juce::String (static_cast<int> (&row - hostileFiles)));
    const auto file = row.make (dir);
    const auto minSeconds = row.pcmDataChunk != nullptr ? secondsHeld (file, row.pcmDataChunk) : row.minSeconds;
    const auto maxSeconds = row.pcmDataChunk != nullptr ? minSeconds : row.maxSeconds;

    // A decode of these files holds a few seconds of audio at most; a header believed would
    // take gigabytes.
    constexpr std::int64_t memoryBound = 256 * 1024 * 1024;

    for (const double rate : { fileRate, 44100.0 })
    {
        const auto before = peakResidentBytes();
        bool inTime = false;
        const auto r = decodeWithin (file, rate, std::chrono::seconds (30), inTime);
        const auto grown = peakResidentBytes() - before;

        EXPECT_TRUE (inTime) << "took longer than 30 s at " << rate;
        EXPECT_LT (grown, memoryBound) << "peak memory grew by " << grown << " bytes at " << rate;
        EXPECT_FALSE (r.cancelled);

        if (row.error != nullptr)
        {
            EXPECT_EQ (r.error, juce::String (row.error)) << "at " << rate
                << (r.audio != nullptr ? juce::String (" ready: ") + juce::String (r.audio->stats.durationSeconds) + " s, peak "
                                             + juce::String (r.audio->stats.peak) + ", source rate " + juce::String (r.audio->stats.sourceSampleRate)
                                       : juce::String());
            EXPECT_EQ (r.audio, nullptr);
            continue;
        }

        ASSERT_NE (r.audio, nullptr) << r.error << " at " << rate;
        EXPECT_TRUE (r.error.isEmpty());
        const auto& stats = r.audio->stats;
        const auto sourceSeconds = static_cast<double> (r.audio->buffer.getNumSamples()) / rate;
        EXPECT_GE (sourceSeconds, minSeconds - 1e-3) << "at " << rate;
        EXPECT_LE (sourceSeconds, maxSeconds + 1e-3) << "at " << rate;
        EXPECT_DOUBLE_EQ (stats.durationSeconds, sourceSeconds);
        EXPECT_EQ (r.audio->overview->numSamples, r.audio->buffer.getNumSamples());
        EXPECT_LE (stats.peak, 1.5f);
        EXPECT_EQ (countNonNormal (r.audio->buffer), 0);
    }
}

// The framework's MP3 reader looks no further than 32 KiB for a first frame; the decoder behind it
// reads the file whole, and gapless: exactly the encoded half second, at the sine's level.
TEST (Mp3Fallback, ReadsAnMp3TheFrameworkRefuses)
{
    const auto dir = freshFolder ("mp3_fallback");
    juce::MemoryBlock bytes (40 * 1024, true);
    bytes.append (sineMp3, sizeof (sineMp3));
    const auto padded = put (dir.getChildFile ("padded.mp3"), bytes);

    const auto manager = ReferenceDecoder::createFormatManager();
    EXPECT_EQ (std::unique_ptr<juce::AudioFormatReader> (manager->createReaderFor (padded)), nullptr);

    std::atomic<bool> cancel { false };
    const auto r = ReferenceDecoder::decode (padded, 44100.0, cancel, nullptr);
    ASSERT_NE (r.audio, nullptr) << r.error;
    EXPECT_EQ (r.audio->buffer.getNumChannels(), 1);
    EXPECT_EQ (r.audio->buffer.getNumSamples(), 22050);
    EXPECT_DOUBLE_EQ (r.audio->stats.sourceSampleRate, 44100.0);

    // Amplitude of the 1 kHz component over the middle of the file, by projection.
    const auto* x = r.audio->buffer.getReadPointer (0);
    double s = 0.0, c = 0.0;
    for (int i = 4410; i < 17640; ++i)
    {
        const auto w = 2.0 * juce::MathConstants<double>::pi * 1000.0 * i / 44100.0;
        s += x[i] * std::sin (w);
        c += x[i] * std::cos (w);
    }
    EXPECT_NEAR (2.0 * std::sqrt (s * s + c * c) / 13230.0, 0.5, 0.03);   // the encoding itself is 0.45 dB down

    // The same bytes without the padding go through the framework's reader, which keeps the
    // encoder's delay and padding: longer than the half second.
    const auto plain = ReferenceDecoder::decode (put (dir.getChildFile ("plain.mp3"), sineMp3, sizeof (sineMp3)), 44100.0, cancel, nullptr);
    ASSERT_NE (plain.audio, nullptr) << plain.error;
    EXPECT_GT (plain.audio->buffer.getNumSamples(), 22050);
}

INSTANTIATE_TEST_SUITE_P (Table, HostileFiles, ::testing::ValuesIn (hostileFiles),
                          [] (const ::testing::TestParamInfo<HostileFile>& param)
                          {
                              auto name = juce::String (param.param.name).retainCharacters ("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ");
                              return name.replaceCharacter (' ', '_').toStdString();
                          });

} // namespace
