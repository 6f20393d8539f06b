#include "references/ReferenceDecoder.h"

#include "engine/LoudnessMeter.h"
#include "references/DecoderSource.h"
#include "engine/PolyphaseResampler.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <thread>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

namespace meridon
{
namespace
{
constexpr const char* acceptedExtensions = "wav;wave;aif;aiff;aifc;flac;mp3";
constexpr int readBlockSamples = 65536;
constexpr int measureBlockSamples = 8192;

const juce::String textNotFound = "File not found";
const juce::String textUnreadable = "Unsupported or unreadable audio file";
const juce::String textNoAudio = "File contains no audio";
const juce::String textTooLong = "File is longer than 30 minutes";
const juce::String textCouldNotLoad = "Could not load file";

ReferenceDecoder::Result failure (const juce::String& text)
{
    ReferenceDecoder::Result r;
    r.error = text;
    return r;
}

ReferenceDecoder::Result cancelledResult()
{
    ReferenceDecoder::Result r;
    r.cancelled = true;
    return r;
}

// A reader of the framework's formats behind a watched stream. PCM files (WAV, AIFF) have their
// length checked against the bytes that hold samples; compressed ones end where their data does.
class FormatReaderSource final : public DecoderSource
{
public:
    FormatReaderSource (std::unique_ptr<juce::AudioFormatReader> r, WatchedFileStream& s, bool pcm, bool mp3)
        : reader (std::move (r)), stream (s), isPcm (pcm), isMp3 (mp3)
    {
        sampleRate = reader->sampleRate;
        claimedLength = reader->lengthInSamples;
        numChannels = reader->numChannels;

        // The MP3 reader's length comes from the file's size and its frames: audio that ends
        // far short of it was decoded from damaged frames or from bytes that only look like them.
        lengthIsEstimate = isMp3;
    }

    // False when the file's layout makes no sense for its format.
    bool boundLengthByData()
    {
        if (! isPcm)
            return true;

        const auto bits = reader->bitsPerSample;
        if (bits == 0 || bits % 8 != 0 || bits > 64)
            return false;

        lengthIsExact = true;
        if (claimedLength < 1 || numChannels < 1)
            return true;

        // Reading the first frame makes the reader seek to its data: that offset against the
        // file's size is what the file can hold, whatever the header says.
        float probe = 0.0f;
        float* probeChannels[1] = { &probe };
        stream.lastSeek = -1;
        if (! reader->read (probeChannels, 1, 0, 1) || stream.lastSeek < 0)
            return false;

        const auto bytesPerFrame = static_cast<std::int64_t> (numChannels) * static_cast<std::int64_t> (bits / 8);
        const auto available = std::max<std::int64_t> (0, stream.getTotalLength() - stream.lastSeek) / bytesPerFrame;
        claimedLength = std::min (claimedLength, available);
        return true;
    }

