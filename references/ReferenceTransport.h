#pragma once

#include <atomic>
#include <cstdint>
#include <limits>

namespace meridon
{

/** Single-value atomics between the library, the editor and the audio thread. Each field is
    written by one kind of thread only and stands alone, so none needs more than atomicity;
    the loop carries start and end in one value so a block never sees halves of two loops. */
struct ReferenceTransport
{
    static constexpr std::int64_t noSeek = std::numeric_limits<std::int64_t>::min();

    /** Start sample in the upper and end sample in the lower 32 bits; 0 = no loop. */
    static constexpr std::uint64_t packLoop (std::uint32_t start, std::uint32_t end) noexcept
    {
        return (static_cast<std::uint64_t> (start) << 32) | end;
    }
    static constexpr std::uint32_t loopStart (std::uint64_t packed) noexcept { return static_cast<std::uint32_t> (packed >> 32); }
    static constexpr std::uint32_t loopEnd (std::uint64_t packed) noexcept { return static_cast<std::uint32_t> (packed & 0xffffffffu); }
    static constexpr bool hasLoop (std::uint64_t packed) noexcept { return loopEnd (packed) > loopStart (packed); }

    std::atomic<std::int64_t> seekRequest { noSeek };   // message thread writes by exchange, audio thread consumes by exchange
    std::atomic<bool> freePlaying { true };
    std::atomic<std::uint64_t> loopRegion { 0 };
    std::atomic<std::int64_t> syncOffsetSamples { 0 };
    std::atomic<float> loopLufs { -std::numeric_limits<float>::infinity() };
    std::atomic<float> loopLufsMono { -std::numeric_limits<float>::infinity() };

    // Written by the audio thread after every block, read by the editor.
    std::atomic<std::int64_t> playPosition { 0 };
    std::atomic<bool> hostPlaying { false };
    std::atomic<bool> hostPositionValid { false };
};

} // namespace meridon
