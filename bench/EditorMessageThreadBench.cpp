// travone-editor-bench: what the editor costs the message thread, which in a host is the GUI
// thread every open plug-in window shares.
//
// Each case restores a saved session into a processor, runs it at real-time pace from an audio
// thread of its own (48 kHz, 512-sample blocks on absolute deadlines, silent input), opens the
// real editor in a top-level window on the X display and runs the message loop on the main
// thread. It prints the main thread's CPU time over the measured span as a share of one core,
// next to the goal and to figures from the same run: a plain window of the same size repainted
// whole at 30 Hz, the same loop before the editor opened (the processor's own timers), and one
// full paint of the editor into an image.
//
// Google Benchmark's repeated iterations do not fit a message loop that must run for seconds, so
// this is its own program (the model of travone-bench is kept for the algorithm benchmarks).
//
//   bench/run-editor-bench.sh [arguments]          starts an Xvfb of its own and runs this
//   DISPLAY=:63 travone-editor-bench [--seconds S] [--warmup S] [--screenshots DIR] [case...]
//
// Cases: idle_1000x660, idle_2500x1650, playing_1000x660, playing_2500x1650 (default: all four).
// --seconds is the measured span per case (default 10), --warmup the settling time before it
// (default 3). The software renderer is the one measured: run it on Xvfb, with nothing else on
// that display. The exit status is 0 unless the program could not measure.

#include "engine/MeridonProcessor.h"
#include "support/TestSignals.h"
#include "ui/MeridonEditor.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <memory>
#include <thread>
#include <unistd.h>
#include <vector>

namespace juce
{
// The message loop's step, defined by the framework's event loop for Linux (one event dispatched,
// waiting for it when asked to).
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr double sampleRate = 48000.0;
constexpr int blockSize = 512;
constexpr double referenceSeconds = 240.0;

double threadCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

double processCpuSeconds()
{
    timespec t {};
    clock_gettime (CLOCK_PROCESS_CPUTIME_ID, &t);
    return (double) t.tv_sec + 1e-9 * (double) t.tv_nsec;
}

double wallSeconds()
{
    return std::chrono::duration<double> (std::chrono::steady_clock::now().time_since_epoch()).count();
}

bool dispatchUntil (const std::function<bool()>& done, int timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! done())
    {
        if (juce::Time::getMillisecondCounter() > end)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
    }
    return true;
}

/** The main thread's and the process's CPU time while the message loop runs for a while. */
struct Span
{
    double wall = 0.0, thread = 0.0, process = 0.0;

    static Span run (double seconds)
    {
        const double w0 = wallSeconds(), t0 = threadCpuSeconds(), p0 = processCpuSeconds();
        // The framework's timed loop (runDispatchLoopUntil) polls with 1 ms sleeps, which alone
        // costs this thread more than a percent; a host's loop, and the standalone's, block until
        // an event comes. This is the framework's own blocking loop body; the callback wakes it
        // at the end.
        const double end = w0 + seconds;
        juce::Timer::callAfterDelay ((int) std::ceil (seconds * 1000.0) + 1, [] {});
        while (wallSeconds() < end)
            juce::dispatchNextMessageOnSystemQueue (false);
        return { wallSeconds() - w0, threadCpuSeconds() - t0, processCpuSeconds() - p0 };
    }

    double threadShare() const { return wall > 0.0 ? 100.0 * thread / wall : 0.0; }
    double processShare() const { return wall > 0.0 ? 100.0 * process / wall : 0.0; }
};

/** A device's audio thread: silent input blocks on a steady clock, as a host delivers them. */
class PacedAudioThread
{
public:
    explicit PacedAudioThread (juce::AudioProcessor& p) : processor (p), worker ([this] { run(); }) {}

    ~PacedAudioThread()
    {
        stopRequested.store (true);
        worker.join();
    }

