#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>

namespace meridon
{

/** One opened audio file as the decoder reads it: what its header claims, and sequential block
    reads that say where the audio really ends. Used by one decode on one thread. */
class DecoderSource
{
public:
    enum class ReadStatus
    {
        full,     // every requested frame is audio from the file
        ended,    // the audio ended inside this block: only `produced` frames are real
        failed    // the data could not be decoded
    };

    virtual ~DecoderSource() = default;

    /** Reads `count` frames starting at `position` (the frames read so far) into the first
        `numDestChannels` channels of dest; frames past `produced` are left unspecified. */
    virtual ReadStatus read (float* const* dest, int numDestChannels, std::int64_t position, int count, int& produced) = 0;

    double sampleRate = 0.0;
    std::int64_t claimedLength = 0;   // frames the header claims (an upper bound once opened)
    unsigned int numChannels = 0;     // the file's full channel count
    bool lengthIsExact = false;       // PCM: the length was checked against the bytes the file holds
    bool lengthIsEstimate = false;    // audio ending far short of the length means damage, not an early end
};

/** A file stream that stops delivering data once `cancel` is set, so that a reader scanning the
    file while it opens ends promptly, and that notes when a reader meets the end of the data:
    the sign that a compressed stream ran out before its header's length. */
class WatchedFileStream : public juce::InputStream
{
public:
    WatchedFileStream (const juce::File& file, const std::atomic<bool>& cancelFlag)
        : in (file), cancel (cancelFlag) {}

    bool openedOk() const { return in.openedOk(); }

    juce::int64 getTotalLength() override { return in.getTotalLength(); }
    // A decoder that asks whether the data has ended (FLAC's does before every read) has met
    // the end as surely as one whose read came back empty.
    bool isExhausted() override
    {
        const bool exhausted = cancel.load (std::memory_order_relaxed) || in.isExhausted();
        ranDry = ranDry || exhausted;
        return exhausted;
    }
    juce::int64 getPosition() override { return in.getPosition(); }

    bool setPosition (juce::int64 newPosition) override
    {
        lastSeek = newPosition;
        return in.setPosition (newPosition);
    }

    int read (void* destBuffer, int maxBytesToRead) override
    {
        if (cancel.load (std::memory_order_relaxed))
            return 0;

        const auto got = in.read (destBuffer, maxBytesToRead);
        if (maxBytesToRead > 0 && got <= 0)
            ranDry = true;
        return got;
    }

    juce::int64 lastSeek = -1;   // the last position a reader asked for
    bool ranDry = false;         // a reader met the end of the data

private:
    juce::FileInputStream in;
    const std::atomic<bool>& cancel;
};

/** The decoder made for MPEG audio that takes over the files the framework's MP3 reader refuses.
    Null when it cannot make sense of the file either. */
std::unique_ptr<DecoderSource> openMp3Fallback (const juce::File& file, const std::atomic<bool>& cancel);

} // namespace meridon
