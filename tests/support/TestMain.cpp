#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

// Every test program runs with the JUCE message system initialised on the main thread, which
// then is the message thread for the tests (timers and async calls run inside
// MessageManager::runDispatchLoopUntil).
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
