/*
 * Both benchmarks read one generated file, which is made on first use and kept in the temporary
 * directory for later runs. Every iteration takes its own steady-clock time and passes it to a
 * shared record that keeps the smallest value for each contender. The record's destructor prints
 * the ratio at program exit, provided both sides have stored a time.
 */
#include "BenchMain.h"

#include "references/ReferenceDecoder.h"
#include "support/TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#if TRAVONE_HAVE_REFERENCE_LIBS
 #include <ebur128.h>
#endif

// Decoding, resampling and measuring a 4-minute stereo 44.1 kHz FLAC at 48 kHz, against Debian's
// ffmpeg (decode + soxr resampling, piped back as 32-bit float) measured by libebur128. ffmpeg runs
// in a child process, so this pair is timed by wall clock and prints its own ratio line
// (their time / our time) when the program ends.

namespace
{
using Clock = std::chrono::steady_clock;

const juce::File& benchFlac()
{
    static const juce::File file = []
    {
        auto dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("travone-bench");
        dir.createDirectory();
        auto f = dir.getChildFile ("decode_4min_44k1.flac");
        // An existing file is reused by name alone, so a change to the signal below takes effect
        // only after the old file is deleted or the name is changed.
        if (! f.existsAsFile())
        {
            constexpr int rate = 44100, length = 240 * rate;
            auto signal = travone::test::makeNoise (2, length, 0.25f, 11);
            const auto tone = travone::test::makeSine (2, length, rate, 997.0, 0.25f);
            for (int ch = 0; ch < 2; ++ch)
                signal.addFrom (ch, 0, tone, ch, 0, length);

            juce::FlacAudioFormat flac;
            // The audio is written under a temporary name and moved when finished, so an
            // interrupted run does not leave a truncated file under the final name.
            auto tmp = f.getSiblingFile ("partial.flac");
            // JUCE file output streams append to an existing file, so the remains of an
            // interrupted run must go first.
            tmp.deleteFile();
            auto stream = tmp.createOutputStream();
            std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (stream.get(), rate, 2, 16, {}, 5));
            // The writer now owns the stream and deletes it; keeping it in the unique_ptr as well
            // would delete it twice.
            stream.release();
            writer->writeFromAudioSampleBuffer (signal, 0, length);
            // Destroying the writer completes the FLAC data and closes the file, which has to
            // happen before the move.
            writer.reset();
            tmp.moveFileTo (f);
        }
        return f;
    }();
    return file;
}

// Zero stands for "no time yet", both for the printing here and for recordBest.
struct WallTimes
{
    double ours = 0.0, theirs = 0.0;   // seconds per iteration, best run

    ~WallTimes()
    {
        if (ours > 0.0 && theirs > 0.0)
            std::printf ("ratio decode_flac_vs_ffmpeg %.3f\n", theirs / ours);
    }
} wallTimes;

void recordBest (double& slot, double seconds)
{
    // Times of 900, 850 and 870 ms leave 0.85 s in the slot, which dampens disturbances by other
    // processes.
    if (slot == 0.0 || seconds < slot)
        slot = seconds;
}

void decodeOurs (benchmark::State& state)
{
    // Fetched ahead of the loop so that generating the file on a first run is not timed.
    const auto& file = benchFlac();
    std::atomic<bool> cancel { false };

    for (auto _ : state)
    {
        const auto start = Clock::now();
        auto result = meridon::ReferenceDecoder::decode (file, 48000.0, cancel, nullptr);
        benchmark::DoNotOptimize (result.audio);
        if (result.audio == nullptr)
            state.SkipWithError ("decode failed");
        recordBest (wallTimes.ours, std::chrono::duration<double> (Clock::now() - start).count());
    }
}

void decodeFfmpeg (benchmark::State& state)
{
    const auto& file = benchFlac();
    std::vector<float> samples;
    std::vector<char> chunk (1 << 20);

    for (auto _ : state)
    {
        // The clock starts before the launch, so the child's start-up and the pipe transfer count
        // towards its time.
        const auto start = Clock::now();
        juce::ChildProcess ffmpeg;
        if (! ffmpeg.start ({ "ffmpeg", "-v", "quiet", "-nostdin", "-i", file.getFullPathName(), "-af", "aresample=resampler=soxr",
                              "-ar", "48000", "-f", "f32le", "-acodec", "pcm_f32le", "-" }, juce::ChildProcess::wantStdOut))
        {
            state.SkipWithError ("ffmpeg did not start");
            break;
        }

        samples.clear();
        // A read from the pipe may end in the middle of a 4-byte sample, so raw bytes are gathered
        // first and turned into floats in one go after the stream ends.
        std::vector<char> pending;
        for (;;)
        {
            const auto n = ffmpeg.readProcessOutput (chunk.data(), static_cast<int> (chunk.size()));
            if (n <= 0)
                break;
            pending.insert (pending.end(), chunk.begin(), chunk.begin() + n);
        }
        ffmpeg.waitForProcessToFinish (60000);
        samples.resize (pending.size() / sizeof (float));
        std::memcpy (samples.data(), pending.data(), samples.size() * sizeof (float));

#if TRAVONE_HAVE_REFERENCE_LIBS
        // The same measurement our decode makes: two-channel loudness and range, mono fold-down.
        auto* st = ebur128_init (2, 48000, EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_HISTOGRAM);
        auto* mono = ebur128_init (1, 48000, EBUR128_MODE_I | EBUR128_MODE_HISTOGRAM);
        // Samples are interleaved left and right, so a frame is two floats.
        const auto frames = samples.size() / 2;
        ebur128_add_frames_float (st, samples.data(), frames);
        std::vector<float> folded (frames);
        for (size_t i = 0; i < frames; ++i)
            folded[i] = (samples[2 * i] + samples[2 * i + 1]) * 0.5f;
        ebur128_add_frames_float (mono, folded.data(), frames);
        double lufs = 0.0, lra = 0.0, lufsMono = 0.0;
        ebur128_loudness_global (st, &lufs);
        ebur128_loudness_range (st, &lra);
        ebur128_loudness_global (mono, &lufsMono);
        ebur128_destroy (&st);
        ebur128_destroy (&mono);
        benchmark::DoNotOptimize (lufs + lra + lufsMono);
#endif
        // 240 s x 48000 frames x 2 channels = 23040000 floats; a shorter result means the decode
        // stopped early and its time would not be comparable.
        if (samples.size() < 2u * 240u * 48000u)
            state.SkipWithError ("ffmpeg output too short");
        recordBest (wallTimes.theirs, std::chrono::duration<double> (Clock::now() - start).count());
    }
}

[[maybe_unused]] const bool registered = []
{
    // Registered directly with the library and not through registerComparison, so main prints no
    // CPU ratio for this pair. The iteration count is fixed at three because one pass handles four
    // minutes of audio.
    benchmark::RegisterBenchmark ("ours/decode_flac_vs_ffmpeg_wall", decodeOurs)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
    benchmark::RegisterBenchmark ("reference/decode_flac_vs_ffmpeg_wall", decodeFfmpeg)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);
    return true;
}();
} // namespace
