#pragma once

// Fixture files for the reference tests, written with the framework's writers or Debian's tools.

#include "support/TestSignals.h"

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#if ! JUCE_WINDOWS
 #include <sys/stat.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <thread>

namespace travone::test
{

/** A fresh, empty folder for one test. */
inline juce::File freshFolder (const juce::String& name)
{
    auto dir = testTempFolder ("references").getChildFile (name);
    dir.deleteRecursively();
    dir.createDirectory();
    return dir;
}

inline bool writeWithFormat (juce::AudioFormat& format, const juce::File& file, const juce::AudioBuffer<float>& buffer,
                             double rate, int bits)
{
    file.deleteFile();
    auto stream = file.createOutputStream();
    if (stream == nullptr)
        return false;

    std::unique_ptr<juce::AudioFormatWriter> writer (format.createWriterFor (stream.get(), rate,
                                                                             static_cast<unsigned int> (buffer.getNumChannels()),
                                                                             bits, {}, 0));
    if (writer == nullptr)
        return false;

    stream.release(); // the writer owns it now
    return writer->writeFromAudioSampleBuffer (buffer, 0, buffer.getNumSamples());
}

inline bool writeWav (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits = 16)
{
    juce::WavAudioFormat format;
    return writeWithFormat (format, file, buffer, rate, bits);
}

inline bool writeAiff (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits = 16)
{
    juce::AiffAudioFormat format;
    return writeWithFormat (format, file, buffer, rate, bits);
}

inline bool writeFlac (const juce::File& file, const juce::AudioBuffer<float>& buffer, double rate, int bits = 16)
{
    juce::FlacAudioFormat format;
    return writeWithFormat (format, file, buffer, rate, bits);
}

/** A PCM WAV file whose data chunk claims dataBytes and whose whole size is fileBytes (the
    44-byte header included; by default the header plus the claimed data). What follows the
    header is zeros, made by extending the file, so long silent files cost no disk blocks where
    the file system keeps holes. A fileBytes below 44 + dataBytes makes a header that claims more
    than the file holds. */
inline void writeWavHeader (const juce::File& file, std::uint32_t rate, int channels, int bits, std::uint32_t dataBytes,
                            std::int64_t fileBytes = -1)
{
    juce::MemoryOutputStream out;
    const auto blockAlign = static_cast<std::uint16_t> (channels * bits / 8);
    out.write ("RIFF", 4);
    out.writeInt (static_cast<int> (36u + dataBytes));
    out.write ("WAVEfmt ", 8);
    out.writeInt (16);
    out.writeShort (1);
    out.writeShort (static_cast<short> (channels));
    out.writeInt (static_cast<int> (rate));
    out.writeInt (static_cast<int> (rate * blockAlign));
    out.writeShort (static_cast<short> (blockAlign));
    out.writeShort (static_cast<short> (bits));
    out.write ("data", 4);
    out.writeInt (static_cast<int> (dataBytes));
    file.replaceWithData (out.getData(), out.getDataSize());

    const auto size = fileBytes < 0 ? static_cast<std::int64_t> (44u + static_cast<std::uint64_t> (dataBytes)) : fileBytes;
    std::filesystem::resize_file (file.getFullPathName().toStdString(), static_cast<std::uintmax_t> (size));
}

/** A silent mono or multichannel PCM WAV that really holds `frames` frames. */
inline void writeSilentWav (const juce::File& file, std::uint32_t rate, int channels, int bits, std::uint32_t frames)
{
    writeWavHeader (file, rate, channels, bits, frames * static_cast<std::uint32_t> (channels * bits / 8));
}

/** Runs a command line tool; true when it exits with 0. */
inline bool runTool (const juce::StringArray& args, int timeoutMs = 60000)
{
    juce::ChildProcess process;
    if (! process.start (args, juce::ChildProcess::wantStdOut | juce::ChildProcess::wantStdErr))
        return false;

    process.readAllProcessOutput();
    return process.waitForProcessToFinish (timeoutMs) && process.getExitCode() == 0;
}

/** Runs the message loop until the condition holds or the time-out passes. */
/** A path that exists but is not a regular file: a FIFO (a folder where there are none). */
inline bool makeNonRegularFile (const juce::File& file)
{
#if JUCE_WINDOWS
    return file.createDirectory().wasOk();
#else
    return ::mkfifo (file.getFullPathName().toRawUTF8(), 0600) == 0;
#endif
}

inline bool dispatchUntil (const std::function<bool()>& condition, int timeoutMs = 20000)
{
    const auto deadline = juce::Time::getMillisecondCounter() + static_cast<juce::uint32> (timeoutMs);
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
    }
    return true;
}

inline void dispatchFor (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

} // namespace travone::test