    ReadStatus read (float* const* dest, int numDestChannels, std::int64_t position, int count, int& produced) override
    {
        produced = count;
        stream.ranDry = false;
        const bool ok = reader->read (dest, numDestChannels, position, count);

        if (isPcm)
            return ok ? ReadStatus::full : ReadStatus::failed;

        // The MP3 reader's length is an estimate: running out of frames before it is its end,
        // and the rest of the block is the reader's padding. Other decoders' data ends where the
        // stream does.
        if (isMp3 ? ok : (! ok || ! stream.ranDry))
            return ok ? ReadStatus::full : ReadStatus::failed;

        // The data ran out inside this block and the reader padded the rest with zeros.
        produced = 0;
        for (int ch = 0; ch < numDestChannels; ++ch)
            for (int i = count; --i >= produced;)
                if (dest[ch][i] != 0.0f)
                {
                    produced = i + 1;
                    break;
                }
        return ReadStatus::ended;
    }

private:
    std::unique_ptr<juce::AudioFormatReader> reader;
    WatchedFileStream& stream;   // owned by the reader
    const bool isPcm, isMp3;
};

enum class OpenOutcome { opened, refused, cancelled };

// The registered formats that claim the file's extension are tried in order (as the manager's
// lookup by file does), each on a fresh watched stream; .wave and .aifc, which no format claims,
// are opened by their content as a WAV or an AIFF.
OpenOutcome openWithFormats (juce::AudioFormatManager& manager, const juce::File& file, const std::atomic<bool>& cancel,
                             std::unique_ptr<DecoderSource>& source)
{
    const bool byContent = file.hasFileExtension ("wave") || file.hasFileExtension ("aifc");

    for (auto* format : manager)
    {
        const bool pcm = dynamic_cast<juce::WavAudioFormat*> (format) != nullptr
                      || dynamic_cast<juce::AiffAudioFormat*> (format) != nullptr;

        if (byContent ? ! pcm : ! format->canHandleFile (file))
            continue;

        auto stream = std::make_unique<WatchedFileStream> (file, cancel);
        if (! stream->openedOk())
            return OpenOutcome::refused;

        auto* watched = stream.get();
        std::unique_ptr<juce::AudioFormatReader> reader (format->createReaderFor (stream.release(), true));

        if (cancel.load())
            return OpenOutcome::cancelled;

        if (reader == nullptr)
            continue;

        if (reader->numChannels > ReferenceDecoder::maxChannels)
            return OpenOutcome::refused;

        const bool mp3 = format->getFileExtensions().contains (".mp3");
        auto opened = std::make_unique<FormatReaderSource> (std::move (reader), *watched, pcm, mp3);

        if (! opened->boundLengthByData())
            return cancel.load() ? OpenOutcome::cancelled : OpenOutcome::refused;

        source = std::move (opened);
        return OpenOutcome::opened;
    }

    return OpenOutcome::refused;
}

// Non-finite samples from a damaged file would poison every measurement and the output.
void replaceNonFinite (float* data, int numSamples) noexcept
{
    for (int i = 0; i < numSamples; ++i)
    {
        std::uint32_t bits;
        std::memcpy (&bits, data + i, sizeof (bits));
        if ((bits & 0x7f800000u) == 0x7f800000u)
            data[i] = 0.0f;
    }
}

// The memory one decode has charged to its loader's budget, given back however the decode ends.
class Reservation
{
public:
    Reservation (DecodeMemory* m, const std::atomic<bool>& c) : memory (m), cancel (c) {}
    ~Reservation() { if (memory != nullptr) memory->release (held); }

    bool add (std::int64_t bytes)
    {
        if (memory == nullptr || bytes <= 0)
            return true;
        if (! memory->reserve (bytes, held, cancel))
            return false;
        held += bytes;
        return true;
    }