    std::atomic<int> blocks { 0 }, lateBlocks { 0 };

private:
    void run()
    {
        using clock = std::chrono::steady_clock;
        juce::AudioBuffer<float> buffer (2, blockSize);
        juce::MidiBuffer midi;
        auto start = clock::now();
        std::int64_t due = 0; // blocks since start
        while (! stopRequested.load())
        {
            buffer.clear();
            processor.processBlock (buffer, midi);
            blocks.fetch_add (1);
            ++due;
            const auto deadline = start + std::chrono::nanoseconds ((std::int64_t) (due * blockSize * 1.0e9 / sampleRate));
            const auto now = clock::now();
            if (now > deadline)
            {
                // A block that missed its deadline is a dropout: the device carries on from now.
                lateBlocks.fetch_add (1);
                start = now;
                due = 0;
                continue;
            }
            std::this_thread::sleep_until (deadline);
        }
    }

    juce::AudioProcessor& processor;
    std::atomic<bool> stopRequested { false };
    std::thread worker;
};

constexpr int windowFlags = juce::ComponentPeer::windowAppearsOnTaskbar | juce::ComponentPeer::windowHasDropShadow;

bool showOnDesktop (juce::Component& c)
{
    // A window larger than the screen is clipped, and so is its cost.
    const auto* screen = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    if (screen == nullptr || ! screen->totalArea.contains (juce::Rectangle<int> (c.getWidth(), c.getHeight())))
    {
        std::printf ("  the screen is smaller than %dx%d\n", c.getWidth(), c.getHeight());
        return false;
    }
    c.setTopLeftPosition (0, 0);
    c.addToDesktop (windowFlags);
    c.setVisible (true);
    c.toFront (true);
    return dispatchUntil ([&] { return c.isShowing() && c.getPeer() != nullptr; }, 10000);
}

/** The same-run reference: an opaque window of the size filled with one colour, repainted whole
    30 times a second. What any full-window update at that rate costs through this renderer and
    this X server. */
struct PlainWindow : juce::Component, juce::Timer
{
    PlainWindow()
    {
        setOpaque (true);
        startTimerHz (30);
    }
    void paint (juce::Graphics& g) override { g.fillAll (juce::Colour (0xff141c3d)); }
    void timerCallback() override { repaint(); }
};

struct Case
{
    const char* name;
    bool playing;
    int width, height;
    double goalPercent;
};

constexpr Case cases[] = {
    { "idle_1000x660", false, 1000, 660, -1.0 }, // no goal at this size
    { "idle_2500x1650", false, 2500, 1650, 3.0 },
    { "playing_1000x660", true, 1000, 660, 6.0 },
    { "playing_2500x1650", true, 2500, 1650, 15.0 },
};

struct Options
{
    double seconds = 10.0;
    double warmup = 3.0;
    juce::File screenshots;
    std::vector<const Case*> selected;
};

/** A user's saved session: the window size, Free playback, the mix/reference switch on the
    reference while one plays, and for the playing cases one reference with a stored loop (not
    enabled, so playback runs on) and a marker. */
juce::MemoryBlock savedSession (const Case& c, const juce::File& referenceFile)
{
    meridon::MeridonProcessor session;
    session.setSavedEditorSize (c.width, c.height);
    session.parameters.getParameter (meridon::ParamIDs::syncMode)->setValueNotifyingHost (0.0f);
    if (c.playing)
    {
        session.parameters.getParameter (meridon::ParamIDs::listenReference)->setValueNotifyingHost (1.0f);
        session.library.addFiles ({ referenceFile });
        session.library.setLoop (0, { 95.0, 125.0, true });
        session.library.setLoopEnabled (0, false);
        session.library.setMarker (0, 0, { 95.0, 125.0, true });
    }
    juce::MemoryBlock state;
    session.getStateInformation (state);
    return state;
}

juce::File writeReference()
{
    // One file per run: several runs may share the temporary folder.
    auto file = travone::test::testTempFolder ("editor-bench")
                    .getChildFile ("pseudo-music-" + juce::String ((int) getpid()) + ".wav");
    const auto audio = travone::test::pseudoMusic ((int) (referenceSeconds * sampleRate), 25);
    file.deleteFile();
    juce::WavAudioFormat wav;
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    std::unique_ptr<juce::AudioFormatWriter> writer (wav.createWriterFor (stream.get(), sampleRate, 2, 24, {}, 0));
    if (writer == nullptr)
        return {};
    stream.release(); // the writer owns it now
    if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()))
        return {};
    return file;
}

