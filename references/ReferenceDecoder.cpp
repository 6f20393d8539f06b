#include "references/ReferenceDecoder.h"

#include "engine/LoudnessMeter.h"
#include "engine/PolyphaseResampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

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

std::unique_ptr<juce::AudioFormatReader> openReader (juce::AudioFormatManager& manager, const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader (manager.createReaderFor (file));

    // No registered format claims these two extensions, so they are opened by their content.
    if (reader == nullptr && (file.hasFileExtension ("wave") || file.hasFileExtension ("aifc")))
        reader.reset (manager.createReaderFor (file.createInputStream()));

    return reader;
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

ReferenceDecoder::Result decodeOpened (juce::AudioFormatReader& reader, double targetRate,
                                       const std::atomic<bool>& cancel, std::atomic<float>* progress)
{
    const auto fileRate = reader.sampleRate;
    const auto length = reader.lengthInSamples;

    if (! (fileRate > 0.0) || length < 1 || reader.numChannels < 1)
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

    const auto numSamples = static_cast<int> (length);
    const auto numChannels = static_cast<int> (std::min (2u, reader.numChannels));

    juce::AudioBuffer<float> readBuffer (numChannels, numSamples);

    for (int position = 0; position < numSamples;)
    {
        if (cancel.load())
            return cancelledResult();

        const auto count = std::min (readBlockSamples, numSamples - position);
        float* dest[2] = { readBuffer.getWritePointer (0, position),
                           numChannels > 1 ? readBuffer.getWritePointer (1, position) : nullptr };

        if (! reader.read (dest, numChannels, position, count))
            for (int ch = 0; ch < numChannels; ++ch)
                juce::FloatVectorOperations::clear (dest[ch], count);
        else
            for (int ch = 0; ch < numChannels; ++ch)
                replaceNonFinite (dest[ch], count);

        position += count;
        if (progress != nullptr)
            progress->store (static_cast<float> (position) * 0.4f / static_cast<float> (length));
    }

    auto audio = std::make_shared<ReferenceAudio>();
    audio->sampleRate = targetRate;

    if (sameRate)
    {
        audio->buffer = std::move (readBuffer);
    }
    else
    {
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
    }

    if (cancel.load())
        return cancelledResult();

    audio->stats = measureReference (audio->buffer, targetRate);
    audio->stats.sourceSampleRate = fileRate;
    audio->stats.sourceChannels = static_cast<int> (reader.numChannels);
    audio->overview = std::make_shared<const WaveformOverview> (WaveformOverview::build (audio->buffer, targetRate));

    if (progress != nullptr)
        progress->store (1.0f);

    ReferenceDecoder::Result result;
    result.audio = std::move (audio);
    return result;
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
                                                   const std::atomic<bool>& cancel, std::atomic<float>* progress)
{
    juce::ScopedNoDenormals noDenormals;

    if (! isRegularFile (file))
        return failure (textNotFound);

    try
    {
        auto manager = createFormatManager();
        auto reader = openReader (*manager, file);
        if (reader == nullptr)
            return failure (textUnreadable);

        return decodeOpened (*reader, targetRate, cancel, progress);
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

ReferenceStats measureReference (const juce::AudioBuffer<float>& buffer, double sampleRate)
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