    void drop (std::int64_t bytes) noexcept
    {
        bytes = std::min (bytes, held);
        if (memory != nullptr && bytes > 0)
            memory->release (bytes);
        held -= bytes;
    }

private:
    DecodeMemory* memory;
    const std::atomic<bool>& cancel;
    std::int64_t held = 0;
};

std::int64_t bufferBytes (std::int64_t frames, int channels) noexcept
{
    return frames * channels * static_cast<std::int64_t> (sizeof (float));
}

ReferenceDecoder::Result decodeSource (DecoderSource& source, const juce::File& file, double targetRate,
                                       const std::atomic<bool>& cancel, std::atomic<float>* progress,
                                       DecodeMemory* memory)
{
    const auto fileRate = source.sampleRate;
    const auto length = source.claimedLength;

    if (! (fileRate > 0.0) || length < 1 || source.numChannels < 1)
        return failure (textNoAudio);

    if (static_cast<double> (length) / fileRate > ReferenceDecoder::maxDurationSeconds)
        return failure (textTooLong);

    // Checked before anything is allocated: a header may claim more than a buffer can index,
    // and the resampled length must fit as well.
    constexpr auto maxBufferSamples = static_cast<std::int64_t> (std::numeric_limits<int>::max());
    const bool sameRate = std::abs (fileRate - targetRate) < 1e-6;
    if (length > maxBufferSamples || ! (targetRate > 0.0)
        || (! sameRate && resampledLength (length, fileRate, targetRate) > maxBufferSamples))
        return failure (textUnreadable);

    const auto numChannels = static_cast<int> (std::min (2u, source.numChannels));
    Reservation reservation (memory, cancel);

    // A PCM length is what the file holds; a compressed header's length may be anything, so its
    // buffer starts at what the file's size could plausibly decode to and grows with real data.
    std::int64_t capacity = length;
    if (! source.lengthIsExact)
    {
        constexpr std::int64_t plausibleFloatBytesPerFileByte = 32;
        const auto fileBytes = std::max<std::int64_t> (file.getSize(), 1);
        capacity = std::min (length, std::max<std::int64_t> (readBlockSamples,
                                                             fileBytes * plausibleFloatBytesPerFileByte / bufferBytes (1, numChannels)));
    }

    if (! reservation.add (bufferBytes (capacity, numChannels)))
        return cancelledResult();

    juce::AudioBuffer<float> readBuffer (numChannels, static_cast<int> (capacity));
    std::int64_t position = 0;

    for (bool ended = false; position < length && ! ended;)
    {
        if (cancel.load())
            return cancelledResult();

        const auto count = static_cast<int> (std::min<std::int64_t> (readBlockSamples, length - position));

        if (position + count > capacity)
        {
            const auto grown = std::min (length, std::max (position + count, capacity * 2));
            if (! reservation.add (bufferBytes (grown - capacity, numChannels)))
                return cancelledResult();
            readBuffer.setSize (numChannels, static_cast<int> (grown), true, false, false);
            capacity = grown;
        }

        float* dest[2] = { readBuffer.getWritePointer (0, static_cast<int> (position)),
                           numChannels > 1 ? readBuffer.getWritePointer (1, static_cast<int> (position)) : nullptr };

        int produced = 0;
        const auto status = source.read (dest, numChannels, position, count, produced);

        // A watched stream delivers nothing once cancelled, which looks like damage.
        if (cancel.load())
            return cancelledResult();

        if (status == DecoderSource::ReadStatus::failed)
            return failure (textCouldNotLoad);

        produced = juce::jlimit (0, count, produced);
        for (int ch = 0; ch < numChannels; ++ch)
            replaceNonFinite (dest[ch], produced);

        position += produced;
        ended = status == DecoderSource::ReadStatus::ended;

        if (progress != nullptr)
            progress->store (static_cast<float> (position) * 0.4f / static_cast<float> (length));
    }

    if (position < 1)
        return failure (textNoAudio);

    constexpr double leastShareOfEstimate = 0.9;
    if (source.lengthIsEstimate && static_cast<double> (position) < leastShareOfEstimate * static_cast<double> (length))
        return failure (textUnreadable);

    if (position < capacity)
    {
        readBuffer.setSize (numChannels, static_cast<int> (position), true, false, false);
        reservation.drop (bufferBytes (capacity - position, numChannels));
    }

    // Audio beyond any real file is a decoding of garbage, and would be dangerous to play.
    for (int ch = 0; ch < numChannels; ++ch)
        if (readBuffer.getMagnitude (ch, 0, readBuffer.getNumSamples()) > maxReferencePeak)
            return failure (textUnreadable);

    auto audio = std::make_shared<ReferenceAudio>();
    audio->sampleRate = targetRate;

    if (sameRate)
    {
        audio->buffer = std::move (readBuffer);
    }
    else
    {
        const auto sourceFrames = static_cast<std::int64_t> (readBuffer.getNumSamples());
        if (! reservation.add (bufferBytes (resampledLength (sourceFrames, fileRate, targetRate), numChannels)))
            return cancelledResult();

        audio->buffer = resampleBuffer (readBuffer, fileRate, targetRate, [&cancel, progress] (float fraction)
        {
            if (progress != nullptr)
                progress->store (0.4f + 0.45f * fraction);
            return ! cancel.load();
        });

        if (cancel.load())
            return cancelledResult();

        // An empty result without a cancel is a conversion the resampler refused (a rate out
        // of range, or an output too long to hold): the file cannot be used at this rate.
        if (audio->buffer.getNumSamples() == 0)
            return failure (textUnreadable);

        // Source and resampled samples are not both kept through measurement.
        readBuffer = juce::AudioBuffer<float>();
        reservation.drop (bufferBytes (sourceFrames, numChannels));
    }

    if (cancel.load())
        return cancelledResult();

    audio->stats = measureReference (audio->buffer, targetRate, &cancel);
    if (cancel.load())
        return cancelledResult();

    audio->stats.sourceSampleRate = fileRate;
    audio->stats.sourceChannels = static_cast<int> (source.numChannels);
    audio->overview = std::make_shared<const WaveformOverview> (WaveformOverview::build (audio->buffer, targetRate, &cancel));
    if (cancel.load())
        return cancelledResult();

    if (progress != nullptr)
        progress->store (1.0f);

    ReferenceDecoder::Result result;
    result.audio = std::move (audio);
    return result;
}

ReferenceDecoder::Result decodeFile (const juce::File& file, double targetRate, const std::atomic<bool>& cancel,
                                     std::atomic<float>* progress, DecodeMemory* memory)
{
    std::unique_ptr<DecoderSource> source;
    {
        auto manager = ReferenceDecoder::createFormatManager();
        const auto outcome = openWithFormats (*manager, file, cancel, source);
        if (outcome == OpenOutcome::cancelled)
            return cancelledResult();
    }

    const bool isMp3 = file.hasFileExtension ("mp3");
    ReferenceDecoder::Result first;

    if (source != nullptr)
    {
        first = decodeSource (*source, file, targetRate, cancel, progress, memory);
        source.reset();

        // Only an MP3 that its reader could not turn into believable audio gets a second try.
        if (first.cancelled || first.audio != nullptr || ! isMp3)
            return first;
    }
    else if (! isMp3)
    {
        return failure (textUnreadable);
    }

    if (cancel.load())
        return cancelledResult();

    if (progress != nullptr)
        progress->store (0.0f);

    auto fallback = openMp3Fallback (file, cancel);
    if (cancel.load())
        return cancelledResult();

    if (fallback == nullptr)
        return first.error.isNotEmpty() ? first : failure (textUnreadable);

    return decodeSource (*fallback, file, targetRate, cancel, progress, memory);
}
} // namespace

bool ReferenceDecoder::isRegularFile (const juce::File& file)
{
    if (file.getFullPathName().isEmpty())
        return false;

   #if JUCE_WINDOWS
    return file.existsAsFile();
   #else
    struct stat info;
    return ::stat (file.getFullPathName().toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode);
   #endif
}

ReferenceDecoder::Result ReferenceDecoder::decode (const juce::File& file, double targetRate,
                                                   const std::atomic<bool>& cancel, std::atomic<float>* progress,
                                                   DecodeMemory* memory)
{
    juce::ScopedNoDenormals noDenormals;

    if (! isRegularFile (file))
        return failure (textNotFound);

    try
    {
        return decodeFile (file, targetRate, cancel, progress, memory);
    }
    catch (const std::bad_alloc&)
    {
        // A file too large for the memory left fails its entry instead of ending the host.
        return failure (textCouldNotLoad);
    }
}

bool ReferenceDecoder::isSupported (const juce::File& file)
{
    return file.hasFileExtension (acceptedExtensions);
}

juce::String ReferenceDecoder::getWildcardFilter()
{
    return "*.wav;*.wave;*.aif;*.aiff;*.aifc;*.flac;*.mp3";
}

std::unique_ptr<juce::AudioFormatManager> ReferenceDecoder::createFormatManager()
{
    auto manager = std::make_unique<juce::AudioFormatManager>();
    manager->registerBasicFormats();
    return manager;
}

//==============================================================================
bool DecodeMemory::reserve (std::int64_t bytes, std::int64_t alreadyHeld, const std::atomic<bool>& cancel)
{
    for (;;)
    {
        // A decode that holds memory already never waits (two growing decodes would wait for each
        // other for ever); one that holds none waits for room.
        auto current = inFlight.load();
        if (alreadyHeld > 0 || current <= 0 || current + bytes <= limit.load())
        {
            if (inFlight.compare_exchange_weak (current, current + bytes))
                return true;
            continue;
        }

        if (cancel.load())
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

void DecodeMemory::release (std::int64_t bytes) noexcept
{
    inFlight.fetch_sub (bytes);
}

ReferenceStats measureReference (const juce::AudioBuffer<float>& buffer, double sampleRate,
                                 const std::atomic<bool>* cancel)
{
    ReferenceStats stats;
    const auto numSamples = buffer.getNumSamples();
    const auto numChannels = buffer.getNumChannels();
    stats.durationSeconds = sampleRate > 0.0 ? static_cast<double> (numSamples) / sampleRate : 0.0;
    stats.sourceChannels = numChannels;

    for (int ch = 0; ch < numChannels; ++ch)
        stats.peak = std::max (stats.peak, buffer.getMagnitude (ch, 0, numSamples));

    if (numSamples == 0 || numChannels == 0)
        return stats;

    const float* left = buffer.getReadPointer (0);
    const float* right = buffer.getReadPointer (numChannels > 1 ? 1 : 0);

    LoudnessMeter stereo, mono;
    stereo.prepare (sampleRate, 2);
    mono.prepare (sampleRate, 1);
    std::vector<float> scratch (measureBlockSamples);

    for (int start = 0; start < numSamples; start += measureBlockSamples)
    {
        if (cancel != nullptr && cancel->load (std::memory_order_relaxed))
            break;

        const auto count = std::min (measureBlockSamples, numSamples - start);
        const float* pair[2] = { left + start, right + start };
        stereo.process (pair, 2, count);

        for (int i = 0; i < count; ++i)
            scratch[static_cast<size_t> (i)] = (pair[0][i] + pair[1][i]) * 0.5f;

        const float* single[1] = { scratch.data() };
        mono.process (single, 1, count);
    }

    stats.integratedLufs = stereo.integratedLufs;
    stats.loudnessRange = stereo.loudnessRange;
    stats.integratedLufsMono = mono.integratedLufs;
    return stats;
}

} // namespace meridon
