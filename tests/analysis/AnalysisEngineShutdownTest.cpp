#include "analysis/AnalysisEngine.h"

#include "support/LogCapture.h"
#include "support/TestSignals.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace meridon::analysis;
using travone::test::LogCapture;

// A producer that fills both rings faster than any analysis drains them keeps a pass reading for
// as long as it runs: the stop still ends the thread by itself, without the forced kill that
// would abort the host.
TEST (AnalysisEngineThreadShutdown, StopsWhileTheRingsNeverEmptyWithoutKillingTheThread)
{
    LogCapture log;
    AnalysisEngine e;
    e.requestedSampleRate = 48000.0;

    std::atomic<bool> producing { true };
    std::atomic<std::int64_t> frames { 0 };
    const auto noise = travone::test::makeNoise (2, 4096, 0.3f, 5);
    std::thread producer ([&]
    {
        while (producing.load())
        {
            frames += e.mix.capture.push (noise.getReadPointer (0), noise.getReadPointer (1), 4096);
            e.reference.capture.push (noise.getReadPointer (0), noise.getReadPointer (1), 4096);
        }
    });

    e.start();
    std::this_thread::sleep_for (std::chrono::milliseconds (300));   // inside a pass that never runs dry

    e.stop();
    EXPECT_FALSE (e.isThreadRunning());

    producing = false;
    producer.join();
    EXPECT_GT (frames.load(), 0);

    const juce::ScopedLock sl (log.lock);
    for (const auto& line : log.lines)
        EXPECT_FALSE (line.containsIgnoreCase ("kill")) << line;
}
