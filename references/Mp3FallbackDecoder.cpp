/*
 * Turns an MPEG audio file into blocks of per-channel float for decodeSource. open() has to
 * succeed before the first read: it sets up the mpg123 handle, routes its file access through the
 * two callbacks, scans the file and fixes the rate and channel count. Each read() then pulls the
 * next frames into an interleaved scratch vector and spreads them over the caller's channels. The
 * handle keeps the decode position, so blocks come out strictly in sequence.
 */
#include "references/DecoderSource.h"

#include <mpg123.h>

#include <algorithm>
#include <vector>

namespace meridon
{
namespace
{
// Decodes MPEG audio layers 1 to 3 as 32-bit float through a file stream of our own, so that
// the decode's cancel flag also ends the scan that finds the exact length.
class Mp3FallbackSource final : public DecoderSource
{
public:
    Mp3FallbackSource (const juce::File& file, const std::atomic<bool>& cancel)
        : stream (file, cancel)
    {
    }

    ~Mp3FallbackSource() override
    {
        // The handle reads through the address of stream, so it is closed here, before the members
        // are destroyed. It is null when open() stopped early.
        if (handle != nullptr)
        {
            mpg123_close (handle);
            mpg123_delete (handle);
        }
    }

    bool open()
    {
        // A function-local static runs the library's set-up once per process, even if decodes
        // start on several threads; a failure holds for later files too.
        static const bool initialised = (mpg123_init() == MPG123_OK);
        if (! initialised || ! stream.openedOk())
            return false;

        int error = MPG123_OK;
        handle = mpg123_new (nullptr, &error);
        if (handle == nullptr)
            return false;

        mpg123_param (handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
        // With every format cleared and just float allowed below, read() can treat the output
        // bytes as float without a conversion.
        mpg123_format_none (handle);

        const long* rates = nullptr;
        size_t numRates = 0;
        mpg123_rates (&rates, &numRates);
        for (size_t i = 0; i < numRates; ++i)
            mpg123_format (handle, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_FLOAT_32);

        if (mpg123_replace_reader_handle (handle, readCallback, seekCallback, nullptr) != MPG123_OK
            || mpg123_open_handle (handle, &stream) != MPG123_OK)
            return false;

        // The exact length, from every frame header, instead of an estimate from the first one.
        if (mpg123_scan (handle) != MPG123_OK)
            return false;

        long rate = 0;
        int channels = 0, encoding = 0;
        if (mpg123_getformat (handle, &rate, &channels, &encoding) != MPG123_OK
            || encoding != MPG123_ENC_FLOAT_32 || channels < 1 || channels > 2 || rate <= 0)
            return false;

        sampleRate = static_cast<double> (rate);
        numChannels = static_cast<unsigned int> (channels);
        formatRate = rate;
        formatChannels = channels;

        // A negative result means the length is unknown; it becomes 0, which decodeSource reports
        // as a file without audio.
        const auto length = mpg123_length (handle);
        claimedLength = length > 0 ? static_cast<std::int64_t> (length) : 0;
        return true;
    }

    ReadStatus read (float* const* dest, int numDestChannels, std::int64_t, int count, int& produced) override
    {
        produced = 0;
        const auto channels = static_cast<size_t> (formatChannels);
        interleaved.resize (static_cast<size_t> (count) * channels);

        while (produced < count)
        {
            size_t done = 0;
            const auto wanted = static_cast<size_t> (count - produced) * channels * sizeof (float);
            const int status = mpg123_read (handle, reinterpret_cast<unsigned char*> (interleaved.data()), wanted, &done);
            // done counts bytes: 9216 bytes of stereo float are 9216 / (2 * 4) = 1152 frames. They
            // are copied before status is examined, so audio delivered along with an end or a
            // format notice is kept.
            const auto frames = static_cast<int> (done / (channels * sizeof (float)));

            for (int ch = 0; ch < numDestChannels; ++ch)
            {
                // A mono file feeds every requested channel from its single one.
                const auto source = static_cast<size_t> (std::min (ch, formatChannels - 1));
                for (int i = 0; i < frames; ++i)
                    dest[ch][produced + i] = interleaved[static_cast<size_t> (i) * channels + source];
            }
            produced += frames;

            if (status == MPG123_DONE)
                return ReadStatus::ended;

            // A notice that repeats the opening format just continues; a real change fails, since
            // the caller's buffer has one rate and channel count throughout.
            if (status == MPG123_NEW_FORMAT)
            {
                long rate = 0;
                int newChannels = 0, encoding = 0;
                mpg123_getformat (handle, &rate, &newChannels, &encoding);
                if (rate != formatRate || newChannels != formatChannels || encoding != MPG123_ENC_FLOAT_32)
                    return ReadStatus::failed;
                continue;
            }

            if (status != MPG123_OK)
                return ReadStatus::failed;

            // Success without any data would otherwise keep this loop running for ever.
            if (frames == 0 && done == 0)
                return ReadStatus::ended;
        }

        return ReadStatus::full;
    }

private:
    static mpg123_ssize_t readCallback (void* handle, void* buffer, size_t bytes)
    {
        auto& s = *static_cast<WatchedFileStream*> (handle);
        // The stream takes an int count, so larger requests are capped at 1073741824 bytes.
        const auto wanted = static_cast<int> (std::min<size_t> (bytes, 1u << 30));
        return static_cast<mpg123_ssize_t> (s.read (buffer, wanted));
    }

    static off_t seekCallback (void* handle, off_t offset, int whence)
    {
        auto& s = *static_cast<WatchedFileStream*> (handle);
        // SEEK_SET uses the offset as it is; SEEK_END with -128 in a 1000-byte file gives 872.
        juce::int64 target = offset;
        if (whence == SEEK_CUR)
            target += s.getPosition();
        else if (whence == SEEK_END)
            target += s.getTotalLength();

        if (target < 0 || ! s.setPosition (target))
            return static_cast<off_t> (-1);
        return static_cast<off_t> (s.getPosition());
    }

    WatchedFileStream stream;
    mpg123_handle* handle = nullptr;
    long formatRate = 0;
    int formatChannels = 0;
    std::vector<float> interleaved;
};
} // namespace

std::unique_ptr<DecoderSource> openMp3Fallback (const juce::File& file, const std::atomic<bool>& cancel)
{
    auto source = std::make_unique<Mp3FallbackSource> (file, cancel);
    if (! source->open())
        return nullptr;
    return source;
}

} // namespace meridon
