#pragma once

#include <juce_core/juce_core.h>

namespace travone::test
{

/** Collects what the framework logs while it lives, where a forced thread kill announces itself. */
struct LogCapture : juce::Logger
{
    LogCapture() { juce::Logger::setCurrentLogger (this); }
    ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }
    void logMessage (const juce::String& message) override
    {
        const juce::ScopedLock sl (lock);
        lines.add (message);
    }
    juce::StringArray get()
    {
        const juce::ScopedLock sl (lock);
        return lines;
    }
    juce::CriticalSection lock;
    juce::StringArray lines;
};

} // namespace travone::test
