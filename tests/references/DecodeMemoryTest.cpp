// Decodes in flight count against the library's memory budget like the audio it keeps.

#include "references/ReferenceLibrary.h"

#include "ReferenceTestFiles.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace meridon;
using namespace travone::test;

TEST (DecodeMemory, ADecodeWaitsForRoomOnlyWhileOthersHoldMemory)
{
    DecodeMemory memory;
    memory.limit = 1000;
    std::atomic<bool> cancel { false };

    // Alone, a decode goes ahead even beyond the limit, and may grow what it holds.
    ASSERT_TRUE (memory.reserve (1500, 0, cancel));
    ASSERT_TRUE (memory.reserve (500, 1500, cancel));
    EXPECT_EQ (memory.bytesInFlight(), 2000);

    // A second one waits for the first to give its memory back...
    auto second = std::async (std::launch::async, [&] { return memory.reserve (600, 0, cancel); });
    EXPECT_EQ (second.wait_for (std::chrono::milliseconds (100)), std::future_status::timeout);
    memory.release (2000);
    ASSERT_EQ (second.wait_for (std::chrono::seconds (10)), std::future_status::ready);
    EXPECT_TRUE (second.get());

    // ...or for its cancel, and then holds nothing.
    ASSERT_TRUE (memory.reserve (500, 600, cancel));
    std::atomic<bool> cancelThird { false };
    auto third = std::async (std::launch::async, [&] { return memory.reserve (100, 0, cancelThird); });
    EXPECT_EQ (third.wait_for (std::chrono::milliseconds (100)), std::future_status::timeout);
    cancelThird = true;
    ASSERT_EQ (third.wait_for (std::chrono::seconds (10)), std::future_status::ready);
    EXPECT_FALSE (third.get());
    EXPECT_EQ (memory.bytesInFlight(), 1100);

    // Room under the limit is taken at once.
    memory.release (1100);
    ASSERT_TRUE (memory.reserve (400, 0, cancel));
    EXPECT_TRUE (memory.reserve (400, 0, cancel));
}

// While a long file decodes, its buffers count like kept audio: the inactive entry's audio is
// evicted before the decode has finished.
TEST (DecodeMemory, TheLibraryMakesRoomForADecodeInFlight)
{
    const auto dir = freshFolder ("decode_memory_library");
    const auto small = dir.getChildFile ("small.wav");
    ASSERT_TRUE (writeWav (small, makeSine (2, 4800, 48000.0, 440.0, 0.5f), 48000.0));
    const auto active = dir.getChildFile ("active.wav");
    ASSERT_TRUE (writeWav (active, makeSine (2, 4800, 48000.0, 440.0, 0.5f), 48000.0));

    ActiveReferenceSlot slot;
    ReferenceTransport transport;
    ReferenceLibrary library (slot, transport);
    library.prepare (48000.0);
    library.addFiles ({ active, small });
    ASSERT_TRUE (dispatchUntil ([&] { return ! library.isAnyLoading(); }));
    ASSERT_NE (library.entries[1].audio, nullptr);

    // Twenty minutes at 44.1 kHz, resampled: about 200 MB in flight for seconds.
    const auto longFile = dir.getChildFile ("long.wav");
    writeSilentWav (longFile, 44100, 1, 16, 1200u * 44100u);
    library.memoryBudget = 1024 * 1024;
    library.addFiles ({ longFile });
    ASSERT_EQ (library.entries[2].state, ReferenceLibrary::loading);

    ASSERT_TRUE (dispatchUntil ([&] { return library.entries[1].audio == nullptr || ! library.isAnyLoading(); }, 60000));
    EXPECT_EQ (library.entries[1].audio, nullptr) << "the decode finished before its memory was counted";
    EXPECT_EQ (library.entries[2].state, ReferenceLibrary::loading);
    EXPECT_NE (library.entries[0].audio, nullptr) << "the active entry keeps its audio";
    EXPECT_EQ (library.entries[1].state, ReferenceLibrary::ready);

    ASSERT_TRUE (dispatchUntil ([&] { return ! library.isAnyLoading(); }, 120000));
    EXPECT_EQ (library.entries[2].state, ReferenceLibrary::ready);
}