/** CPU milliseconds of one whole paint of the editor into an image of its size (the fastest of a few). */
double fullPaintMs (juce::Component& editor)
{
    juce::Image image (juce::Image::RGB, editor.getWidth(), editor.getHeight(), true);
    double best = 1e9;
    for (int i = 0; i < 8; ++i)
    {
        const double t0 = threadCpuSeconds();
        {
            juce::Graphics g (image);
            editor.paintEntireComponent (g, true);
        }
        best = std::min (best, threadCpuSeconds() - t0);
    }
    return best * 1000.0;
}

void takeScreenshot (const Options& options, const Case& c)
{
    if (options.screenshots == juce::File())
        return;
    options.screenshots.createDirectory();
    const auto file = options.screenshots.getChildFile (juce::String (c.name) + ".png");
    juce::ChildProcess import;
    if (import.start (juce::StringArray { "import", "-window", "root", "-crop",
                                          juce::String (c.width) + "x" + juce::String (c.height) + "+0+0",
                                          file.getFullPathName() }))
        import.waitForProcessToFinish (20000);
    std::printf ("  screenshot %s\n", file.getFullPathName().toRawUTF8());
}

/** The plain window's share at each width the selected cases use, measured before any
    processor exists (its timers would run in the same loop). */
std::map<int, double> measurePlainWindows (const Options& options)
{
    std::map<int, double> shares;
    for (const auto* c : options.selected)
    {
        if (shares.count (c->width) != 0)
            continue;
        PlainWindow window;
        window.setSize (c->width, c->height);
        if (! showOnDesktop (window))
        {
            std::printf ("the plain window did not show\n");
            continue;
        }
        Span::run (1.0);
        shares[c->width] = Span::run (options.seconds).threadShare();
        std::printf ("plain window %dx%d repainted whole at 30 Hz: %.2f %%\n", c->width, c->height, shares[c->width]);
        std::fflush (stdout);
    }
    return shares;
}

bool runCase (const Case& c, const Options& options, const juce::File& referenceFile, double plainShare)
{
    std::printf ("%s\n", c.name);
    std::fflush (stdout);

    const auto state = savedSession (c, referenceFile);
    meridon::MeridonProcessor processor;
    processor.setStateInformation (state.getData(), (int) state.getSize());
    processor.setPlayConfigDetails (2, 2, sampleRate, blockSize);
    processor.prepareToPlay (sampleRate, blockSize);

    bool measured = true;
    {
        PacedAudioThread audio (processor);
        if (c.playing)
        {
            const auto startPosition = processor.transport.playPosition.load();
            const bool playing = dispatchUntil ([&]
                                                {
                                                    return processor.readings.referenceReady.load()
                                                           && processor.transport.playPosition.load() > startPosition + (std::int64_t) sampleRate;
                                                },
                                                60000);
            if (! playing)
            {
                const auto* entry = processor.library.getActiveEntry();
                std::printf ("  the reference did not load and play (state %d %s)\n", entry != nullptr ? entry->state : -1,
                             entry != nullptr ? entry->error.toRawUTF8() : "no active entry");
                return false;
            }
        }

        // The processor's own share of the loop (its timers and the library's), without an editor.
        Span::run (1.0);
        const auto withoutEditor = Span::run (std::min (3.0, options.seconds));

        std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
        if (editor == nullptr || editor->getWidth() != c.width || editor->getHeight() != c.height)
        {
            std::printf ("  the editor did not open at %dx%d\n", c.width, c.height);
            return false;
        }
        if (! showOnDesktop (*editor))
        {
            std::printf ("  the editor window did not show\n");
            return false;
        }

        Span::run (options.warmup);

        const auto generation0 = processor.analysis.resultsGeneration.load();
        const auto position0 = processor.transport.playPosition.load();
        const int blocks0 = audio.blocks.load(), late0 = audio.lateBlocks.load();
        const auto span = Span::run (options.seconds);
        const auto generations = processor.analysis.resultsGeneration.load() - generation0;
        const auto played = (double) (processor.transport.playPosition.load() - position0) / sampleRate;
        const int blocks = audio.blocks.load() - blocks0, late = audio.lateBlocks.load() - late0;

        takeScreenshot (options, c);
        const double paintMs = fullPaintMs (*editor);
        editor.reset();

        const double share = span.threadShare();
        std::printf ("  message thread   %6.2f %% of one core over %.1f s", share, span.wall);
        if (c.goalPercent > 0.0)
            std::printf ("   goal <= %.0f %%: %s", c.goalPercent, share <= c.goalPercent ? "met" : "missed");
        std::printf ("\n");
        std::printf ("  plain 30 Hz full repaint of a window this size: %6.2f %%   editor / plain %.2f\n",
                     plainShare, plainShare > 0.0 ? share / plainShare : 0.0);
        std::printf ("  the processor alone, before the editor opened: %.2f %%\n", withoutEditor.threadShare());
        std::printf ("  one full editor paint into an image: %.2f ms (at 30 Hz: %.1f %%)\n", paintMs, paintMs * 3.0);
        std::printf ("  whole process %.1f %%; audio %d blocks (%d late); analysis %.1f publications/s; reference played %.1f s\n",
                     span.processShare(), blocks, late, generations / span.wall, played);
        std::printf ("result %s %.2f\n", c.name, share);
        std::fflush (stdout);
        measured = span.wall >= options.seconds * 0.9;
    }
    processor.releaseResources();
    return measured;
}

bool parse (int argc, char** argv, Options& options)
{
    for (int i = 1; i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if ((arg == "--seconds" || arg == "--warmup" || arg == "--screenshots") && i + 1 < argc)
        {
            const juce::String value (argv[++i]);
            if (arg == "--screenshots")
                options.screenshots = juce::File::getCurrentWorkingDirectory().getChildFile (value);
            else
                (arg == "--seconds" ? options.seconds : options.warmup) = std::max (0.0, value.getDoubleValue());
            continue;
        }
        const auto* found = std::find_if (std::begin (cases), std::end (cases), [&] (const Case& c) { return arg == c.name; });
        if (found == std::end (cases))
        {
            std::fprintf (stderr, "usage: %s [--seconds S] [--warmup S] [--screenshots DIR] [case...]\ncases:", argv[0]);
            for (const auto& c : cases)
                std::fprintf (stderr, " %s", c.name);
            std::fprintf (stderr, "\n");
            return false;
        }
        options.selected.push_back (found);
    }
    if (options.selected.empty())
        for (const auto& c : cases)
            options.selected.push_back (&c);
    return options.seconds > 0.0;
}
} // namespace

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
        return 2;
    const auto* display = std::getenv ("DISPLAY");
    if (display == nullptr || *display == 0)
    {
        std::fprintf (stderr, "needs an X display (DISPLAY); bench/run-editor-bench.sh starts one\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juceInit;
    const bool anyPlaying = std::any_of (options.selected.begin(), options.selected.end(), [] (const Case* c) { return c->playing; });
    const auto referenceFile = anyPlaying ? writeReference() : juce::File();
    if (anyPlaying && ! referenceFile.existsAsFile())
    {
        std::fprintf (stderr, "could not write the reference file\n");
        return 1;
    }

    // Other work on the machine shares caches and cores with the measured thread.
    const auto load = juce::File ("/proc/loadavg").loadFileAsString().upToFirstOccurrenceOf (" ", false, false);
    std::printf ("travone-editor-bench on %s: %.0f s per case after %.0f s settling; CPU in %% of one core; load %s on %d cores\n",
                 display, options.seconds, options.warmup, load.toRawUTF8(), juce::SystemStats::getNumCpus());
    const auto plainShares = measurePlainWindows (options);
    bool ok = true;
    for (const auto* c : options.selected)
    {
        const auto plain = plainShares.find (c->width);
        ok = plain != plainShares.end() && runCase (*c, options, referenceFile, plain->second) && ok;
    }
    if (referenceFile.existsAsFile())
        referenceFile.deleteFile();
    return ok ? 0 : 1;
}
